// The dispatcher's limits, recognition and routing over a scripted stream; every answer is checked to arrive
// exactly once, as compact JSON, without result bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "audio_fixtures.hpp"
#include "ape/ape.hpp"
#include "asf/asf.hpp"
#include "caf/caf.hpp"
#include "dff/dff.hpp"
#include "dsf/dsf.hpp"
#include "fake_stream.hpp"
#include "lib/entry.hpp"
#include "lib/json.hpp"
#include "media/media.hpp"
#include "structured/structured.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::media {
namespace {

using test::Bytes;
using test::FakeStream;

// What the result callback was given. result_null starts false and result_len starts at 1, so a
// missing call or a call that passes result bytes fails the checks in run.
struct Answer {
  int calls = 0;
  std::string report;
  bool result_null = false;
  std::uint64_t result_len = 1;
};

// Has the ResultCallback shape: counts the call and copies the report bytes into a string, because
// the buffers are only read during the call.
void keep(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result, std::uint64_t result_len,
          void* ctx) {
  auto* answer = static_cast<Answer*>(ctx);
  ++answer->calls;
  answer->report.assign(reinterpret_cast<const char*>(report), report_len);
  answer->result_null = result == nullptr;
  answer->result_len = result_len;
}

// Runs the entry and checks the answer's form; returns the report text.
std::string run(FakeStream& fake, const std::uint8_t* plan, std::uint64_t plan_len) {
  // Each run gets a fresh Answer, so the call count covers this run alone.
  Answer answer;
  media_adapter_run(FakeStream::callback, fake.context(), plan, plan_len, keep, &answer);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.result_null);
  EXPECT_EQ(answer.result_len, 0u);
  // The report must parse as an object and print back identically through json::to_text, which
  // shows it was already compact.
  const auto parsed = json::read(answer.report);
  EXPECT_TRUE(parsed.ok() && parsed->is_object()) << answer.report;
  if (parsed.ok()) {
    EXPECT_EQ(json::to_text(*parsed), answer.report) << "not compact";
  }
  return answer.report;
}

std::string run(FakeStream& fake, std::string_view plan) {
  // The view's pointer is passed even for an empty plan, which the dispatcher treats as a plan
  // being present.
  return run(fake, reinterpret_cast<const std::uint8_t*>(plan.data()), plan.size());
}

// A null pointer with length 0 is the only way to ask for an inspection.
std::string inspect(FakeStream& fake) { return run(fake, nullptr, 0); }

// The compact failure form the dispatcher gives. The message is inserted without escaping, so only
// messages without quotes or backslashes can be compared this way.
std::string error(std::string_view message) { return R"({"ok":false,"error":")" + std::string(message) + "\"}"; }

// The TAK route: the APE editor under the format name "Tak", then the TAK summary.
Result<json::Object> tak_edit(stream::CallerStream& stream, const json::Value* plan) {
  // Mirrors the dispatcher's Tak route: the APE editor under the name "Tak", then the TAK summary
  // on its report.
  auto report = ape::ape_container_edit(stream, "Tak", plan);
  if (!report) return report;
  return ape::tak_read_and_summary(stream, std::move(report).value());
}

// The answer an editor gives when called directly over the same bytes and plan: a route reaches its editor when the
// dispatcher answers the same.
std::string editor_answer(const std::string& container, const Bytes& bytes, const char* plan_text) {
  using Editor = Result<json::Object> (*)(stream::CallerStream&, const json::Value*);
  // The keys are the container names the magic fixtures use; a name not listed gives a failure
  // text that no dispatcher answer matches.
  const std::map<std::string, Editor> editors = {{"ASF", asf::asf_container_edit},
                                                 {"CAF", caf::caf_container_edit},
                                                 {"DSDIFF", dff::dff_container_edit},
                                                 {"DSF", dsf::dsf_container_edit},
                                                 {"TAK", tak_edit}};
  const auto editor = editors.find(container);
  if (editor == editors.end()) return error("no editor for " + container);
  // A separate stream over the same bytes, writable only when a plan is given, as the dispatcher
  // makes it, so both answers start from identical input.
  FakeStream fake(bytes);
  stream::CallerStream caller(FakeStream::callback, fake.context(), plan_text != nullptr);
  std::optional<json::Value> plan;
  // The plan is read as JSON here; the route tests only pass plans that are also valid JSON.
  if (plan_text) plan = json::read(plan_text).value();
  auto report = editor->second(caller, plan ? &*plan : nullptr);
  return report ? json::to_text(json::Value(std::move(report).value())) : error(report.error());
}

