/*
 * Tests the provider module against the bundled catalog and against ID3v2 tags. It checks the
 * catalog's row order, member keys and text layout, the canonical, known and bracketed code rules,
 * the name/code split, and provider lookup in hand-built tags and in MP3 files produced by
 * test::make_mp3. Each table-driven test runs every row and labels any failure with that row's
 * input or description.
 */
#include "providers/providers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "id3/id3.hpp"
#include "id3_fixture.hpp"
#include "support.hpp"

namespace tesk::providers {
namespace {

using test::Bytes;
namespace fx = test::id3fx;

TEST(ProviderCatalog, BundledRowsInOrderWithSevenMembersEach) {
  const json::Value& catalog = provider_catalog();
  ASSERT_TRUE(catalog.is_object());
  const json::Object& top = catalog.as_object();
  EXPECT_EQ(json::to_text(top.get("schemaVersion")), "1");
  EXPECT_EQ(top.get("researchDate").as_string(), "2026-10-04");
  const json::Array& rows = top.get("providers").as_array();
  // The expected codes are listed in catalog order. Their count is asserted before the loop, so
  // indexing codes[i] cannot overrun.
  const std::vector<std::string> codes = {"SC", "SF", "CB", "DK", "SBI", "ZM", "MRE", "KV", "KF", "SYB",
                                          "PS", "JT", "PHM", "THM", "MM", "LG", "SGB", "PIO", "PR", "EZK",
                                          "ASK", "STS", "CKA", "KKN", "STW", "SKG", "KCD", "SRY", "SIG", "TJ",
                                          "KY", "DAM", "JOY", "MAG", "KMD", "SAT", "BKD"};
  ASSERT_EQ(rows.size(), codes.size());
  // Keys are collected into an ordered vector, so each row must have these seven members in this
  // order, and every member value must be a string.
  const std::vector<std::string> keys = {"code", "name", "kind", "basis", "source", "evidence", "note"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Object& row = rows[i].as_object();
    std::vector<std::string> row_keys;
    for (const auto& member : row) {
      row_keys.push_back(member.first);
      EXPECT_TRUE(member.second.is_string());
    }
    EXPECT_EQ(row_keys, keys) << i;
    EXPECT_EQ(row.get("code").as_string(), codes[i]);
    const std::string& basis = row.get("basis").as_string();
    EXPECT_TRUE(basis == "Catalog code" || basis == "Brand initials" || basis == "Brand name" ||
                basis == "Community code" || basis == "Tonewright alias")
        << basis;
  }
  // Rows whose evidence is their own source page, and the notes kept word for word.
  EXPECT_EQ(rows[4].as_object().get("evidence").as_string(), rows[4].as_object().get("source").as_string());
  // The note of row 27, whose code is SRY, is compared character for character.
  EXPECT_EQ(rows[27].as_object().get("note").as_string(),
            "SRY is an Tonewright alias; not a universal native song identifier.");
  EXPECT_EQ(rows[2].as_object().get("note").as_string(), "");
  // Two-space layout with a final line feed.
  const std::string_view text = provider_catalog_text();
  // The 21 characters cover the opening brace, a line feed, the two-space indent, and the quoted
  // key followed by a colon and a space.
  EXPECT_EQ(std::string(text.substr(0, 21)), "{\n  \"schemaVersion\": ");
  EXPECT_EQ(text.back(), '\n');
  // Together with the previous check, this requires the text to end in exactly one line feed.
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(ProviderCodes, CanonicalAndKnown) {
  struct Row {
    std::string text;
    std::optional<std::string> code;
  };
  const Row rows[] = {
      {" sc ", "SC"}, {"zz9", "ZZ9"}, {"\xE2\x80\x83SF\t", "SF"},  // EM SPACE is White_Space
      {"", std::nullopt}, {"ABCD", std::nullopt}, {"S-C", std::nullopt}, {"S\xC3\x87", std::nullopt},
      {"   ", std::nullopt}, {"S C", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(canonical_provider_code(row.text), row.code) << row.text;
  EXPECT_TRUE(provider_code_known("SC"));
  // Catalog lookup is case-sensitive, so only canonical upper-case codes match.
  EXPECT_FALSE(provider_code_known("sc"));
  EXPECT_FALSE(provider_code_known("ZZ"));
  // A lower-case code inside brackets is upper-cased before lookup, so "sc" still gives "SC".
  EXPECT_EQ(bracketed_provider_code("sc"), "SC");
  // Leading white space inside the brackets is rejected.
  EXPECT_EQ(bracketed_provider_code(" SC"), std::nullopt);
  EXPECT_EQ(bracketed_provider_code("ZZ"), std::nullopt);
}

TEST(ProviderCodes, SplitProviderValue) {
  struct Row {
    std::string text, name;
    std::optional<std::string> code;
  };
  // The rows cover a trailing bracket, a leading bracket, no space before the bracket, surrounding
  // white space, an unknown code, a space inside the brackets, a bracket not at either end, two
  // pairs, reversed brackets, and bare brackets that leave an empty name.
  const Row rows[] = {
      {"Artist - Title [SC]", "Artist - Title", "SC"},
      {"[sc] Artist - Title", "Artist - Title", "SC"},
      {"Title[SF]", "Title", "SF"},
      {"  Title [SF]  ", "Title", "SF"},
      {"Title [ZZ]", "Title [ZZ]", std::nullopt},
      {"Title [ SC]", "Title [ SC]", std::nullopt},
      {"Title [SC] (Live)", "Title [SC] (Live)", std::nullopt},
      {"A [SC] [SF]", "A [SC] [SF]", std::nullopt},
      {"Title ]SC[", "Title ]SC[", std::nullopt},
      {"[SC]", "[SC]", std::nullopt},
      {" [SC]  ", "[SC]", std::nullopt},
  };
  for (const Row& row : rows) {
    const ProviderSplit split = split_provider_value(row.text);
    EXPECT_EQ(split.name, row.name) << row.text;
    EXPECT_EQ(split.code, row.code) << row.text;
  }
}

// In the ID3v2 TXXX layout, the body is an encoding byte (0 here), the description, a NUL, then
// the value.
Bytes txxx(std::string_view description, std::string_view value) {
  Bytes body = {0};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), value.begin(), value.end());
  return body;
}

// A failed walk is reported but returns no frames, so the remaining rows still run.
id3::Id3Frames frames_of(const Bytes& tag) {
  auto walk = id3::id3_frame_walk(id3::Bytes(tag));
  EXPECT_TRUE(walk.ok()) << (walk.ok() ? "" : walk.error());
  return walk.ok() ? std::move(walk->frames) : id3::Id3Frames{};
}

TEST(ProviderFrames, HandBuiltTags) {
  struct Row {
    const char* what;
    Bytes body;
    bool has_frame;
    std::optional<std::string> code;
  };
  using std::string_literals::operator""s;
  // In the "other frames passed over" row, a title frame, a TXXX described OTHER and a TXXX whose
  // body starts with byte 9 come before the provider frame, and only the provider frame yields a
  // code.
  const Row rows[] = {
      {"one frame", fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "sf")), true, "SF"},
      {"not a code", fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "Sunfly")), true, std::nullopt},
      {"two frames with equal values",
       fx::concat({fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "SF")),
                   fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "SF"))}),
       true, std::nullopt},
      {"format flags set", fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "SF"), 0, 0x20), true, std::nullopt},
      {"status flags set", fx::v24_frame("TXXX", txxx("KARAOKE_PROVIDER", "SF"), 0x40, 0), true, std::nullopt},
      {"lower-case description", fx::v23_frame("TXXX", txxx("karaoke_provider", "SF")), false, std::nullopt},
      {"two NUL-joined codes", fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "SC\0SF"s)), true, std::nullopt},
      {"other frames passed over",
       fx::concat({fx::v23_frame("TIT2", fx::latin1_text("Song")), fx::v23_frame("TXXX", txxx("OTHER", "SC")),
                   fx::v23_frame("TXXX", Bytes{9, 'x'}), fx::v23_frame("TXXX", txxx("KARAOKE_PROVIDER", "dk"))}),
       true, "DK"},
      {"no frame", fx::v23_frame("TIT2", fx::latin1_text("Song")), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only this row's frame is built with v24_frame, so only its tag is given version 4.
    const bool v4 = std::string_view(row.what) == "status flags set";
    const auto frames = frames_of(fx::tag(v4 ? 4 : 3, 0, row.body));
    EXPECT_EQ(has_provider_frame(frames), row.has_frame);
    EXPECT_EQ(provider_from_frames(frames), row.code);
  }
}

// Each row encodes an MP3 file with KARAOKE_PROVIDER metadata at ID3v2 version 3 or 4. Every value
// must produce a provider frame, but only a canonical value yields a code.
TEST(ProviderFrames, TagsWrittenByFfmpeg) {
  test::TempDir dir;
  struct Row {
    const char* version;
    const char* value;
    std::optional<std::string> code;
  };
  const Row rows[] = {{"3", "sf", "SF"}, {"4", "sf", "SF"}, {"3", "Sunfly", std::nullopt}, {"4", "Sunfly", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + row.value);
    // The file name joins the version and the value, so each row writes its own file in the
    // temporary directory.
    const auto path = dir / (std::string("p") + row.version + row.value + ".mp3");
    ASSERT_TRUE(test::make_mp3(path, std::string("-id3v2_version ") + row.version +
                                         " -metadata KARAOKE_PROVIDER=" + row.value));
    const Bytes file = test::read_file(path);
    const auto frames = frames_of(file);
    EXPECT_TRUE(has_provider_frame(frames));
    EXPECT_EQ(provider_from_frames(frames), row.code);
  }
}

}  // namespace
}  // namespace tesk::providers
