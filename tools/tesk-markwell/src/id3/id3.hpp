#pragma once
// ID3v2 byte primitives: the 10-byte header and its two parsers, syncsafe integers, CRC-32, the ID3v2.3/2.4 frame
// layout and the frame walk every ID3 path starts with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::id3 {

inline constexpr std::uint64_t kMaxTagSize = 16777216;  // bytes after the header
inline constexpr std::size_t kMaxFrames = 65536;        // frames in one tag

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::basic_string_view<std::uint8_t>;

inline ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }
inline ByteView view(ByteView b) { return b; }
inline ByteView view(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A parsed header: no tag (nullopt) or the tag's extent (header, size and footer). Failures are messages.
using HeaderParse = Result<std::optional<std::uint64_t>>;

HeaderParse id3_header_parse(ByteView bytes);      // strict: v2.3/v2.4, no flags
HeaderParse id3_header_parse_any(ByteView bytes);  // tolerant: v2.2-v2.4, flags, footer

Result<std::uint32_t> decode_syncsafe(ByteView bytes);
// The low 28 bits of value as a syncsafe integer: four 7-bit groups, the highest first.
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value);
std::uint32_t crc32_ieee(ByteView bytes);

// The 10-byte header of a frame as written for a target version (size syncsafe in 2.4, plain in 2.3).
std::array<std::uint8_t, 10> id3_frame_header(std::string_view id, std::size_t body_size,
                                              std::array<std::uint8_t, 2> flags, int target_version);

// ---- Frames and the bytes they borrow ------------------------------------------------------------------------
//
// The lifetime rule, kept here and nowhere else: a walked frame's body is a view into the tag bytes the walk read.
// Those bytes are owned by the walk's frame list (moved in as `Bytes` or `std::string`, or shared), so the frames
// live exactly as long as the list they are in: copying or moving the list carries the bytes along. A single frame
// cannot leave its list as a view: the list hands frames out read-only, and a copy of a frame owns a copy of its
// bytes. A path that builds or changes a body gives the frame bytes of its own (assign a `Bytes`). A borrowed walk
// (`TagBytes::borrow`) reads bytes its caller keeps alive; it must not outlive the call that was handed them.
// `id3_frame_walk` refuses to compile with a plain view, an lvalue buffer or a borrowed temporary.

struct Id3FrameWalk;
class TagBytes;
Result<Id3FrameWalk> id3_frame_walk(TagBytes tag);

// The bytes a walk reads, with whatever keeps them alive.
class TagBytes {
 public:
  TagBytes(Bytes&& bytes);
  TagBytes(std::string&& bytes);
  TagBytes(std::shared_ptr<const Bytes> bytes);
  TagBytes(const Bytes&) = delete;        // move the bytes in, share them or borrow them
  TagBytes(const std::string&) = delete;  // likewise

  // Bytes the caller keeps alive for as long as the walk and its frames exist.
  static TagBytes borrow(ByteView bytes) { return TagBytes(nullptr, bytes); }
  static TagBytes borrow(const Bytes& bytes) { return borrow(ByteView(bytes.data(), bytes.size())); }
  static TagBytes borrow(const std::string& bytes) { return borrow(id3::view(bytes)); }
  static TagBytes borrow(const Bytes&&) = delete;        // a temporary would dangle
  static TagBytes borrow(const std::string&&) = delete;  // likewise

  ByteView view() const { return bytes_; }
  const std::shared_ptr<const void>& keeper() const { return keeper_; }

 private:
  TagBytes(std::shared_ptr<const void> keeper, ByteView bytes) : keeper_(std::move(keeper)), bytes_(bytes) {}

  std::shared_ptr<const void> keeper_;
  ByteView bytes_;
};

// A frame body: a view of the tag bytes it was read from, or bytes of its own when a path built or changed it.
// It reads like a ByteView; a copy owns a copy of the bytes (see the lifetime rule above).
class FrameBody {
 public:
  FrameBody() = default;
  FrameBody(Bytes owned) : owned_(std::move(owned)), view_(owned_.data(), owned_.size()) {}
  FrameBody(FrameBody&& other) noexcept { *this = std::move(other); }
  FrameBody& operator=(FrameBody&& other) noexcept;
  FrameBody(const FrameBody& other) : FrameBody(other.clone()) {}
  FrameBody& operator=(const FrameBody& other) { return *this = other.clone(); }
  FrameBody& operator=(Bytes owned) { return *this = FrameBody(std::move(owned)); }