// The magic followed by zeros up to 64 bytes, so the dispatcher's 16-byte head read succeeds.
Bytes with_magic(std::string_view magic) {
  Bytes out = test::bytes_of(magic);
  out.resize(64, 0);
  return out;
}

// Sentences produced by the editors, not by the dispatcher.
constexpr const char* kNoMultipleValues = "Multiple-value editing unavailable for this container";
constexpr const char* kUnrecognized = "Unrecognized audio file type";

// With a null stream callback or a null result callback, the entry returns before doing anything:
// no answer and no stream call. This holds even for a span (null with length 5) that would
// otherwise be refused.
TEST(media_dispatch, NullCallbacksMakeNoCallAtAll) {
  FakeStream fake(test::wav_head_bytes());
  Answer answer;
  const std::uint8_t plan[2] = {'{', '}'};
  media_adapter_run(nullptr, fake.context(), plan, 2, keep, &answer);
  media_adapter_run(nullptr, fake.context(), nullptr, 5, keep, &answer);
  EXPECT_EQ(answer.calls, 0);
  media_adapter_run(FakeStream::callback, fake.context(), plan, 2, nullptr, &answer);
  media_adapter_run(FakeStream::callback, fake.context(), nullptr, 0, nullptr, &answer);
  EXPECT_TRUE(fake.calls().empty());
}

TEST(media_dispatch, PlanSpanLimits) {
  // 32 MiB exactly passes the span check and is decoded: an array padded with spaces.
  std::string largest(kMediaPlanCap, ' ');
  // Exactly kMediaPlanCap bytes, "[]" padded with spaces, passes the span check and decodes to an
  // array. The probed WAV route then rejects it as not an object.
  largest[0] = '[';
  largest[1] = ']';
  FakeStream accepted(test::wav_head_bytes());
  EXPECT_EQ(run(accepted, largest), error(kEditsMustBeObject));

  // One byte over the cap is refused before any stream call, since the span check is the first
  // step.
  largest.push_back(' ');
  FakeStream over(test::wav_head_bytes());
  EXPECT_EQ(run(over, largest), error(kInvalidEditSpan));
  EXPECT_TRUE(over.calls().empty());

  FakeStream missing(test::wav_head_bytes());
  // A null pointer with a nonzero length is an invalid span, also refused before the stream is
  // touched.
  EXPECT_EQ(run(missing, nullptr, 5), error(kInvalidEditSpan));
  EXPECT_TRUE(missing.calls().empty());

  // A plan pointer with length 0 is a plan: it fails in decoding, once the file is known.
  FakeStream empty(test::wav_head_bytes());
  // A non-null pointer with length 0 counts as a present plan; its empty text fails in decoding,
  // and the test takes the expected sentence from the decoder itself.
  const std::uint8_t nothing = 0;
  EXPECT_EQ(run(empty, &nothing, 0), error(structured_decode("", kMediaPlanCap).error()));
}

TEST(media_dispatch, StreamSizeLimitIsFourGibibytes) {
  auto sparse_tak = [](std::uint64_t length) {
    FakeStream fake = FakeStream::sparse(length);
    fake.patch(0, with_magic("tBaK"));
    return fake;
  };
  // At exactly 4 GiB the size check passes and the TAK editor runs, then fails because the zeros
  // hold no stream structure.
  FakeStream largest = sparse_tak(kLargestAudioStream);
  EXPECT_EQ(run(largest, nullptr, 0), error("Missing TAK stream metadata/audio"));
  FakeStream over = sparse_tak(kLargestAudioStream + 1);
  // One byte more stops after the size query alone.
  EXPECT_EQ(run(over, nullptr, 0), error(kStreamTooLarge));
  EXPECT_EQ(over.shown(), std::vector<std::string>{"size"});
}

