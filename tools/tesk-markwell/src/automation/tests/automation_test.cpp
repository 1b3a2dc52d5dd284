/*
 * Drives run_automation_command through temporary files used as its three standard streams and
 * compares exit code, handled flag and the exact bytes written to each stream. Capabilities are
 * checked for both tool identities and in the GCF form, and malformed command lines are checked
 * for the one-line JSON error report on the error stream with nothing on the output stream. Other
 * tests cover words the front must leave to the caller, encode/decode/stats round trips through a
 * file and through standard input, the rule that a size tie in stats selects JSON, and the exact
 * 64 MiB input boundary.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "automation/automation.hpp"
#include "support.hpp"

namespace tesk {
namespace {

// One run of the front with its own standard streams.
struct Ran {
  // Stays false when the front declines the command line, so the calling program would go on with
  // its own commands.
  bool handled = false;
  int code = -1;
  std::string out;
  std::string err;
};

// The input is written into the temporary input file and rewound so the front reads it from the
// first byte; the output and error contents are captured before all three files are closed.
Ran run(const std::vector<std::string>& args, std::string_view input = {}, std::string_view tool = "TeskMarkwell",
        std::string_view version = "0.20.0") {
  ConsoleStreams streams{std::tmpfile(), std::tmpfile(), std::tmpfile()};
  if (!input.empty()) std::fwrite(input.data(), 1, input.size(), streams.in);
  std::rewind(streams.in);
  const AutomationOutcome outcome = run_automation_command(args, tool, version, streams);
  Ran result{outcome.handled, outcome.exit_code, test::stream_contents(streams.out), test::stream_contents(streams.err)};
  std::fclose(streams.in);
  std::fclose(streams.out);
  std::fclose(streams.err);
  return result;
}

std::string error_report(std::string_view message) {
  // The message is inserted as is, so this helper only fits messages that need no JSON escaping,
  // as every message used here does.
  return R"({"schemaVersion":1,"status":"error","message":")" + std::string(message) + "\"}\n";
}

// One usage sentence serves every malformed data command line: missing, unknown or non-text
// subcommand words and wrong argument counts.
const std::string kUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";

TEST(Automation, CapabilitiesOfBothTools) {
  // The tesk_markwell form is checked whole on the built program; here the other tool's list and the options.
  const Ran markwell = run({"capabilities"});
  EXPECT_TRUE(markwell.handled);
  EXPECT_EQ(markwell.code, 0);
  EXPECT_NE(markwell.out.find(R"("version":"0.20.0")"), std::string::npos);
  EXPECT_NE(markwell.out.find(R"("inspect","compatibility","id3v1","legacy"])"), std::string::npos);

  const Ran indexer = run({"capabilities"}, {}, "tesk-indexer", "0.1.0");
  EXPECT_EQ(indexer.out,
            R"({"schemaVersion":1,"tool":"tesk-indexer","version":"0.1.0","formats":["json","gcf","auto"],)"
            R"("commands":["capabilities","data encode","data decode","data stats","build","watch","search",)"
            R"("bench"],"maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})"
            "\n");

  const Ran gcf = run({"capabilities", "--format", "gcf"});
  EXPECT_EQ(gcf.code, 0);
  // The first 40 bytes are "GCF profile=generic\n" (20), "schemaVersion=1\n" (16) and "tool" (4),
  // so the header and the first two members are pinned.
  EXPECT_EQ(gcf.out.substr(0, 40), "GCF profile=generic\nschemaVersion=1\ntool");
  // The GCF form must not end in an empty line, that is, in two line feeds.
  EXPECT_NE(gcf.out.substr(gcf.out.size() - 2), "\n\n");
}

TEST(Automation, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"capabilities", "x"}, "capabilities accepts only --format"},
      {{"capabilities", "--format", "json", "--format", "gcf"}, "capabilities accepts only --format"},
      {{"capabilities", "--format"}, "--format requires json, gcf or auto"},
      {{"capabilities", "--format", "JSON"}, "--format requires json, gcf or auto"},
      {{"data"}, kUsage},
      {{"data", "\xff"}, kUsage},
      {{"data", "encode"}, kUsage},
      {{"data", "encode", "a", "b"}, kUsage},
      {{"data", "convert", "a"}, kUsage},
      // The option straight after "data" is taken as the subcommand word.
      {{"data", "--format", "gcf", "encode", "f"}, kUsage},
      // The format option is checked before the argument count.
      {{"data", "encode", "a", "b", "--format", "x"}, "--format requires json, gcf or auto"},
      {{"data", "decode", "/nonexistent/f.json"}, "/nonexistent/f.json: No such file or directory"},
      {{"data", "decode", "/"}, "/: Is a directory"},
  };
  for (const Case& c : cases) {
    const Ran r = run(c.args);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The argument count is printed with a failure to tell apart which case broke.
    EXPECT_EQ(r.err, error_report(c.message)) << c.args.size();
  }
}

// Exact-case matching is required: "Data", a longer word such as "capabilitiesx", an invalid byte,
// an empty line and a leading option all come back unhandled with nothing written.
TEST(Automation, OtherWordsAreNotHandled) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"Data", "encode", "-"}, {"capabilitiesx"}, {"inspect", "a.mp3"}, {"\xff"}, {"--format", "json"}}) {
    const Ran r = run(args);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST(Automation, DataCommands) {
  test::TempDir dir;
  test::write_file(dir / "f.json", R"({"title":"Song","tags":["a","b"]})");
  const Ran encoded = run({"data", "encode", (dir / "f.json").string()});
  EXPECT_EQ(encoded.code, 0);
  EXPECT_EQ(encoded.out, "GCF profile=generic\ntitle=Song\ntags[2]: a,b\n");

  // The GCF text from the encode step is fed back on standard input, and decode returns compact
  // JSON followed by one line feed.
  const Ran decoded = run({"data", "decode", "-"}, encoded.out);
  EXPECT_EQ(decoded.code, 0);
  EXPECT_EQ(decoded.out, "{\"title\":\"Song\",\"tags\":[\"a\",\"b\"]}\n");

  const Ran as_json = run({"data", "encode", "-", "--format", "json"}, encoded.out);
  EXPECT_EQ(as_json.out, decoded.out);
  // With auto, four objects sharing the keys name and n come out as a GCF table of four rows; the
  // option may also stand before the file name.
  const Ran automatic = run({"data", "decode", "--format", "auto", "-"},
                            R"([{"name":"a","n":1},{"name":"b","n":2},{"name":"c","n":3},{"name":"d","n":4}])");
  EXPECT_EQ(automatic.out, "GCF profile=generic\n## [4]{name,n}\na|1\nb|2\nc|3\nd|4\n");

  const Ran stats = run({"data", "stats", "-"}, R"([{"a":1,"b":2},{"a":3,"b":4}])");
  // The input is 29 bytes: each object {"a":1,"b":2} is 13, plus one comma and two brackets; GCF
  // needs 40, so JSON is selected.
  EXPECT_EQ(stats.out, "{\"schemaVersion\":1,\"jsonBytes\":29,\"gcfBytes\":40,\"selected\":\"json\"}\n");

  const Ran bad = run({"data", "decode", "-"}, "{\"a\":");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, error_report("EOF while parsing a value at line 1 column 5"));

  // A value written 1.0 cannot come back byte for byte from GCF, so stats refuses the input rather
  // than report sizes.
  const Ran not_exact = run({"data", "stats", "-"}, R"({"x":1.0})");
  EXPECT_EQ(not_exact.err, error_report("GCF output cannot round-trip exactly"));
  const Ran snapshot = run({"data", "decode", "-"}, "GCF profile=graph\n");
  EXPECT_EQ(snapshot.err, error_report("Expected a complete generic GCF snapshot"));
}

// Seven integer members save 14 bytes and the null member 5, exactly matching the 19-byte header,
// so both sizes come out equal.
TEST(Automation, StatsTieSelectsJson) {
  // The header costs GCF 19 bytes; each integer member saves it 2 and a null member 5.
  std::string json = "{";
  for (int i = 0; i < 7; ++i) json += "\"k" + std::to_string(i) + "\":1,";
  json += "\"z\":null}";
  const Ran stats = run({"data", "stats", "-"}, json);
  ASSERT_EQ(stats.code, 0) << stats.err;
  const auto json_bytes = stats.out.find("\"jsonBytes\":");
  const auto gcf_bytes = stats.out.find(",\"gcfBytes\":");
  ASSERT_NE(json_bytes, std::string::npos);
  // Both markers, "jsonBytes": and ,"gcfBytes":, are 12 bytes long, so the two substrings are the
  // bare numbers.
  EXPECT_EQ(stats.out.substr(json_bytes + 12, gcf_bytes - json_bytes - 12),
            stats.out.substr(gcf_bytes + 12, stats.out.find(",\"selected") - gcf_bytes - 12));
  EXPECT_NE(stats.out.find("\"selected\":\"json\""), std::string::npos);
}

TEST(Automation, InputCap) {
  // Exactly kDataInputCap bytes of spaces with a leading 1 still parse as the number 1; one byte
  // more must fail before any output is written.
  std::string input(67108864, ' ');
  input.front() = '1';
  const Ran exact = run({"data", "decode", "-"}, input);
  EXPECT_EQ(exact.code, 0);
  EXPECT_EQ(exact.out, "1\n");
  input.push_back(' ');
  const Ran over = run({"data", "decode", "-"}, input);
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, error_report("Structured input exceeds byte limit"));
}

}  // namespace
}  // namespace tesk
