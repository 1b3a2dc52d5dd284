#pragma once
// Helpers shared by the tests: temporary folders, files, external tools and capture of entry-point answers.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_markwell.h"

namespace tesk::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

// Runs a shell command; returns its exit status (-1 when it did not exit normally).
int run(const std::string& command);
// Runs a command and returns its standard output.
std::string run_output(const std::string& command);
// Whether a command is on PATH. With TESK_REQUIRE_TOOLS=1 in the environment a missing one also fails the running
// test, naming the tool.
bool have_tool(const std::string& name);

// Everything a stream holds from its start (it is flushed and rewound first), for example a std::tmpfile() handed
// to a command line as its standard output.
std::string stream_contents(std::FILE* stream);

// Makes a short MP3 (silence) with ffmpeg; extra_args go before the output name (for example metadata options).
// Returns false when ffmpeg is missing or fails.
bool make_mp3(const std::filesystem::path& out, const std::string& extra_args, double seconds = 0.2);

// A command's exit status (as run() gives it) and its standard output and error together.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_captured(const std::string& command);
// Success when the command exits with 0; otherwise a failure naming the command, its status and its output.
::testing::AssertionResult command_succeeded(const std::string& command);

// make_mp3 for tests that skip only when ffmpeg is missing: a failing ffmpeg is a failure carrying its own error.
::testing::AssertionResult mp3_made(const std::filesystem::path& out, const std::string& extra_args,
                                    double seconds = 0.2);

// "49 44 33" or "494433" to bytes.
Bytes hex(std::string_view text);
std::string to_hex(const Bytes& bytes);
Bytes bytes_of(std::string_view text);
std::string text_of(const Bytes& bytes);

// One answer of a ResultCallback entry point.
struct Answer {
  int calls = 0;
  std::string report;
  Bytes result;
};
void capture_answer(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
                    std::uint64_t result_len, void* ctx);

}  // namespace tesk::test