TEST(media_dispatch, StreamFailuresOfTheSizeQueryAndBothSeeksStopTheCallButAFailedHeadReadDoesNot) {
  // Calls in order: size, seek to 0, 16-byte read, seek to 0.
  const struct {
    // Call index 0 is the size query, 1 the first seek, 2 the 16-byte read and 3 the second seek.
    const char* name;
    std::size_t failing_call;
    const char* report;
  } cases[] = {
      {"size query", 0, "Caller stream operation failed or was cancelled"},
      {"first seek", 1, "Caller stream operation failed or was cancelled"},
      {"16-byte read: no magic, identification reads again", 2, kUnrecognized},
      {"second seek", 3, "Caller stream operation failed or was cancelled"},
  };
  for (const auto& c : cases) {
    FakeStream fake(with_magic("caff"));
    fake.script = [&c](const test::Call&, std::size_t index) -> std::optional<std::int64_t> {
      // Returning -1 makes that one call fail; every other call runs normally.
      if (index == c.failing_call) return -1;
      return std::nullopt;
    };
    EXPECT_EQ(inspect(fake), error(c.report)) << c.name;
    // Only a failed head read lets the call go on to identification, which makes further stream
    // calls. Identification then finds no type in the "caff" bytes, so the answer is Unrecognized.
    EXPECT_EQ(fake.calls().size() > c.failing_call + 1, c.failing_call == 2) << c.name;
  }
}

TEST(media_dispatch, RecognitionCostsOneSizeQueryTwoSeeksAndOneSixteenByteRead) {
  FakeStream fake(with_magic("tBaK"));
  EXPECT_EQ(inspect(fake), error("Missing TAK stream metadata/audio"));
  const std::vector<std::string> shown = fake.shown();
  // Only the first four calls are checked; what the TAK editor reads afterwards is not fixed here.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 4),
            (std::vector<std::string>{"size", "seek 0 0", "read 16", "seek 0 0"}));
}

TEST(media_dispatch, ContainerMagicsReachTheirEditor) {
  for (const auto& fixture : test::container_magic_fixtures()) {
    FakeStream inspected(fixture.bytes);
    // A route is taken to reach its editor when the dispatcher answers exactly what that editor
    // answers directly, both with and without a plan.
    EXPECT_EQ(inspect(inspected), editor_answer(fixture.container, fixture.bytes, nullptr)) << fixture.container;
    FakeStream edited(fixture.bytes);
    EXPECT_EQ(run(edited, R"({"title":"x"})"), editor_answer(fixture.container, fixture.bytes, R"({"title":"x"})"))
        << fixture.container;
    // The plan is decoded before the editor is called.
    FakeStream broken(fixture.bytes);
    // A malformed plan fails with the decoder's sentence, because route_by_magic decodes before
    // calling any editor.
    EXPECT_EQ(run(broken, "{"), error(structured_decode("{", kMediaPlanCap).error())) << fixture.container;
  }
}

TEST(media_dispatch, ShortStreamsAndOtherFrm8FilesGoToIdentification) {
  // Starts like DSDIFF but carries "DST " at offset 12 where "DSD " is required, so no magic
  // matches.
  const Bytes frm8_dst = [] {
    Bytes out = test::bytes_of("FRM8");
    out.resize(12, 0);
    const Bytes dst = test::bytes_of("DST ");
    out.insert(out.end(), dst.begin(), dst.end());
    out.resize(64, 0);
    return out;
  }();
  // A 10-byte stream and an empty stream fail the head read; all three go to identification and
  // are unrecognized.
  for (const Bytes& bytes : {test::bytes_of("0123456789"), frm8_dst, Bytes{}}) {
    FakeStream fake(bytes);
    EXPECT_EQ(inspect(fake), error(kUnrecognized));
    // The plan of a file no editor takes is never decoded.
    FakeStream planned(bytes);
    // "not a plan" would fail to decode, yet the answer is still Unrecognized, since decoding only
    // happens once a route is chosen.
    EXPECT_EQ(run(planned, "not a plan"), error(kUnrecognized));
  }
}

