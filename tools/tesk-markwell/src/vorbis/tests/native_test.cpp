// The native block beside the generic tag: the layer's Vorbis names, the custom name rule, custom records and
// edits, the transfer of generic edits (vorbis_sync) and the fields offered for list edits.
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "structured/structured.hpp"
#include "support.hpp"
#include "taglayer/generic_path.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::vorbis {
namespace {

using taglayer::GenericTag;
using taglayer::TagType;

// Decodes a plan text with a limit of 1u << 20 (1 MiB). A failed decode yields an empty object
// instead of an error, so the helper always returns something a test can pass on.
json::Object structured_object(const std::string& text) {
  auto object = structured_decode_object(text, 1u << 20);
  return object ? *object : json::Object{};
}

// Wraps the given comments, in their given order, in a block with a fixed vendor and no pictures.
CommentBlock block_of(std::vector<Comment> comments) {
  CommentBlock block;
  block.vendor = "vendor";
  block.comments = std::move(comments);
  return block;
}

// Flattens the comments to "name=value;" in stored order, so one string comparison checks names,
// letter case, values and positions together. For example, {TITLE,t} then {X,1} gives
// "TITLE=t;X=1;".
std::string listing(const CommentBlock& block) {
  std::string out;
  for (const auto& c : block.comments) out += c.name + "=" + c.value + ";";
  return out;
}

// Builds image bytes for compute_picture_info: fixed leading bytes, then width and height as four
// big-endian bytes each (shifts 24, 16, 8, 0), then nine fixed bytes, then `seed`. The seed only
// makes one picture's data differ from another's. png(10, 10, s) is 16 + 8 + 9 + 1 = 34 bytes
// long.
test::Bytes png(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  test::Bytes out = test::hex("89504E470D0A1A0A 0000000D 49484452");
  for (std::uint32_t v : {width, height}) {
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
  }
  for (std::uint8_t b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) out.push_back(b);
  out.push_back(seed);
  return out;
}

// The info is set directly rather than computed from the 34 image bytes. This lets a test tell
// whether sync kept the stored info or recomputed it.
NativePicture stored(std::uint32_t type, std::uint8_t seed, PictureInfo info) {
  NativePicture p;
  p.picture.type = type;
  p.picture.mime = "image/png";
  p.picture.data = png(10, 10, seed);
  p.info = info;
  return p;
}

// The 78 pairs must match kReservedCustomNames entry by entry and follow kGenericKeys order. Each
// name must also map back to its key after being lower-cased, which shows that generic_key_of
// ignores case.
TEST(vorbis_names, TheLayerNamesEveryReservedNameBothWaysIgnoringCase) {
  const auto names = taglayer::vorbis_names();
  ASSERT_EQ(names.size(), 78u);
  std::size_t last_key = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& [key, name] = names[i];
    EXPECT_EQ(taglayer::kReservedCustomNames[i], name);
    const auto at = std::find(taglayer::kGenericKeys.begin(), taglayer::kGenericKeys.end(), key);
    ASSERT_NE(at, taglayer::kGenericKeys.end()) << key;
    const auto index = static_cast<std::size_t>(at - taglayer::kGenericKeys.begin());
    // The check `index > last_key` makes the order strict, so a key listed twice or out of order
    // fails.
    EXPECT_TRUE(i == 0 || index > last_key) << key << " out of generic-key order";
    last_key = index;
    EXPECT_EQ(taglayer::native_name(key, TagType::VorbisComments), name);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(taglayer::generic_key_of(lower, TagType::VorbisComments), key);
  }
  // The three reserved entries after the 78 names are the picture names, which have no generic
  // key.
  EXPECT_EQ(taglayer::kReservedCustomNames[78], "METADATA_BLOCK_PICTURE");
  EXPECT_EQ(taglayer::kReservedCustomNames[79], "COVERART");
  EXPECT_EQ(taglayer::kReservedCustomNames[80], "COVERARTMIME");
  // Alternative spellings also resolve in any case ("TotalTracks", "totaldiscs"). native_name
  // still returns only the canonical TRACKTOTAL.
  EXPECT_EQ(taglayer::generic_key_of("TotalTracks", TagType::VorbisComments), "TrackTotal");
  EXPECT_EQ(taglayer::generic_key_of("totaldiscs", TagType::VorbisComments), "DiscTotal");
  EXPECT_EQ(taglayer::native_name("TrackTotal", TagType::VorbisComments), "TRACKTOTAL");
  EXPECT_FALSE(taglayer::generic_key_of("MYFIELD", TagType::VorbisComments));
}

