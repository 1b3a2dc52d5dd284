/*
 * Implements the shared test helpers over POSIX calls: mkdtemp for temporary folders, std::system
 * and popen for commands, and binary streams for files. run and read_command decode a wait status
 * the same way, giving the exit code for a normal exit and -1 otherwise, and run_output,
 * run_captured and command_succeeded all go through read_command. have_tool gates the ffmpeg
 * helpers and, with TESK_REQUIRE_TOOLS=1, reports a gtest failure. capture_answer is a C-style
 * callback that copies an entry point's report and result into the Answer given as its context.
 */
#include "support.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tesk::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tesk-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the created
  // folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // istreambuf_iterator reads every byte, without skipping whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failed open and a short write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  // -1 when the shell could not be started; a child ended by a signal also maps to -1.
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A command's standard output; status gets its exit status as run() gives it.
std::string read_command(const std::string& command, int& status) {
  std::string out;
  // Stays -1 when popen fails or the command does not exit normally.
  status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int code = pclose(pipe);
  if (code != -1 && WIFEXITED(code)) status = WEXITSTATUS(code);
  return out;
}

}  // namespace

std::string run_output(const std::string& command) {
  int status;
  return read_command(command, status);
}

bool have_tool(const std::string& name) {
  // command -v is a shell builtin, so both builtins and programs on PATH count as present.
  if (run("command -v " + name + " >/dev/null 2>&1") == 0) return true;
  // A run that must exercise the real-file tests (TESK_REQUIRE_TOOLS=1) turns a missing tool into a failure that
  // names it; elsewhere the caller skips with its reason.
  const char* required = std::getenv("TESK_REQUIRE_TOOLS");
  if (required != nullptr && std::string_view(required) == "1") {
    ADD_FAILURE() << "required tool " << name << " is not on PATH (TESK_REQUIRE_TOOLS=1)";
  }
  return false;
}

std::string stream_contents(std::FILE* stream) {
  // Flushing first puts buffered writes into the file before it is rewound and read from its
  // start.
  std::fflush(stream);
  std::rewind(stream);
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) out.append(buffer, n);
  return out;
}

CommandResult run_captured(const std::string& command) {
  CommandResult result;
  // The parentheses make 2>&1 apply to the whole command, including pipelines and command lists.
  result.output = read_command("(" + command + ") 2>&1", result.status);
  return result;
}

::testing::AssertionResult command_succeeded(const std::string& command) {
  const CommandResult done = run_captured(command);
  if (done.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " exited with " << done.status << ": " << done.output;
}

::testing::AssertionResult mp3_made(const std::filesystem::path& out, const std::string& extra_args,
                                    double seconds) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=mono -t " +
                              std::to_string(seconds) + " -c:a libmp3lame -b:a 64k " + extra_args + " '" +
                              out.string() + "'";
  return command_succeeded(command);
}

bool make_mp3(const std::filesystem::path& out, const std::string& extra_args, double seconds) {
  // Short-circuit: without ffmpeg mp3_made never runs, so the only failure added is have_tool's.
  return have_tool("ffmpeg") && mp3_made(out, extra_args, seconds);
}

Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  // Characters other than hex digits are skipped, so any separators are allowed, and an unpaired
  // last digit is dropped, e.g. "49 44 3" gives 49 44.
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string to_hex(const Bytes& bytes) {
  // Uppercase pairs separated by spaces, e.g. bytes 0x49 and 0x0A give "49 0A", a form hex() reads
  // back.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void capture_answer(const std::uint8_t* report, std::uint64_t report_len, const std::uint8_t* result,
                    std::uint64_t result_len, void* ctx) {
  // ctx must point at an Answer; each call overwrites report and result and counts the call, so a
  // test can check the callback ran exactly once.
  auto* answer = static_cast<Answer*>(ctx);
  ++answer->calls;
  answer->report.assign(reinterpret_cast<const char*>(report), report_len);
  answer->result.assign(result, result + result_len);
}

}  // namespace tesk::test
