// The native comment block beside the generic tag: the generic view of a block, custom records and edits, the
// custom name rule, and the transfer of generic edits back into the block.
#include <algorithm>
#include <set>

#include "checks/checks.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {

namespace {

using taglayer::GenericTag;
using taglayer::TagPicture;
using taglayer::TagType;

// Lowers only ASCII A to Z and leaves every other byte as it is, so the lowered name works as a
// set key that agrees with checks::equals_ascii_ci for ASCII names.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The size test comes first so that a text shorter than the prefix never matches; "rating:someone"
// matches "RATING:".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && checks::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// Maps a native comment name to its generic key; an empty optional means the name is not a
// canonical Vorbis name and is treated as custom.
std::optional<std::string_view> generic_key(std::string_view name) {
  return taglayer::generic_key_of(name, TagType::VorbisComments);
}

// Collects the values of every comment whose name equals name in any ASCII case, in block order;
// for MYFIELD=x, artist=b, myfield=y and name "MyField" the result is {x, y}.
std::vector<std::string> values_of(const std::vector<Comment>& comments, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& c : comments) {
    if (checks::equals_ascii_ci(c.name, name)) out.push_back(c.value);
  }
  return out;
}

// The 25 items an edit of the canonical fields may change.
std::vector<std::string_view> transfer_keys() {
  // One Vorbis key per field-table row, then the three keys added below; sync_vorbis_comments
  // compares the before and after texts of each one.
  std::vector<std::string_view> keys;
  for (const auto& row : taglayer::kFieldTable) keys.push_back(taglayer::field_key(row, TagType::VorbisComments));
  keys.insert(keys.end(), {"Year", "TrackTotal", "DiscTotal"});
  return keys;
}

// Two pictures count as equal only when type, MIME, description and bytes all match; stored
// picture information is not compared.
bool same_picture(const TagPicture& a, const TagPicture& b) {
  return a.type == b.type && a.mime == b.mime && a.description == b.description && a.data == b.data;
}

}  // namespace

// Builds the generic view in block order: each comment becomes one item under its generic key, or
// under its own name when it has none, so a repeated name gives repeated items; pictures are
// copied without their stored information.
GenericTag generic_tag_of(const CommentBlock& block) {
  GenericTag tag;
  tag.type = TagType::VorbisComments;
  tag.items.reserve(block.comments.size());
  for (const auto& comment : block.comments) {
    taglayer::TagItem item;
    item.key = std::string(generic_key(comment.name).value_or(comment.name));
    item.text = comment.value;
    tag.items.push_back(std::move(item));
  }
  for (const auto& picture : block.pictures) tag.pictures.push_back(picture.picture);
  return tag;
}

// A name must pass the shared custom-name check and then every rule below; each of these rules
// fails with kInvalidCustomName.
Status validate_vorbis_custom_name(std::string_view name) {
  TESK_TRY(checks::validate_custom_name(name));
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 or above 0x7D are refused, which excludes '~' and every non-ASCII byte such
    // as those of "é"; '=' is refused because it separates the name from the value in a comment.
    if (byte < 0x20 || byte > 0x7D || c == '=') return fail(kInvalidCustomName);
  }
  // A name with a generic key, such as the alias "TotalTracks", can only be edited through the
  // fields.
  if (generic_key(name)) return fail(kInvalidCustomName);
  // These names are refused so that custom edits cannot write picture-related comments.
  if (checks::equals_ascii_ci(name, "COVERART") || checks::equals_ascii_ci(name, "COVERARTMIME") ||
      is_picture_block_key(name)) {
    return fail(kInvalidCustomName);
  }
  if (starts_with_ci(name, "RATING:")) return fail(kInvalidCustomName);
  return {};
}

// Lists the custom comments with one record per name in any case, keyed by the first spelling seen
// and holding that comment's value; values gathers the values under every case, capped at
// checks::kMaxValues, so MYFIELD=x, artist=b, myfield=y give the single record MYFIELD, x, [x, y].
json::Array vorbis_custom_records(const std::vector<Comment>& comments) {
  json::Array records;
  std::set<std::string> seen;
  for (const auto& comment : comments) {
    if (generic_key(comment.name)) continue;
    // The cap is checked before the duplicate test, so once kMaxCustomRecords records exist the
    // loop stops even at a repeated name.
    if (records.size() == kMaxCustomRecords) break;
    if (!seen.insert(ascii_lower(comment.name)).second) continue;
    const std::vector<std::string> all = values_of(comments, comment.name);
    json::Array values;
    for (std::size_t i = 0; i < all.size() && i < checks::kMaxValues; ++i) values.emplace_back(all[i]);
    // A record is read-only when its name would be refused as an edit or its value list is
    // unacceptable; the full list is checked, not the capped copy.
    const bool read_only = !validate_vorbis_custom_name(comment.name) || !checks::value_list_acceptable(all);
    json::Object record;
    record.append("key", comment.name);
    record.append("value", comment.value);
    record.append("values", std::move(values));
    record.append("readOnly", read_only);
    records.emplace_back(std::move(record));
  }
  return records;
}