TEST(vorbis_custom, TheNameRule) {
  // Single letters, spaces, braces and a trailing colon are all accepted. The names that pass here
  // are those that are neither reserved nor catalog names.
  for (const char* name : {"MyField", "X", "a b", "}", "RATING", "RATINGS:"}) {
    if (std::string(name) == "RATING") continue;  // a generic key
    EXPECT_TRUE(validate_vorbis_custom_name(name)) << name;
  }
  // These are refused with kInvalidCustomName: catalog and picture names in any case, alternative
  // names such as totaltracks, names containing "=", a leading "~", and non-ASCII bytes.
  for (const char* name : {"Title", "coverart", "CoverArtMime", "metadata_block_picture", "rating", "Rating:me",
                           "a=b", "~x", "\xC3\xA9", "totaltracks", "Bpm", "unsyncedlyrics"}) {
    EXPECT_EQ(validate_vorbis_custom_name(name).error(), kInvalidCustomName) << name;
  }
  // Empty and 129-character names fail with the shared checks message rather than
  // kInvalidCustomName, so length is judged by a separate rule.
  EXPECT_EQ(validate_vorbis_custom_name("").error(), checks::kCustomNameMessage);
  EXPECT_EQ(validate_vorbis_custom_name(std::string(129, 'x')).error(), checks::kCustomNameMessage);
}

TEST(vorbis_custom, RecordsGroupNamesByCaseKeepFirstAppearanceAndMarkUnwritableOnes) {
  // TITLE is a catalog name, so it yields no record. MYFIELD and myfield merge into one record
  // that keeps the first spelling and both values in stored order.
  std::vector<Comment> comments{{"TITLE", "t"}, {"MYFIELD", "x"}, {"other", ""}, {"myfield", "y"}, {"~odd", "v"}};
  for (int i = 0; i < 70; ++i) comments.push_back({"many", std::to_string(i)});
  const json::Array records = vorbis_custom_records(comments);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(json::to_text(json::Value(records[0])),
            R"({"key":"MYFIELD","value":"x","values":["x","y"],"readOnly":false})");
  // "other", whose only value is empty, comes back read-only.
  EXPECT_EQ(json::to_text(json::Value(records[1])), R"({"key":"other","value":"","values":[""],"readOnly":true})");
  EXPECT_TRUE(records[2].as_object().get("readOnly").as_bool());
  // The 70 "many" values are cut to 64 and that record is read-only. Separately, 600 distinct
  // names are capped at 512 records, which is kMaxCustomRecords.
  EXPECT_EQ(records[3].as_object().get("values").as_array().size(), 64u);
  EXPECT_TRUE(records[3].as_object().get("readOnly").as_bool());
  std::vector<Comment> names;
  for (int i = 0; i < 600; ++i) names.push_back({"N" + std::to_string(i), "v"});
  EXPECT_EQ(vorbis_custom_records(names).size(), 512u);
  // Values are never cut.
  EXPECT_EQ(vorbis_custom_records({{"LONG", std::string(5000, 'x')}})[0].as_object().get("value").as_string().size(),
            5000u);
}

TEST(vorbis_custom, EditsTouchOnlyTheNamesTheyGive) {
  // Only names given in the edit object change. Every case variant of MyField is removed, and one
  // comment with the edit's spelling is appended at the end. "keep" matches KEEP ignoring case
  // with the same values, so KEEP keeps its spelling and its place.
  CommentBlock block = block_of({{"MYFIELD", "x"}, {"TITLE", "t"}, {"myfield", "y"}, {"KEEP", "k"}});
  auto custom = structured_object(R"({"MyField":["z"],"keep":["k"]})");
  ASSERT_TRUE(apply_vorbis_custom_edits(block, custom));
  EXPECT_EQ(listing(block), "TITLE=t;KEEP=k;MyField=z;");
  // The whole value list is compared in order for a name in any case. One z matches, two do not,
  // and an absent name equals the empty list.
  EXPECT_TRUE(item_texts_equal_ignore_case(block.comments, "myfield", {"z"}));
  EXPECT_FALSE(item_texts_equal_ignore_case(block.comments, "myfield", {"z", "z"}));
  EXPECT_TRUE(item_texts_equal_ignore_case(block.comments, "absent", {}));
}

// ---- vorbis_sync --------------------------------------------------------------------------------------------

struct Edited {
  CommentBlock block;
  Status status;
};

