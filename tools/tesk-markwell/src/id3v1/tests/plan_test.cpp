/*
 * Tests apply_id3v1_plan end to end through JSON plan text: preserve and remove, how sync fits
 * each field, the exact report text and key order, and the failures for malformed plans. run_plan
 * parses and applies a plan, applied additionally expects success, and sync_plan builds a valid
 * sync plan whose fields default to empty lists. Expected tails come from build_tail, so the
 * expected bytes do not depend on the code under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3v1/id3v1.hpp"
#include "support.hpp"
#include "id3v1_tail.hpp"

namespace tesk::id3v1 {
namespace {

using test::build_tail;
using test::Bytes;

// Returns the raw result so failure cases can inspect error().
Result<EntryAnswer> run_plan(const Bytes& tail, std::string_view plan_text) {
  auto plan = json::read(plan_text, json::Expect::Object);
  EXPECT_TRUE(plan.ok()) << plan_text;
  return apply_id3v1_plan(tail, plan->as_object());
}

// On failure this returns an empty EntryAnswer, so the caller's later expectations fail instead of
// reading a missing value.
EntryAnswer applied(const Bytes& tail, std::string_view plan_text) {
  auto answer = run_plan(tail, plan_text);
  EXPECT_TRUE(answer.ok()) << plan_text << ": " << (answer.ok() ? "" : answer.error());
  return answer.ok() ? *answer : EntryAnswer{};
}

// A sync plan whose seven fields are empty lists, then the given members. A repeated key takes the last value, so
// fields_members replace single fields.
std::string sync_plan(std::string_view fields_members, std::string_view plan_members = "") {
  std::string plan = R"({"action":"sync","fields":{"title":[],"artist":[],"album":[],"year":[],"track":[],)"
                     R"("genre":[],"comment":[])";
  if (!fields_members.empty()) plan += "," + std::string(fields_members);
  plan += "}";
  if (!plan_members.empty()) plan += "," + std::string(plan_members);
  return plan + "}";
}

// A present tail with track 4, so it reads as 1.1; most tests start from it to show what sync and
// remove do to an existing tail.
const Bytes kPresent =
    build_tail({.title = "Old", .artist = "Band", .year = "1999", .comment = "c", .track = 4, .genre = 17});

TEST(Id3v1Preserve, KeepsEveryByteIncludingThoseAfterANul) {
  Bytes tail = kPresent;
  tail[10] = 'X';  // after the title's NUL: the review warns, preserve still keeps it
  // An empty plan defaults to preserve and must behave exactly like an explicit one.
  for (std::string_view plan : {"{}", R"({"action":"preserve"})"}) {
    const EntryAnswer answer = applied(tail, plan);
    EXPECT_EQ(answer.result, tail);
    EXPECT_EQ(answer.report.get("target"), answer.report.get("original"));
    const std::string original = json::to_text(answer.report.get("original"));
    EXPECT_NE(original.find("title: bytes after NUL are retained only by Preserve"), std::string::npos);
    // The whole report is compared as text, which pins key order and removedBytes 0 for preserve.
    EXPECT_EQ(json::to_text(answer.report), R"({"ok":true,"ready":true,"action":"preserve","original":)" + original +
                                                R"(,"target":)" + original +
                                                R"(,"removedBytes":0,"unresolved":0,"changes":[]})");
  }
}

TEST(Id3v1Preserve, AbsentTailGivesNoBytes) {
  // An empty span is not a tail, so preserve has nothing to keep.
  const EntryAnswer answer = applied(Bytes(), "{}");
  EXPECT_TRUE(answer.result.empty());
  EXPECT_EQ(answer.report.get("original").as_object().get("present"), json::Value(false));
}

TEST(Id3v1Remove, DropsThePresentTail) {
  const EntryAnswer present = applied(kPresent, R"({"action":"remove"})");
  EXPECT_TRUE(present.result.empty());
  const std::string original = json::to_text(present.report.get("original"));
  // The target is the absent report, and removedBytes counts the full tail.
  EXPECT_EQ(json::to_text(present.report),
            R"({"ok":true,"ready":true,"action":"remove","original":)" + original +
                R"(,"target":{"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]},)"
                R"("removedBytes":128,"unresolved":0,"changes":[]})");
  // Five bytes are not a tail, so remove drops nothing and reports 0.
  const EntryAnswer absent = applied(Bytes(5, 'T'), R"({"action":"remove"})");
  EXPECT_TRUE(absent.result.empty());
  EXPECT_EQ(absent.report.get("removedBytes"), json::Value(0));
}

TEST(Id3v1Sync, AllFieldsEmptyBuildsABlankTailAndReportsInKeyOrder) {
  // With every field an empty list, nothing is written except "TAG" and the genre byte.
  const EntryAnswer answer = applied(kPresent, sync_plan(""));
  EXPECT_EQ(answer.result, build_tail({}));  // "TAG", zeros, genre byte 255
  const std::string original = json::to_text(answer.report.get("original"));
  std::string changes;
  for (std::string_view field : {"title", "artist", "album", "year", "track", "genre", "comment"}) {
    if (!changes.empty()) changes += ",";
    changes += R"({"field":")" + std::string(field) + R"(","source":[],"override":null,"choices":[]})";
  }
  // The target reads "1.0" although 1.1 was requested, because the blank track leaves byte 126
  // zero. Its fields follow review's order, with track after comment, while changes follow
  // kFields.
  EXPECT_EQ(json::to_text(answer.report),
            R"({"ok":true,"ready":true,"action":"sync","requestedVersion":"1.1","original":)" + original +
                R"(,"target":{"ok":true,"present":true,"version":"1.0","encoding":"Latin-1","bytes":128,)"
                R"("genreCode":255,"fields":{"title":"","artist":"","album":"","year":"","comment":"","track":"",)"
                R"("genre":""},"warnings":[]},"removedBytes":128,"issues":[],"unresolved":0,"changes":[)" +
                changes + "]}");
}

TEST(Id3v1Sync, LongTitleNeedsTruncateAndTruncateKeepsThirtyCharacters) {
  const std::string title(31, 'x');
  // The "b" is the 31st character, so truncating to exactly 30 leaves only the "a"s, which shows
  // where the cut fell.
  const std::string with_marker = std::string(30, 'a') + "b";
  // With an absent tail, removedBytes is 0 even though the plan is refused.
  const EntryAnswer refused = applied(Bytes(), sync_plan(R"("title":")" + with_marker + R"(")"));
  EXPECT_EQ(refused.report.get("ready"), json::Value(false));
  EXPECT_TRUE(refused.result.empty());
  EXPECT_TRUE(refused.report.get("target").is_null());
  EXPECT_EQ(json::to_text(refused.report.get("issues")),
            R"([{"field":"title","reasons":["Text exceeds 30 bytes; choose Truncate or an explicit replacement"]}])");
  EXPECT_EQ(refused.report.get("unresolved"), json::Value(1));
  EXPECT_EQ(refused.report.get("removedBytes"), json::Value(0));

  const EntryAnswer cut =
      applied(Bytes(), sync_plan(R"("title":")" + with_marker + R"(")", R"("resolutions":{"title":["truncate"]})"));
  ASSERT_EQ(cut.result.size(), 128u);
  EXPECT_EQ(cut.report.get("target").as_object().get("fields").as_object().get("title"),
            json::Value(std::string(30, 'a')));
  const json::Value& change = cut.report.get("changes").as_array()[0];
  EXPECT_EQ(json::to_text(change), R"({"field":"title","source":[")" + with_marker +
                                       R"("],"override":null,"choices":["truncate"]})");
}

struct FitCase {
  std::string name;
  std::string fields;        // members replacing empty fields
  std::string plan_members;  // further plan members
  std::string issues;        // the issues array, "[]" when ready
  std::string field;         // when ready: a target field ...
  std::string value;         // ... and its text
};

TEST(Id3v1Sync, FieldsFitOrGiveReasons) {
  const std::string exceeds30 = R"(Text exceeds 30 bytes; choose Truncate or an explicit replacement)";
  const std::string year_reason = "Only a four-digit year fits; choose Year Only or an explicit replacement";
  const std::string track_reason =
      "Track must be blank or 1–255 in v1.1; choose Number Only or an explicit replacement";
  const auto issue = [](std::string_view field, std::string_view reason) {
    return R"([{"field":")" + std::string(field) + R"(","reasons":[")" + std::string(reason) + R"("]}])";
  };
  // The comment limit is 28 bytes under 1.1 and 30 under 1.0. Fifteen "é" fit because capacity
  // counts Latin-1 bytes. A plus sign refuses a track, though genre accepts one. Number Only does
  // not cut "3/" or "3/x". Issues follow kFields order whatever order the fields are written in.
  const std::vector<FitCase> cases = {
      {"30 characters fit", R"("title":")" + std::string(30, 'a') + R"(")", "", "[]", "title", std::string(30, 'a')},
      {"31 characters", R"("title":")" + std::string(31, 'a') + R"(")", "", issue("title", exceeds30), "", ""},
      {"29-character comment under 1.1", R"("comment":")" + std::string(29, 'c') + R"(")", "",
       issue("comment", "Text exceeds 28 bytes; choose Truncate or an explicit replacement"), "", ""},
      {"29-character comment under 1.0", R"("comment":")" + std::string(29, 'c') + R"(")", R"("version":"1.0")",
       "[]", "comment", std::string(29, 'c')},
      {"30-character comment truncated to 28 under 1.1", R"("comment":")" + std::string(30, 'c') + R"(")",
       R"("resolutions":{"comment":["truncate"]})", "[]", "comment", std::string(28, 'c')},
      {"Latin-1 letters fit", R"("title":"Crème")", "", "[]", "title", "Crème"},
      {"30 Latin-1 letters fit in 30 bytes", R"("album":")" + std::string(15, 'a') + "ééééééééééééééé" + R"(")",
       "", "[]", "album", std::string(15, 'a') + "ééééééééééééééé"},
      {"euro sign", R"("title":"5 €")", "",
       issue("title", "Latin-1 cannot represent this text; supply an explicit replacement or blank"), "", ""},
      {"trailing space even when it fits", R"("artist":"Band ")", "",
       issue("artist",
             "Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing spaces"),
       "", ""},
      {"full date", R"("year":"2024-05-17")", "", issue("year", year_reason), "", ""},
      {"full date with Year Only", R"("year":"2024-05-17")", R"("resolutions":{"year":["year"]})", "[]", "year",
       "2024"},
      {"short date with Year Only", R"("year":"2024-5")", R"("resolutions":{"year":["year"]})", "[]", "year",
       "2024"},
      {"two-digit year is not cut", R"("year":"24-05-17")", R"("resolutions":{"year":["year"]})",
       issue("year", year_reason), "", ""},
      {"track of total", R"("track":"3/12")", "", issue("track", track_reason), "", ""},
      {"track of total with Number Only", R"("track":"3/12")", R"("resolutions":{"track":["track"]})", "[]",
       "track", "3"},
      {"track slash without total", R"("track":"3/")", R"("resolutions":{"track":["track"]})",
       issue("track", track_reason), "", ""},
      {"track slash and letters", R"("track":"3/x")", R"("resolutions":{"track":["track"]})",
       issue("track", track_reason), "", ""},
      {"track 0", R"("track":"0")", "", issue("track", track_reason), "", ""},
      {"track 256", R"("track":"256")", "", issue("track", track_reason), "", ""},
      {"track with plus", R"("track":"+3")", "", issue("track", track_reason), "", ""},
      {"track with space", R"("track":" 3")", "", issue("track", track_reason), "", ""},
      {"track with leading zeros", R"("track":"007")", "", "[]", "track", "7"},
      {"track 255", R"("track":"255")", "", "[]", "track", "255"},
      {"any track under 1.0", R"("track":"5")", R"("version":"1.0")", issue("track", track_reason), "", ""},
      {"genre name", R"("genre":"Rock")", "", "[]", "genre", "Rock"},
      {"genre code in parentheses", R"j("genre":"(17)")j", "", "[]", "genre", "Rock"},
      {"genre code", R"("genre":"17")", "", "[]", "genre", "Rock"},
      {"unknown genre", R"("genre":"Rockabilly")", "",
       issue("genre", "Genre needs one recognized name/code (0–191), or an explicit blank replacement"), "", ""},
      {"two values", R"("title":["a","b"])", "",
       issue("title", "Multiple values require First Value or an explicit replacement"), "", ""},
      {"two values with First Value", R"("title":["a","b"])", R"("resolutions":{"title":["first"]})", "[]",
       "title", "a"},
      {"two values with an override", R"("title":["a","b"])", R"("overrides":{"title":"c"})", "[]", "title", "c"},
      {"an override replaces a value that does not fit", R"("year":"2024-05-17")", R"("overrides":{"year":""})",
       "[]", "year", ""},
      {"several reasons share one issue", R"("album":["a ","b "])", "",
       R"([{"field":"album","reasons":["Multiple values require First Value or an explicit replacement",)"
       R"("Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing spaces"]}])",
       "", ""},
      {"issues follow the field order and count fields",
       R"("comment":"c ","title":"t ","year":"y","track":"x")", "",
       R"([{"field":"title","reasons":["Trailing spaces are ambiguous with padding; supply an explicit )"
       R"(replacement without trailing spaces"]},{"field":"year","reasons":[")" + year_reason +
           R"("]},{"field":"track","reasons":[")" + track_reason +
           R"("]},{"field":"comment","reasons":["Trailing spaces are ambiguous with padding; supply an explicit )"
           R"(replacement without trailing spaces"]}])",
       "", ""},
  };
  // Every case starts from kPresent, so a ready case replaces an existing 1.1 tail.
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EntryAnswer answer = applied(kPresent, sync_plan(c.fields, c.plan_members));
    EXPECT_EQ(json::to_text(answer.report.get("issues")), c.issues);
    const std::size_t issue_count = answer.report.get("issues").as_array().size();
    // unresolved must equal the number of issues, one per field however many reasons that field
    // holds.
    EXPECT_EQ(answer.report.get("unresolved"), json::Value(issue_count));
    // Every field appears in changes, whether or not it has an issue.
    EXPECT_EQ(answer.report.get("changes").as_array().size(), 7u);
    if (c.issues == "[]") {
      ASSERT_EQ(answer.result.size(), 128u);
      EXPECT_EQ(answer.report.get("target").as_object().get("fields").as_object().get(c.field),
                json::Value(c.value));
    } else {
      // Any issue leaves result empty and target null.
      EXPECT_TRUE(answer.result.empty());
      EXPECT_TRUE(answer.report.get("target").is_null());
    }
  }
}

TEST(Id3v1Sync, WritesEveryFieldAtItsPlace) {
  // Every field gets a short distinct value, so each must land at its own offset.
  const EntryAnswer answer =
      applied(Bytes(), sync_plan(R"("title":"T","artist":"Ar","album":"Al","year":"2001","track":"12",)"
                                 R"("genre":"Jazz","comment":"Co")"));
  // The expected bytes come from build_tail, so a wrong offset in kFields shows up as a mismatch.
  Bytes expected = build_tail(
      {.title = "T", .artist = "Ar", .album = "Al", .year = "2001", .comment = "Co", .track = 12, .genre = 8});
  EXPECT_EQ(answer.result, expected);
}

struct PlanFailure {
  std::string plan;
  std::string message;
};

TEST(Id3v1Plan, RefusesPlansItCannotRead) {
  // Only six field names: comment is missing.
  const std::string not_seven = R"({"action":"sync","fields":{"title":[],"artist":[],"album":[],"year":[],)"
                                R"("track":[],"genre":[]}})";
  // One scalar over kMaxValueChars.
  const std::string huge_value(65537, 'a');
  std::string sixty_five = "[";
  // 65 strings, one more than a field may list.
  for (int i = 0; i < 65; ++i) sixty_five += i ? ",\"a\"" : "\"a\"";
  sixty_five += "]";
  // The order of checks is pinned: key names, then action, version, map types, the presence of
  // fields, unknown field names, the seven-field count, and then per-field values, overrides and
  // resolutions.
  const std::vector<PlanFailure> cases = {
      {R"({"action":"Sync"})", "ID3v1 action must be preserve, sync or remove"},
      {R"({"action":1})", "Action must be a string"},
      {R"({"field":1})", "Unknown ID3v1 request key: field"},
      {R"({"action":"sync","field":1})", "Unknown ID3v1 request key: field"},
      {R"({"version":"1.1"})", "Preserve/remove accepts only its action"},
      {R"({"action":"preserve","version":"1.1"})", "Preserve/remove accepts only its action"},
      {R"({"action":"remove","fields":{}})", "Preserve/remove accepts only its action"},
      {R"({"action":"sync"})", "Sync requires fields"},
      {R"({"action":"sync","version":1.1})", "Version must be a string"},
      {R"({"action":"sync","version":"2.0"})", "ID3v1 version must be 1.0 or 1.1"},
      {R"({"action":"sync","fields":[]})", "fields must be an object"},
      {R"({"action":"sync","fields":{},"overrides":"x"})", "overrides must be an object"},
      {R"({"action":"sync","resolutions":1})", "resolutions must be an object"},
      {R"({"action":"sync","fields":{"tittle":"x"}})", "Unknown ID3v1 field"},
      {sync_plan("", R"("overrides":{"name":"x"})"), "Unknown ID3v1 field"},
      {sync_plan("", R"("resolutions":{"name":[]})"), "Unknown ID3v1 field"},
      {not_seven, "Sync requires all seven fields; omitted values must not silently clear trailers"},
      {sync_plan(R"("title":5)"), "Fields must be strings or lists of at most 64 strings"},
      {sync_plan(R"("title":{})"), "Fields must be strings or lists of at most 64 strings"},
      {sync_plan(R"("title":)" + sixty_five), "Fields must be strings or lists of at most 64 strings"},
      {sync_plan(R"("title":["a",1])"), "Field lists must contain strings"},
      {sync_plan(R"("title":"a\u0000b")"), "ID3v1 source values exceed review bounds or contain NUL"},
      {sync_plan(R"("title":[")" + huge_value + R"("])"), "ID3v1 source values exceed review bounds or contain NUL"},
      {sync_plan("", R"("overrides":{"title":1})"), "Overrides must be strings"},
      {sync_plan("", R"("overrides":{"title":"\u0000"})"), "Invalid override value"},
      {sync_plan("", R"("resolutions":{"title":"first"})"), "Resolution must be an array of choices"},
      {sync_plan("", R"("resolutions":{"title":[1]})"), "Resolution choices must be strings"},
      {sync_plan("", R"("resolutions":{"title":["First"]})"), "Unknown or duplicate ID3v1 resolution"},
      {sync_plan("", R"("resolutions":{"title":["first","first"]})"), "Unknown or duplicate ID3v1 resolution"},
      {sync_plan("", R"("resolutions":{"year":["truncate"]})"), "Resolution does not apply to this field"},
      {sync_plan("", R"("resolutions":{"track":["truncate"]})"), "Resolution does not apply to this field"},
      {sync_plan("", R"("resolutions":{"genre":["truncate"]})"), "Resolution does not apply to this field"},
      {sync_plan("", R"("resolutions":{"title":["year"]})"), "Resolution does not apply to this field"},
      {sync_plan("", R"("resolutions":{"year":["track"]})"), "Resolution does not apply to this field"},
      // Failures arise field by field: a bad choice for title before a bad value for artist.
      {sync_plan(R"("artist":5)", R"("resolutions":{"title":["bogus"]})"), "Unknown or duplicate ID3v1 resolution"},
      {sync_plan(R"("title":5)", R"("resolutions":{"artist":["bogus"]})"),
       "Fields must be strings or lists of at most 64 strings"},
  };
  for (const PlanFailure& c : cases) {
    auto answer = run_plan(kPresent, c.plan);
    // Plans can hold 65537 characters, so only their first 200 go into failure messages.
    ASSERT_FALSE(answer.ok()) << c.plan.substr(0, 200);
    EXPECT_EQ(answer.error(), c.message) << c.plan.substr(0, 200);
  }
}

TEST(Id3v1Plan, OversizedTailFailsBeforeThePlanIsRead) {
  // "Sync" would be refused as an action, but the oversized tail fails first.
  auto answer = run_plan(Bytes(129, 0), R"({"action":"Sync"})");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "ID3v1 tail must be at most 128 bytes");
}

}  // namespace
}  // namespace tesk::id3v1