// The name is matched in any case, but the values are compared exactly and in order: {p, q} equals
// MYFIELD=p, myfield=q, while {q, p} does not.
bool item_texts_equal_ignore_case(const std::vector<Comment>& comments, std::string_view name,
                                  const std::vector<std::string>& list) {
  return values_of(comments, name) == list;
}

// Applies the edits in object order: each name is checked and case duplicates are refused; a
// changed list replaces every comment under any case of the name with new comments in the edit's
// spelling, appended at the end, and an empty list only removes them.
Status apply_vorbis_custom_edits(CommentBlock& block, const json::Object& custom) {
  if (custom.size() > kMaxCustomEdits) return fail("At most 128 custom edits are supported");
  std::set<std::string> seen;
  for (const auto& member : custom) {
    const std::string& name = member.first;
    const json::Value& list = member.second;
    TESK_TRY(validate_vorbis_custom_name(name));
    if (!seen.insert(ascii_lower(name)).second) return fail("Duplicate custom names");
    auto values = checks::parse_value_list(list);
    if (!values) return values.failure();
    // Unchanged values leave the comments with their original spellings and positions.
    if (item_texts_equal_ignore_case(block.comments, name, *values)) continue;
    std::erase_if(block.comments, [&](const Comment& c) { return checks::equals_ascii_ci(c.name, name); });
    for (auto& value : *values) block.comments.push_back({name, std::move(value)});
  }
  return {};
}

// Writes back only what differs between the two generic views: for each transfer key with changed
// texts, every comment that maps to the key is removed and the new texts are appended under its
// native name; with TRACKNUMBER=1, tracknumber=2, TOTALTRACKS=9 and TRACKTOTAL=10, a track of 3/12
// leaves only TRACKNUMBER=3 and TRACKTOTAL=12.
Status sync_vorbis_comments(CommentBlock& block, const GenericTag& before, const GenericTag& after) {
  for (const auto key : transfer_keys()) {
    const auto old_texts = before.texts(key);
    const auto new_texts = after.texts(key);
    if (old_texts == new_texts) continue;
    // Matching by generic key removes every alias and every case of the field, not only the native
    // name.
    std::erase_if(block.comments, [key](const Comment& c) { return generic_key(c.name) == key; });
    // The optional is dereferenced without a check, so every transfer key must have a Vorbis
    // native name.
    const std::string name(*taglayer::native_name(key, TagType::VorbisComments));
    for (const auto text : new_texts) block.comments.push_back({name, std::string(text)});
  }

  const bool pictures_equal =
      before.pictures.size() == after.pictures.size() &&
      std::equal(before.pictures.begin(), before.pictures.end(), after.pictures.begin(), same_picture);
  // When the pictures are unchanged, block.pictures stays as it is, stored information included.
  if (pictures_equal) return {};
  // The old pictures are moved aside so their stored information can be reused; clear() gives the
  // moved-from vector a known empty state before it is refilled.
  std::vector<NativePicture> taken = std::move(block.pictures);
  block.pictures.clear();
  for (const auto& picture : after.pictures) {
    NativePicture native{picture, {}};
    // The first identical old picture supplies its information, so an unchanged picture keeps what
    // was stored even where measuring its data would give something else.
    const auto stored = std::find_if(taken.begin(), taken.end(),
                                     [&](const NativePicture& t) { return same_picture(t.picture, picture); });
    if (stored != taken.end()) {
      native.info = stored->info;
    } else {
      // Only new or changed pictures are measured from their data, and a measuring failure is
      // returned at once.
      auto info = compute_picture_info(id3::view(picture.data));
      if (!info) return info.failure();
      native.info = *info;
    }
    // One picture of each file-icon type: a later one replaces the earlier.
    if (picture.type == 1 || picture.type == 2) {
      // The later picture takes the earlier one's slot, so the list keeps the first position but
      // the last content of that type.
      const auto same_type = std::find_if(block.pictures.begin(), block.pictures.end(),
                                          [&](const NativePicture& p) { return p.picture.type == picture.type; });
      if (same_type != block.pictures.end()) {
        *same_type = std::move(native);
        continue;
      }
    }
    block.pictures.push_back(std::move(native));
  }
  return {};
}

// Adds fixed allowances to the payload sizes: 64 plus the vendor, 4 plus name and value per
// comment, and 128 plus data and description per picture; vendor "ven" with one comment A=1 gives
// 64 + 3 + 4 + 1 + 1 = 73.
std::uint64_t block_size_estimate(const CommentBlock& block) {
  std::uint64_t size = 64 + block.vendor.size();
  for (const auto& c : block.comments) size += 4 + c.name.size() + c.value.size();
  for (const auto& p : block.pictures) {
    size += 128 + p.picture.data.size() + p.picture.description.value_or("").size();
  }
  return size;
}

}  // namespace tesk::vorbis