// Runs a plan the way an edit does. The tag is cloned before apply_generic_plan mutates it, so
// sync can compare before and after item by item. A plan that fails returns the unchanged block
// together with that failure.
Edited sync_after(CommentBlock block, const std::string& plan) {
  GenericTag tag = generic_tag_of(block);
  const GenericTag before = taglayer::clone_tag(tag);
  auto object = structured_object(plan);
  Status applied = taglayer::apply_generic_plan(tag, object);
  if (!applied) return {block, applied};
  Status status = sync_vorbis_comments(block, before, tag);
  return {block, status};
}

TEST(vorbis_sync, AnUnchangedTitleLeavesEveryCaseOfItInPlace) {
  const CommentBlock block = block_of({{"TITLE", "a"}, {"title", "b"}, {"X", "1"}, {"Title", "c"}});
  // Setting the title to its current value, or giving all three variants' values in order through
  // __values, counts as unchanged, so every spelling stays where it was.
  EXPECT_EQ(listing(sync_after(block, R"({"title":"a"})").block), "TITLE=a;title=b;X=1;Title=c;");
  EXPECT_EQ(listing(sync_after(block, R"({"__values":{"title":["a","b","c"]}})").block),
            "TITLE=a;title=b;X=1;Title=c;");
  // A new value removes all three spellings and appends a single TITLE. X only moves to the front
  // because the others left.
  EXPECT_EQ(listing(sync_after(block, R"({"title":"n"})").block), "X=1;TITLE=n;");
}

TEST(vorbis_sync, TwoArtistsAppendTwoComments) {
  const CommentBlock block = block_of({{"ARTIST", "a"}, {"X", "1"}});
  // The old ARTIST is removed and one comment per value is appended, in the plan's order.
  EXPECT_EQ(listing(sync_after(block, R"({"__values":{"artist":["p","q"]}})").block), "X=1;ARTIST=p;ARTIST=q;");
}

TEST(vorbis_sync, ClearingTheYearRemovesDateAndYear) {
  const CommentBlock block = block_of({{"DATE", "2001"}, {"X", "1"}, {"year", "2000"}});
  // Year covers both DATE and a stored "year" in any case. Clearing it removes both; a new year is
  // appended as DATE only.
  EXPECT_EQ(listing(sync_after(block, R"({"year":""})").block), "X=1;");
  EXPECT_EQ(listing(sync_after(block, R"({"year":"1999"})").block), "X=1;DATE=1999;");
}

TEST(vorbis_sync, CommentsOutsideTheCatalogAreNeverTouched) {
  const CommentBlock block = block_of({{"ARTISTSORT", "s"}, {"TITLE", "a"}, {"ZZ", "z"}});
  // ARTISTSORT is outside the catalog, so it keeps its place while the changed TITLE moves to the
  // end.
  EXPECT_EQ(listing(sync_after(block, R"({"title":"b"})").block), "ARTISTSORT=s;ZZ=z;TITLE=b;");
}

TEST(vorbis_sync, UnchangedPicturesKeepTheirStoredInformation) {
  CommentBlock block = block_of({});
  block.pictures = {stored(3, 1, {1, 2, 3, 4}), stored(4, 2, {5, 6, 7, 8})};
  // This is taken before any edit. It supplies the picture records in the shape that __artwork
  // accepts.
  GenericTag tag = generic_tag_of(block);
  const Edited same = sync_after(block, R"({"title":"x"})");
  ASSERT_EQ(same.block.pictures.size(), 2u);
  EXPECT_EQ(same.block.pictures[0].info, (PictureInfo{1, 2, 3, 4}));
  EXPECT_EQ(same.block.pictures[1].info, (PictureInfo{5, 6, 7, 8}));

  // Removing the first keeps the second's information.
  json::Array artwork = taglayer::tag_picture_records(tag.pictures);
  artwork.erase(artwork.begin());
  const Edited removed = sync_after(block, R"({"__artwork":)" + json::to_text(json::Value(artwork)) + "}");
  ASSERT_TRUE(removed.status);
  ASSERT_EQ(removed.block.pictures.size(), 1u);
  EXPECT_EQ(removed.block.pictures[0].info, (PictureInfo{5, 6, 7, 8}));
  // The surviving picture is matched to its stored one by content, so its stored info {5,6,7,8} is
  // kept, not recomputed.
  EXPECT_EQ(removed.block.pictures[0].picture.data, block.pictures[1].picture.data);
}

