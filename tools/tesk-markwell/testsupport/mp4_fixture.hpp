#pragma once
// MP4 files for tests: M4As made with ffmpeg in its three layouts, an in-memory box tree to reshape them by hand,
// item list builders, and an independent check of a file's boxes and absolute offsets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace tesk::test {

enum class M4aLayout { MoovFirst, MoovLast, Fragmented };

// An AAC M4A with the given title; false when ffmpeg is missing or fails.
bool make_m4a(const std::filesystem::path& out, M4aLayout layout, const std::string& title = "T",
              double seconds = 2.0);

// One box in memory. Containers keep their children; every other box keeps its payload. A full meta box keeps its
// version and flags as its payload and its children besides; a plain one (its handler first) has no payload.
struct Mp4Node {
  std::string type;
  Bytes payload;
  std::vector<Mp4Node> children;
  bool container = false;
  bool large = false;  // written with a 64-bit size field
  std::uint64_t start = 0;  // where it was read from

  Mp4Node* find(const std::string& path);  // "moov/udta/meta"
  std::vector<Mp4Node*> find_all(const std::string& type);  // at any depth
};

std::vector<Mp4Node> parse_mp4(const Bytes& file);  // throws std::runtime_error on a broken tree
Bytes serialize_mp4(const std::vector<Mp4Node>& boxes);

// One item of an item list: code (four bytes, e.g. "\xA9nam") and its data values as (type code, bytes).
struct ItemValue {
  std::uint32_t type_code;
  Bytes bytes;
};
struct Item {
  std::string code;
  std::vector<ItemValue> values;
};
Bytes ilst_box(const std::vector<Item>& items);
Bytes box_bytes(const std::string& type, const Bytes& payload);

// A JPEG picture of about n bytes that decoders accept: a small image made with ffmpeg, grown with comment segments.
// Empty when ffmpeg is missing or fails.
Bytes cover_jpeg(std::size_t n);

// Checks the whole tree tiles and every chunk offset lies inside an mdat, every tfhd base data offset and tfra moof
// offset is the start of a moof. Empty when all is well, otherwise the first fault.
std::string mp4_offset_faults(const Bytes& file);

// ffmpeg's hash of the copied audio packets, and the md5 of the decoded audio.
std::string audio_packet_hash(const std::filesystem::path& file);
std::string decoded_audio_md5(const std::filesystem::path& file);
// The title ffprobe reads, and whether it sees an attached picture stream.
std::string probed_title(const std::filesystem::path& file);
bool probed_attached_picture(const std::filesystem::path& file);

}  // namespace tesk::test
