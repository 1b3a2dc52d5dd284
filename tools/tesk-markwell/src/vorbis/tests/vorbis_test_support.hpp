#pragma once
// Real FLAC and Ogg files made with the installed encoders, and the dispatcher run over them.

#include <filesystem>
#include <string>

#include "file_stream.hpp"
#include "lib/json.hpp"
#include "structured/structured.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::vorbis::testing {

namespace fs = std::filesystem;

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The dispatcher's answer for a file, with a plan or without (an inspection opens the file read-only).
inline std::string dispatch(const fs::path& path, const std::string* plan = nullptr) {
  test::FileStream file(path, plan != nullptr ? test::FileStream::Access::ReadWrite : test::FileStream::Access::ReadOnly);
  test::Answer answer;
  media_adapter_run(&test::FileStream::callback, file.context(),
                    plan != nullptr ? reinterpret_cast<const std::uint8_t*>(plan->data()) : nullptr,
                    plan != nullptr ? plan->size() : 0, &test::capture_answer, &answer);
  return answer.report;
}
inline std::string edit(const fs::path& path, const std::string& plan) { return dispatch(path, &plan); }

inline json::Object parse_report(const std::string& text) {
  auto value = structured_decode(text, 1ull << 26);
  if (!value || !value->is_object()) return {};
  return value->as_object();
}

inline std::string error_of(const std::string& report) {
  const json::Object object = parse_report(report);
  const json::Value& error = object.get("error");
  return error.is_string() ? error.as_string() : std::string();
}

// A second of a tone as FLAC (ffmpeg), then metaflac's options (may be empty).
inline ::testing::AssertionResult make_flac(const fs::path& out, const std::string& metaflac = "",
                                            const std::string& ffmpeg_extra = "") {
  auto made = test::command_succeeded("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=1 " +
                                      ffmpeg_extra + " -c:a flac " + quoted(out));
  if (!made || metaflac.empty()) return made;
  return test::command_succeeded("metaflac " + metaflac + " " + quoted(out));
}

// The FLAC's comments as metaflac exports them, one NAME=value a line.
inline std::string flac_tags(const fs::path& path) {
  return test::run_output("metaflac --export-tags-to=- " + quoted(path));
}

inline std::string audio_hash(const fs::path& path) {
  return test::run_output("ffmpeg -nostdin -loglevel error -i " + quoted(path) + " -map 0:a -c:a copy -f hash -");
}
inline std::string decoded_md5(const fs::path& path) {
  return test::run_output("ffmpeg -nostdin -loglevel error -i " + quoted(path) + " -map 0:a -f md5 -");
}

inline bool same_bytes(const fs::path& a, const fs::path& b) { return test::read_file(a) == test::read_file(b); }

}  // namespace tesk::vorbis::testing
