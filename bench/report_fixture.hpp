#pragma once
// Report-like structured values for the codec benchmarks: a collection of tag reports (basic fields, chapters, raw
// frames, custom fields with several values, a picture and warnings, with integers, fractional floats and long
// strings) whose compact JSON text is about a given size.

#include <cstdint>
#include <string>

#include "lib/json.hpp"

namespace bench {

using tesk::json::Array;
using tesk::json::Object;
using tesk::json::to_text;
using tesk::json::Value;

inline std::string pseudo_base64(std::size_t n, std::uint64_t& seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (char& c : s) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = kAlphabet[(seed >> 33) % 64];
  }
  return s;
}

// One tag report: basic fields, chapters, raw frames, custom fields with several values, a picture and
// warnings, with integers, fractional floats and long strings.
inline Value report(std::size_t index, std::uint64_t& seed) {
  Object fields;
  fields.append("title", Value("Track " + std::to_string(index) + " \u2013 \"Live\" at the Hall"));
  fields.append("artist", Value("The Ensemble"));
  fields.append("album", Value("Recordings, Volume " + std::to_string(index % 7)));
  fields.append("year", Value("20" + std::to_string(10 + index % 15)));
  fields.append("track", Value(std::to_string(index % 20 + 1) + "/20"));
  Array chapters;
  for (int c = 0; c < 12; ++c) {
    Object chapter;
    chapter.append("id", Value("ch" + std::to_string(c)));
    chapter.append("startMs", Value(c * 61234));
    chapter.append("endMs", Value(c * 61234 + 61233));
    chapter.append("title", Value("Movement " + std::to_string(c + 1)));
    chapter.append("gain", Value(-6.25 + c * 0.125 + 0.0625));
    chapters.emplace_back(std::move(chapter));
  }
  Array raw;
  for (int r = 0; r < 20; ++r) {
    Object frame;
    frame.append("id", Value(r % 2 ? "TXXX" : "COMM"));
    frame.append("size", Value(100 + r * 37));
    frame.append("value", Value("value text " + std::to_string(r) + " with a comma, a | bar and more words"));
    frame.append("readOnly", Value(r % 5 == 0));
    raw.emplace_back(std::move(frame));
  }
  Array custom;
  for (int u = 0; u < 6; ++u) {
    Object field;
    field.append("name", Value("CUSTOM_" + std::to_string(u)));
    field.append("values", Value(Array{Value("first"), Value("second value"), Value(0.5 + u)}));
    custom.emplace_back(std::move(field));
  }
  Object picture;
  picture.append("mime", Value("image/jpeg"));
  picture.append("type", Value(3));
  picture.append("description", Value(""));
  picture.append("data", Value(pseudo_base64(1500, seed)));
  picture.append("sourceIndex", Value(0));
  picture.append("readOnly", Value(false));
  Object out;
  out.append("ok", Value(true));
  out.append("audioOffset", Value(static_cast<std::uint64_t>(4096 + index * 13)));
  out.append("fields", Value(std::move(fields)));
  out.append("chapters", Value(std::move(chapters)));
  out.append("chaptersWritable", Value(true));
  out.append("raw", Value(std::move(raw)));
  out.append("custom", Value(std::move(custom)));
  out.append("artwork", Value(Array{Value(std::move(picture))}));
  out.append("warnings", Value(Array{Value("PRIV: unknown owner; preserved"), Value(nullptr)}));
  out.append("replayGain", Value(-7.0 + static_cast<double>(index % 100) / 64.0 + 1.0 / 128.0));
  return Value(std::move(out));
}

// A collection of reports under "reports" whose compact JSON text is just below the given size.
inline Value report_collection(std::size_t bytes) {
  std::uint64_t seed = 42;
  Array reports;
  std::size_t size = 64;
  for (std::size_t i = 0;; ++i) {
    Value next = report(i, seed);
    size += to_text(next).size() + 1;
    if (size > bytes) break;
    reports.push_back(std::move(next));
  }
  Object root;
  root.append("schemaVersion", Value(1));
  root.append("reports", Value(std::move(reports)));
  return Value(std::move(root));
}

}  // namespace bench