// Pictures absent from `before` get info computed from their header. Of the two type-1 icons only
// one survives, and it is the second one given (seed 2). The front cover, made by png(640, 480,
// 9), becomes width 640, height 480, depth 32, colours 0.
TEST(vorbis_sync, NewPicturesGetInformationFromTheirHeaderAndOneFileIconOfEachType) {
  CommentBlock block = block_of({});
  GenericTag before = generic_tag_of(block);
  GenericTag after = before;
  for (std::uint8_t seed : {1, 2}) {
    taglayer::TagPicture icon;
    icon.type = 1;
    icon.mime = "image/png";
    icon.data = png(32, 32, seed);
    after.pictures.push_back(icon);
  }
  taglayer::TagPicture front;
  front.type = 3;
  front.mime = "image/png";
  front.data = png(640, 480, 9);
  after.pictures.push_back(front);
  ASSERT_TRUE(sync_vorbis_comments(block, before, after));
  ASSERT_EQ(block.pictures.size(), 2u);
  EXPECT_EQ(block.pictures[0].picture.data, after.pictures[1].data);
  EXPECT_EQ(block.pictures[1].info, (PictureInfo{640, 480, 32, 0}));

  taglayer::TagPicture broken;
  broken.mime = "image/png";
  broken.data = test::bytes_of("not an image");
  after.pictures = {broken};
  // A single picture whose data yields no info makes the whole sync fail.
  EXPECT_EQ(sync_vorbis_comments(block, before, after).error(), kPictureInfoUnavailable);
}

TEST(vorbis_sync, JpegInformationFromItsFrameHeader) {
  // Only the frame header's values are checked. The expected info is 640 by 288 at depth 24 with
  // no colour count.
  const test::Bytes jpeg = test::hex("FFD8 FFE0 0004 0000 FFC0 0011 08 0120 0280 03 000000000000000000");
  const auto info = compute_picture_info(id3::view(jpeg));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (PictureInfo{640, 288, 24, 0}));
}

TEST(vorbis_sync, MultiWritableFieldsJudgeEveryTextUncut) {
  // Lists the fields offered for list edits as one space-separated string, in the order
  // vorbis_multi_writable_fields gives them.
  const auto fields_of = [](std::vector<Comment> comments) {
    const GenericTag tag = generic_tag_of(block_of(std::move(comments)));
    std::string out;
    for (const auto name : taglayer::vorbis_multi_writable_fields(TagType::VorbisComments, &tag)) {
      out += std::string(name) + " ";
    }
    return out;
  };
  const std::string all =
      "title artist album genre albumArtist composer conductor lyricist publisher language grouping subtitle ";
  std::vector<Comment> artists(64, Comment{"ARTIST", "a"});
  EXPECT_EQ(fields_of(artists), all);
  // Sixty-four ARTIST values still allow artist. A 65th, even in lower case, withdraws it, so the
  // count ignores letter case.
  artists.push_back({"artist", "a"});
  EXPECT_EQ(fields_of(artists), "title album genre albumArtist composer conductor lyricist publisher language "
                                "grouping subtitle ");
  // A 4,096-character title passes and 4,097 withdraws it; rfind at position 0 checks that the
  // list no longer starts with "title ". An empty value or a value holding a NUL byte withdraws
  // its field as well.
  EXPECT_EQ(fields_of({{"TITLE", std::string(4096, 'x')}}), all);
  EXPECT_EQ(fields_of({{"TITLE", std::string(4097, 'x')}}).rfind("title ", 0), std::string::npos);
  EXPECT_EQ(fields_of({{"GENRE", ""}}).find("genre"), std::string::npos);
  EXPECT_EQ(fields_of({{"ALBUM", std::string("a\0b", 3)}}).find("album "), std::string::npos);
  EXPECT_EQ(fields_of({}), all);
  const GenericTag id3;
  // A non-Vorbis tag type offers nothing. A null tag offers all 12 fields unconditionally.
  EXPECT_TRUE(taglayer::vorbis_multi_writable_fields(TagType::Id3v2, &id3).empty());
  EXPECT_EQ(taglayer::vorbis_multi_writable_fields(TagType::VorbisComments, nullptr).size(), 12u);
}

TEST(vorbis_size, TheEstimateCountsCommentsAndPictures) {
  CommentBlock block = block_of({{"AB", "cde"}});
  block.pictures.push_back(stored(3, 1, {}));
  block.pictures[0].picture.description = "xy";
  // The expected total is 64, plus 6 for "vendor", plus 4 + 2 + 3 for the comment AB=cde, plus 128
  // + 34 + 2 for the picture with its 34 data bytes and two-letter description.
  EXPECT_EQ(block_size_estimate(block), 64u + 6 + (4 + 2 + 3) + (128 + 34 + 2));
}

}  // namespace
}  // namespace tesk::vorbis
