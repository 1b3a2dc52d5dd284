/*
 * Checks legacy_review, a C-style entry that takes a tag span and an optional JSON plan span and
 * answers through a callback with a JSON report and, in some cases, output bytes. The review
 * helper passes both spans and collects the answer through test::capture_answer. report_of then
 * asserts that exactly one answer came back and parses it. Without a plan the report describes the
 * parsed tag read-only. With a plan it lists open decisions, frame issues and readiness, and bytes
 * come back only in the runs that report ready. Refusal order, span limits, 512-frame paging and
 * the single answer on internal failure are pinned too.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/compat.hpp"
#include "id3_fixture.hpp"
#include "legacy/legacy.hpp"
#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::legacy {
namespace {

using namespace test::id3fx;
using test::Answer;
using test::Bytes;
using test::bytes_of;
using test::hex;

// A null plan becomes a null pointer with length 0; the cast only reinterprets the characters as
// bytes.
Answer review(const Bytes& tag, const char* plan) {
  Answer answer;
  const auto* plan_bytes = reinterpret_cast<const std::uint8_t*>(plan);
  legacy_review(tag.data(), tag.size(), plan_bytes, plan ? std::string_view(plan).size() : 0, test::capture_answer,
                &answer);
  return answer;
}

// Returns an empty object when the report is not a JSON object, so later lookups find no keys.
json::Object report_of(const Answer& answer) {
  EXPECT_EQ(answer.calls, 1);
  auto value = json::read(answer.report);
  EXPECT_TRUE(value.ok()) << answer.report;
  return value.ok() && value->is_object() ? value->as_object() : json::Object{};
}

std::string text(const json::Value& value) { return json::to_text(value); }

// The keys of an object in their order, as one compact JSON array.
std::string keys(const json::Object& object) {
  // The comparison depends on json::Object keeping members in insertion order.
  json::Array out;
  for (const auto& member : object) out.emplace_back(member.first.str());
  return text(json::Value(std::move(out)));
}

// The PIC body is encoding 0, format PNG, picture type 3, an empty description ended by NUL, and 8
// image bytes.
const Bytes kV22Tag = tag(2, 0, concat({v22_frame("TT2", latin1_text("Song")),
                                        v22_frame("PIC", concat({Bytes{0}, bytes_of("PNG"), Bytes{3}, Bytes{0},
                                                                 hex("89 50 4E 47 0D 0A 1A 0A")}))}));

TEST(LegacyReviewEntry, ReviewsAV22TagReadOnly) {
  const Answer answer = review(kV22Tag, nullptr);
  const json::Object report = report_of(answer);
  // A review without a plan never returns output bytes.
  EXPECT_TRUE(answer.result.empty());
  EXPECT_EQ(text(report.get("ok")), "true");
  EXPECT_EQ(text(report.get("sourceVersion")), "2");
  EXPECT_EQ(text(report.get("sourceFlags")), "0");
  EXPECT_EQ(text(report.get("requiresConversion")), "true");
  EXPECT_EQ(text(report.get("writableFields")), "[]");
  EXPECT_EQ(text(report.get("multiWritableFields")), "[]");
  EXPECT_EQ(text(report.get("customWritable")), "false");
  EXPECT_EQ(text(report.get("artworkWritable")), "false");
  EXPECT_EQ(text(report.get("chaptersVersion")), "3");
  EXPECT_EQ(text(report.get("normalizationNotes")),
            R"(["ID3v2.2 frame identifiers/layout are converted to the target version"])");
  EXPECT_EQ(text(report.get("sourceFrameIds")), R"(["TT2","PIC"])");
  EXPECT_EQ(text(report.get("frameNormalization")), "[[],[]]");
  // The PIC frame appears as PNG artwork marked readOnly.
  const json::Array& artwork = report.get("artwork").as_array();
  ASSERT_EQ(artwork.size(), 1u);
  EXPECT_EQ(text(artwork[0].as_object().get("mime")), R"("image/png")");
  EXPECT_EQ(text(artwork[0].as_object().get("readOnly")), "true");
  EXPECT_EQ(text(report.get("fields").as_object().get("title")), R"("Song")");

  // The keys the report builder lacks come last, in the order of their assignment.
  const std::string order = keys(report);
  EXPECT_NE(order.find(R"("writableFields","sourceVersion","sourceFlags","normalizationNotes","requiresConversion",)"
                       R"("artworkWritable","sourceFrameIds","frameNormalization"])"),
            std::string::npos)
      << order;
}

// 600 TXXX frames with distinct descriptors go in. Only the first 512 source ids and note lists
// come out, and sourceFlags 0x20 prints in decimal as 32.
TEST(LegacyReviewEntry, ListsTheFirst512Frames) {
  Bytes body;
  for (int i = 0; i < 600; ++i) {
    const Bytes frame = v23_frame("TXXX", concat({Bytes{0}, bytes_of("n" + std::to_string(i)), Bytes{0}, bytes_of("v")}));
    body.insert(body.end(), frame.begin(), frame.end());
  }
  const json::Object report = report_of(review(tag(3, 0x20, body), nullptr));
  EXPECT_EQ(report.get("sourceFrameIds").as_array().size(), 512u);
  EXPECT_EQ(report.get("frameNormalization").as_array().size(), 512u);
  EXPECT_EQ(text(report.get("sourceFlags")), "32");
}

// The plan sets only version, so normalizeAcknowledged is false, sourceArchiveDecision is null and
// two structural decisions stay unresolved.
TEST(LegacyReviewEntry, PlanWithoutStructuralDecisionsIsNotReady) {
  const Answer answer = review(kV22Tag, R"({"version":4})");
  const json::Object report = report_of(answer);
  EXPECT_TRUE(answer.result.empty());
  EXPECT_EQ(text(report.get("ok")), "true");
  EXPECT_EQ(text(report.get("sourceVersion")), "2");
  EXPECT_EQ(text(report.get("normalizeAcknowledged")), "false");
  EXPECT_EQ(text(report.get("sourceArchiveDecision")), "null");
  EXPECT_EQ(text(report.get("structuralUnresolved")), "2");
  EXPECT_EQ(text(report.get("ready")), "false");
  EXPECT_EQ(text(report.get("target")), "null");
  EXPECT_EQ(text(report.get("sourceArchived")), "false");
  // sourceBytes reports the length of the source tag in bytes.
  EXPECT_EQ(text(report.get("sourceBytes")), std::to_string(kV22Tag.size()));
  // The plan form of the report has no frameNormalization key.
  EXPECT_FALSE(report.contains("frameNormalization"));
  EXPECT_EQ(text(report.get("sourceArchiveScope")),
            R"("Complete original leading tag bytes only; audio/trailers are not included. Private archive is not )"
            R"(player-readable.")");
}

// A legacy v2.3 tag with nothing that needs a decision: whole-tag unsynchronisation over two text frames.
const Bytes kPlainLegacy = tag(3, 0x80, unsynchronise(concat({v23_frame("TIT2", latin1_text("Song")),
                                                              v23_frame("TPE1", hex("00 41 FF E0"))})));

TEST(LegacyReviewEntry, ArchivesTheCompleteSourceTagAfterTheConvertedFrames) {
  Bytes input = kPlainLegacy;
  // These four bytes after the tag stand for audio, which the archive must leave out.
  input.insert(input.end(), {0xFF, 0xFB, 0x90, 0x00});  // audio: never archived
  const Answer plain = review(input, R"({"version":4,"normalize":true,"archiveSource":false})");
  const json::Object plain_report = report_of(plain);
  ASSERT_EQ(text(plain_report.get("ready")), "true") << plain.report;
  EXPECT_EQ(text(plain_report.get("structuralUnresolved")), "0");
  EXPECT_EQ(text(plain_report.get("sourceArchived")), "false");
  ASSERT_FALSE(plain.result.empty());
  // Without the source archive the bytes are exactly the conversion's.
  auto parsed = legacy_tag_parse(id3::Bytes(input));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto converted = compat::compat_convert(*parsed, json::Object{{"version", 4}});
  ASSERT_TRUE(converted.ok() && converted->tag.has_value());
  EXPECT_EQ(plain.result, *converted->tag);

  const Answer archived = review(input, R"({"version":4,"normalize":true,"archiveSource":true})");
  const json::Object report = report_of(archived);
  ASSERT_EQ(text(report.get("ready")), "true") << archived.report;
  EXPECT_EQ(text(report.get("sourceArchived")), "true");
  EXPECT_EQ(text(report.get("sourceArchiveDecision")), "true");

  // Archive frame body: an owner string, NUL, the marker TTW1, then the source tag as read,
  // without the trailing audio.
  const Bytes body = concat({bytes_of("org.tesk.tonewright.id3.source"), Bytes{0}, bytes_of("TTW1"), kPlainLegacy});
  const Bytes priv = v24_frame("PRIV", body);
  const Bytes& out = archived.result;
  // The archived output repeats the plain output after its 10-byte header and appends a v2.4 PRIV
  // frame last. Bytes 6 to 9 hold the new size, the total minus 10, as syncsafe.
  ASSERT_GE(out.size(), plain.result.size());
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + static_cast<std::ptrdiff_t>(plain.result.size())),
            Bytes(plain.result.begin() + 10, plain.result.end()));
  EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(priv.size()), out.end()), priv);
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), syncsafe(static_cast<std::uint32_t>(out.size() - 10)));
  // The target describes the tag with its archive frame.
  const std::string target = text(report.get("target"));
  EXPECT_NE(target, "null");
  // The target differs from the plain run's, so the archive frame is part of the described target.
  EXPECT_NE(target, text(plain_report.get("target")));
}

TEST(LegacyReviewEntry, ArchiveDecisionWaitsForAReadyConversion) {
  // An encrypted frame needs an archive or discard decision, so nothing is archived and nothing is written.
  const Bytes issue = tag(3, 0x80, concat({v23_frame("TIT2", latin1_text("Song")), v23_frame("TALB", hex("01 02"), 0, 0x40)}));
  const Answer answer = review(issue, R"({"version":4,"normalize":true,"archiveSource":true})");
  const json::Object report = report_of(answer);
  EXPECT_EQ(text(report.get("ready")), "false") << answer.report;
  // Both structural decisions are made, yet ready stays false while the frame issue is open.
  EXPECT_EQ(text(report.get("structuralUnresolved")), "0");
  EXPECT_EQ(text(report.get("sourceArchived")), "false");
  EXPECT_TRUE(answer.result.empty());
  const json::Array& issues = report.get("issues").as_array();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(text(issues[0].as_object().get("sourceFrame")), R"("TALB")");
  EXPECT_EQ(text(issues[0].as_object().get("normalization")),
            R"(["Frame 1 is compressed/encrypted; archive or discard is required"])");
  // Before a resolution the issue has no note key.
  EXPECT_FALSE(issues[0].as_object().contains("note"));

  // Archiving the frame: its change entry carries the legacy note in place, then the source frame and notes.
  const Answer resolved =
      review(issue, R"({"version":4,"normalize":true,"archiveSource":false,"resolutions":{"1":"archive"}})");
  // The resolutions map keys the frame by its index as a string, "1".
  const json::Object resolved_report = report_of(resolved);
  ASSERT_EQ(text(resolved_report.get("ready")), "true") << resolved.report;
  const json::Object& change = resolved_report.get("changes").as_array()[1].as_object();
  EXPECT_EQ(text(change.get("note")),
            R"("Normalized frame archived privately; exact input bytes require the complete source archive")");
  // The legacy note sits after action, and sourceFrame and normalization come last.
  EXPECT_EQ(keys(change), R"(["index","frame","output","action","note","text","reviewLimited","bytes",)"
                          R"("sourceFrame","normalization"])");
}

// 512 TXX frames, then 88 WXX frames. Page 1 starts at index 512, so its ids begin with WXX and
// number 600 minus 512, which is 88.
TEST(LegacyReviewEntry, ApplyListsTheSourceIdentifiersOfItsPage) {
  Bytes body;
  for (int i = 0; i < 600; ++i) {
    const Bytes frame = v22_frame(i < 512 ? "TXX" : "WXX", concat({Bytes{0}, bytes_of("n" + std::to_string(i)), Bytes{0},
                                                                   bytes_of("v")}));
    body.insert(body.end(), frame.begin(), frame.end());
  }
  const json::Object report = report_of(review(tag(2, 0, body), R"({"version":4,"page":1})"));
  const json::Array& ids = report.get("sourceFrameIds").as_array();
  ASSERT_EQ(ids.size(), 88u) << text(report.get("issues"));
  EXPECT_EQ(text(ids[0]), R"("WXX")");
  const json::Object& first_change = report.get("changes").as_array()[0].as_object();
  EXPECT_EQ(text(first_change.get("index")), "512");
  EXPECT_EQ(text(first_change.get("sourceFrame")), R"("WXX")");
}

// The 9 MiB frame in the converted tag plus its copy inside the source archive would pass 16 MiB,
// while the converted tag alone fits.
TEST(LegacyReviewEntry, SourceArchiveMustFitThe16MiBBound) {
  const Bytes big = v23_frame("PRIV", concat({bytes_of("com.example"), Bytes{0}, Bytes(9 << 20, 0x55)}));
  const Bytes source = tag(3, 0x20, big);
  const Answer refused = review(source, R"({"version":4,"normalize":true,"archiveSource":true})");
  // The refusal is a bare ok/error report with no other keys.
  EXPECT_EQ(refused.report, R"({"ok":false,"error":"Original-tag archive would exceed the 16 MiB target bound; )"
                            R"(explicitly omit the archive or reduce other output"})");
  EXPECT_TRUE(refused.result.empty());
  const Answer omitted = review(source, R"({"version":4,"normalize":true,"archiveSource":false})");
  EXPECT_EQ(text(report_of(omitted).get("ready")), "true");
  EXPECT_FALSE(omitted.result.empty());
}

struct ErrorRow {
  const char* name;
  Bytes tag;
  const char* plan;
  const char* message;
};

// The rows pin the order. A plan that is not an object is refused before the tag is read. Tag
// errors come before plan-member errors. Member errors appear only after the tag parses.
TEST(LegacyReviewEntry, RefusesBadPlansAfterTheTagParses) {
  const ErrorRow rows[] = {
      {"normalize string", kV22Tag, R"({"version":4,"normalize":"yes"})", "Normalize must be a boolean"},
      {"archiveSource number", kV22Tag, R"({"version":4,"normalize":true,"archiveSource":1})",
       "ArchiveSource must be a boolean"},
      {"extra key", kV22Tag, R"({"version":4,"normalize":true,"archiveSource":true,"extra":1})",
       "Unknown compatibility option"},
      {"array", kV22Tag, "[]", "Legacy plan must be an object"},
      {"array before tag", bytes_of("not a tag"), "[1]", "Legacy plan must be an object"},
      {"tag before plan members", bytes_of("not a tag"), R"({"normalize":"yes"})",
       "Legacy review requires a leading ID3 tag"},
      {"tag without plan", tag(3, 0x80, v23_frame("TIT2", hex("00 FF E0"))), nullptr,
       "Unescaped synchronization in flagged ID3 data"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer answer = review(row.tag, row.plan);
    EXPECT_EQ(answer.calls, 1);
    // error_report builds the expected JSON, so the text must match exactly.
    EXPECT_EQ(answer.report, text(json::Value(error_report(row.message))));
    EXPECT_TRUE(answer.result.empty());
  }
}

TEST(LegacyReviewEntry, SpansAndLimits) {
  const std::string span = R"({"ok":false,"error":"Invalid legacy review span"})";
  // 16777237 is 16 MiB plus 21. One byte less, 16777236, passes the span check and reaches the ID3
  // check below.
  Bytes big_tag(16777237, 0);
  const std::string big_plan = "[]" + std::string(33554431, ' ');  // 32 MiB + 1

  Answer answer;
  legacy_review(big_tag.data(), big_tag.size(), nullptr, 0, test::capture_answer, &answer);
  EXPECT_EQ(answer.report, span);
  answer = {};
  legacy_review(big_tag.data(), big_tag.size() - 1, nullptr, 0, test::capture_answer, &answer);
  // The zero-filled span passes the size limit and then fails as a missing ID3 tag.
  EXPECT_EQ(answer.report, R"({"ok":false,"error":"Legacy review requires a leading ID3 tag"})");

  const auto* plan = reinterpret_cast<const std::uint8_t*>(big_plan.data());
  answer = {};
  legacy_review(kV22Tag.data(), kV22Tag.size(), plan, big_plan.size(), test::capture_answer, &answer);
  EXPECT_EQ(answer.report, span);
  answer = {};
  legacy_review(kV22Tag.data(), kV22Tag.size(), plan, big_plan.size() - 1, test::capture_answer, &answer);
  // At exactly 32 MiB the plan is read as an array and refused as not an object.
  EXPECT_EQ(answer.report, R"({"ok":false,"error":"Legacy plan must be an object"})");

  answer = {};
  // A null tag pointer is refused even with length 0. Likewise, a null plan with a nonzero length
  // is refused below.
  legacy_review(nullptr, 0, nullptr, 0, test::capture_answer, &answer);
  EXPECT_EQ(answer.report, span);
  answer = {};
  legacy_review(kV22Tag.data(), kV22Tag.size(), nullptr, 5, test::capture_answer, &answer);
  EXPECT_EQ(answer.report, span);

  // A present empty plan is decoded, and fails as empty input.
  answer = {};
  legacy_review(kV22Tag.data(), kV22Tag.size(), plan, 0, test::capture_answer, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_NE(answer.report.find("line 1 column 0"), std::string::npos) << answer.report;

  // No callback: nothing happens, whatever the spans.
  legacy_review(nullptr, 7, nullptr, 5, nullptr, &answer);
  legacy_review(kV22Tag.data(), kV22Tag.size(), nullptr, 0, nullptr, &answer);
  // calls is still 1 from the empty-plan call, so neither call without a callback touched the
  // context.
  EXPECT_EQ(answer.calls, 1);
}

TEST(LegacyReviewEntry, InternalFailureAnswersOnceWithTheFixedSentence) {
  // Arms a one-shot failure inside the next review. The answer carries only the fixed sentence and
  // no output bytes.
  testing::force_internal_failure_once();
  const Answer answer = review(kV22Tag, R"({"version":4,"normalize":true,"archiveSource":true})");
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.report, R"({"ok":false,"error":"Legacy review failed"})");
  EXPECT_TRUE(answer.result.empty());
}

}  // namespace
}  // namespace tesk::legacy
