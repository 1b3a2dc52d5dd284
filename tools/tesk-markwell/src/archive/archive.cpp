/*
 * Builds and recognises the PRIV frames that keep displaced ID3 data inside a converted tag;
 * prefix builds the owner, zero byte and mark that start every such body. Original-frame archives
 * add the source version byte and the frame's stored bytes. Restoring one wraps those bytes in a
 * synthetic ID3 header of the target version, and the strict frame walk decides whether exactly
 * one frame comes out. Source-tag archives carry a whole tag directly after the prefix.
 */
#include "archive/archive.hpp"

#include <algorithm>

namespace tesk::archive {
namespace {

constexpr std::array<std::uint8_t, 2> kNoFlags{0, 0};

void append_text(id3::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

id3::Bytes prefix(std::string_view owner) {
  id3::Bytes out;
  append_text(out, owner);
  out.push_back(0);
  append_text(out, kArchiveMark);
  return out;
}

bool starts_with_original_prefix(id3::ByteView body) {
  // Built once, on the first call.
  static const id3::Bytes kPrefix = prefix(kOriginalOwner);
  return body.size() >= kPrefix.size() && std::equal(kPrefix.begin(), kPrefix.end(), body.begin());
}

bool is_unflagged_priv(const id3::Id3Frame& frame) {
  return frame.id == "PRIV" && frame.flags[0] == 0 && frame.flags[1] == 0;
}

}  // namespace

bool is_original_archive(const id3::Id3Frame& frame) {
  return is_unflagged_priv(frame) && starts_with_original_prefix(frame.body);
}

id3::Bytes build_original_archive_frame(const id3::Id3Frame& frame, std::uint8_t source_version,
                                        std::uint8_t target_version) {
  if (is_original_archive(frame)) {
    return id3::build_id3_frame("PRIV", id3::view(frame.body), kNoFlags, target_version);
  }
  id3::Bytes body = prefix(kOriginalOwner);
  body.reserve(body.size() + 1 + frame.stored_size());
  // The frame's own tag version, which restore later compares with the target.
  body.push_back(source_version);
  frame.append_raw(body);
  return id3::build_id3_frame("PRIV", id3::view(body), kNoFlags, target_version);
}

std::optional<id3::Id3Frame> restore_original_archive(const id3::Id3Frame& frame, int target_version) {
  if (!is_unflagged_priv(frame) || frame.body.size() <= kOriginalPrefixLength ||
      !starts_with_original_prefix(frame.body) || frame.body[kOriginalPrefixLength] != target_version) {
    return std::nullopt;
  }
  // The archived bytes are walked as the frame area of a tag of the target version, under the same strict rules
  // (size form, padding) as any tag of that version.
  const std::size_t archived = frame.body.size() - kOriginalPrefixLength - 1;
  // The cap keeps the 32-bit cast and the syncsafe encoding in range.
  if (archived > id3::kMaxTagSize) return std::nullopt;
  const auto size = id3::encode_syncsafe(static_cast<std::uint32_t>(archived));
  // Ten-byte tag header: identifier, major version, revision 0, no flags, then the syncsafe size
  // of the archived bytes.
  id3::Bytes tag{'I', 'D', '3', static_cast<std::uint8_t>(target_version), 0, 0, size[0], size[1], size[2], size[3]};
  tag.insert(tag.end(), frame.body.begin() + static_cast<std::ptrdiff_t>(kOriginalPrefixLength + 1), frame.body.end());
  auto walk = id3::id3_frame_walk(std::move(tag));
  // Trailing padding is left to the walk to accept. Any walk error, or any frame count other than
  // one, restores nothing.
  if (!walk.ok() || walk->frames.size() != 1) return std::nullopt;
  return walk->frames.front().clone();
}

id3::Bytes build_source_archive_body(id3::ByteView source_tag) {
  id3::Bytes body = prefix(kSourceOwner);
  body.insert(body.end(), source_tag.begin(), source_tag.end());
  return body;
}

id3::Bytes build_source_archive_frame(id3::ByteView source_tag, int target_version) {
  return id3::build_id3_frame("PRIV", id3::view(build_source_archive_body(source_tag)), kNoFlags, target_version);
}

}  // namespace tesk::archive