  operator ByteView() const { return view_; }
  ByteView view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const std::uint8_t* data() const { return view_.data(); }
  const std::uint8_t* begin() const { return view_.data(); }
  const std::uint8_t* end() const { return view_.data() + view_.size(); }
  std::uint8_t operator[](std::size_t i) const { return view_[i]; }
  std::uint8_t front() const { return view_.front(); }
  std::uint8_t back() const { return view_.back(); }
  ByteView substr(std::size_t pos, std::size_t count = ByteView::npos) const { return view_.substr(pos, count); }
  // Leaves out the first count bytes; a borrowed body stays borrowed.
  void remove_prefix(std::size_t count) { view_.remove_prefix(count); }
  // Whether the body is a view of bytes it does not own.
  bool borrows() const { return owned_.empty() && !view_.empty(); }

  // A body that owns a copy of these bytes.
  FrameBody clone() const { return FrameBody(Bytes(view_.begin(), view_.end())); }
  // A view of bytes kept alive by the frame list the frame goes into (`Id3Frames::keep`, or the walk's own bytes).
  static FrameBody borrow(ByteView bytes) {
    FrameBody body;
    body.view_ = bytes;
    return body;
  }

  friend bool operator==(const FrameBody& a, const FrameBody& b) { return a.view_ == b.view_; }
  friend bool operator==(const FrameBody& a, const Bytes& b) { return a.view_ == ByteView(b.data(), b.size()); }

 private:
  Bytes owned_;
  ByteView view_;
};

struct Id3Frame {
  std::string id;                         // four characters
  FrameBody body;                         // the body bytes as stored
  std::array<std::uint8_t, 10> header{};  // the frame header as stored; header then body is the frame
  std::array<std::uint8_t, 2> flags{0, 0};

  std::size_t stored_size() const { return header.size() + body.size(); }
  void append_raw(Bytes& out) const;
  Bytes raw() const;
  // Takes a whole stored frame (header and body) apart; the body owns a copy of its bytes.
  void set_raw(ByteView frame);
  // The same frame with a body of its own.
  Id3Frame clone() const { return Id3Frame{id, body.clone(), header, flags}; }
  // Whether the identifier is this one of four characters: one word compared in place, where the frame lists are
  // walked for a few kinds of frame again and again.
  bool has_id(const char (&four)[5]) const { return id.size() == 4 && std::memcmp(id.data(), four, 4) == 0; }
};

// The frames of one tag, in stored order, and the bytes they borrow. Frames are handed out read-only.
class Id3Frames {
 public:
  Id3Frames() = default;
  Id3Frames(std::vector<Id3Frame> frames) : frames_(std::move(frames)) {}
  Id3Frames(const Id3Frames& other);
  Id3Frames& operator=(const Id3Frames& other);
  Id3Frames(Id3Frames&&) noexcept = default;
  Id3Frames& operator=(Id3Frames&&) noexcept = default;

  std::size_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  const Id3Frame& operator[](std::size_t i) const { return frames_[i]; }
  const Id3Frame* begin() const { return frames_.data(); }
  const Id3Frame* end() const { return frames_.data() + frames_.size(); }
  const Id3Frame* data() const { return frames_.data(); }
  const Id3Frame& front() const { return frames_.front(); }
  const Id3Frame& back() const { return frames_.back(); }

  void reserve(std::size_t n) { frames_.reserve(n); }
  void push_back(Id3Frame&& frame) { frames_.push_back(std::move(frame)); }
  void push_back(const Id3Frame& frame) { frames_.push_back(frame); }
  // Keeps the bytes alive that later frames borrow; a null keeper says they are the caller's (a borrowed walk).
  void keep(std::shared_ptr<const void> keeper);
  // What keeps every borrowed body of the list alive, for a result that shows a body without copying it and may
  // outlive the list; null when some borrowed bytes are the caller's or nothing keeps them.
  std::shared_ptr<const void> keeper() const;

 private:
  std::vector<Id3Frame> frames_;
  std::vector<std::shared_ptr<const void>> keepers_;
  bool caller_bytes_ = false;
};

struct Id3FrameWalk {
  Id3Frames frames;
  json::Object fields;  // title, artist, album, year, track, genre, comment in first-occurrence order
  std::uint64_t extent = 0;
  int version = 4;
};

// What the lyric and chapter services return for an edit of a tag: positions (0-based, in the walk's frame list)
// of frames to leave out, and new frames in the order they are to be written.
struct NewFrame {
  std::string id;
  Bytes body;
};
struct FrameChanges {
  std::set<std::size_t> remove;
  std::vector<NewFrame> add;
};

Bytes build_id3_frame(std::string_view id, ByteView body, std::array<std::uint8_t, 2> flags, int target_version);

// Walks a strict ID3v2.3/2.4 tag (declared above); the walk keeps the bytes alive (see the lifetime rule).

}  // namespace tesk::id3