TEST(media_dispatch, PlansOfProbedFilesAreCheckedForTheirKeysFirst) {
  const struct {
    const char* name;
    const char* plan;
    std::string report;
  } cases[] = {
      {"a key outside the accepted set", R"({"title":"x","rating":"5"})", error(kUnknownField)},
      {"the key test runs before the value checks", R"({"title":5,"rating":"5"})", error(kUnknownField)},
      {"an array", "[]", error(kEditsMustBeObject)},
      {"a string", R"("title")", error(kEditsMustBeObject)},
      {"accepted keys reach the editor", R"({"title":"x","__values":{"title":["a"]},"__custom":{},"__artwork":[]})",
       error(kNoMultipleValues)},
      {"not UTF-8", "\xFF", error(structured_decode("\xFF", kMediaPlanCap).error())},
  };
  for (const auto& c : cases) {
    FakeStream fake(test::wav_head_bytes());
    // These WAV cases go through probed_plan: a non-object fails first, then any unlisted key,
    // before any value is checked. So a numeric title next to an unknown key still reports the
    // key.
    EXPECT_EQ(run(fake, c.plan), c.report) << c.name;
    // Each case is also checked for stream calls of the listed kinds; none may occur on these
    // failing paths.
    for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4 && call.op != 5) << c.name;
  }
}

TEST(media_dispatch, VorbisFilesReadTheirCommentBlockBeforeThePlanIsDecoded) {
  // "fLaC" and zeros: a STREAMINFO block of length 0, which the strict read refuses.
  FakeStream fake(with_magic("fLaC"));
  // The strict FLAC block read fails before the broken plan "{" would be decoded, so the FLAC
  // error wins over the decoding error.
  EXPECT_EQ(run(fake, "{"), error("Malformed FLAC metadata block chain"));
  for (const auto& call : fake.calls()) EXPECT_TRUE(call.op != 1 && call.op != 4 && call.op != 5);
}

TEST(media_dispatch, IdentifiedTypesReachTheirEditor) {
  // Each of these magics is found by file type identification rather than by container magic, and
  // is answered by the APE editor with the identified format name.
  for (const auto& [magic, format] : std::vector<std::pair<std::string, std::string>>{
           {"MAC ", "Ape"}, {"MPCK", "Mpc"}, {"wvpk", "WavPack"}}) {
    FakeStream fake(with_magic(magic));
    const std::string report = inspect(fake);
    EXPECT_NE(report.find(R"("format":")" + format + R"(","tagType":"Ape")"), std::string::npos) << report;
  }
  // The MP4 editor walks the boxes: this ftyp box claims more bytes than the file holds.
  FakeStream mp4(test::bytes_of(std::string_view("\0\0\0\x20" "ftypM4A \0\0\0\0", 16)));
  // The box header claims 0x20 = 32 bytes, but the stream holds only 16.
  EXPECT_EQ(inspect(mp4), error("MP4 box extends outside its parent"));
  FakeStream flac(with_magic("fLaC"));
  EXPECT_EQ(inspect(flac), error("Malformed FLAC metadata block chain"));
  FakeStream wav(test::wav_head_bytes());
  const std::string report = inspect(wav);
  // A bare WAV head has no tags, so the generic report shows empty fields and Id3v2 as its tag
  // type.
  EXPECT_NE(report.find(R"("ok":true,"fields":{},)"), std::string::npos) << report;
  EXPECT_NE(report.find(R"("format":"Wav","tagType":"Id3v2")"), std::string::npos) << report;
}

TEST(media_dispatch, AnInternalFailureGivesTheFixedSentence) {
  FakeStream fake(test::wav_head_bytes());
  // The next internal failure is turned by the entry frame into its fixed sentence instead of any
  // other answer.
  testing::force_internal_failure_once();
  EXPECT_EQ(inspect(fake), error(kAdapterFailed));
}

}  // namespace
}  // namespace tesk::media
