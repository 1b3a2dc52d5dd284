#pragma once
// Calls of the three review entries with raw (pointer, length) pairs, so tests can pass null pointers and lengths
// that do not match, and the decoded report of an answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "support.hpp"
#include "tesk_markwell.h"

namespace tesk::reviews::testing {

struct Buf {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
};

// A byte to point at when a test needs a non-null pointer with length 0.
inline const std::uint8_t kSomeByte = 0x54;
inline constexpr Buf kAbsent{};
inline constexpr Buf kEmpty{&kSomeByte, 0};

inline Buf buf(const test::Bytes& bytes) { return {bytes.empty() ? &kSomeByte : bytes.data(), bytes.size()}; }
inline Buf buf(std::string_view text) {
  return {text.empty() ? &kSomeByte : reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline test::Answer compat(Buf tag, Buf plan) {
  test::Answer answer;
  compatibility_review(tag.data, tag.length, plan.data, plan.length, test::capture_answer, &answer);
  return answer;
}

inline test::Answer review(Buf tail, Buf plan) {
  test::Answer answer;
  id3v1_review(tail.data, tail.length, plan.data, plan.length, test::capture_answer, &answer);
  return answer;
}

inline test::Answer secondary(Buf lead, Buf tail, Buf plan) {
  test::Answer answer;
  secondary_tag_plan(lead.data, lead.length, tail.data, tail.length, plan.data, plan.length, test::capture_answer,
                     &answer);
  return answer;
}

inline json::Object report_of(const test::Answer& answer) {
  EXPECT_EQ(answer.calls, 1);
  auto value = json::read(answer.report);
  EXPECT_TRUE(value.ok()) << answer.report;
  return value.ok() && value->is_object() ? value->as_object() : json::Object{};
}

// The exact failure report of a message.
inline std::string error_text(std::string_view message) {
  json::Object report;
  report.append("ok", false);
  report.append("error", std::string(message));
  return json::to_text(json::Value(std::move(report)));
}

inline std::string text(const json::Value& value) { return json::to_text(value); }

// A member reached through a path of object keys; null when any step is missing.
inline const json::Value& at(const json::Object& object, std::initializer_list<std::string_view> path) {
  static const json::Value null_value;
  const json::Object* current = &object;
  const json::Value* value = &null_value;
  for (std::string_view key : path) {
    if (!current) return null_value;
    value = current->find(key);
    if (!value) return null_value;
    current = value->is_object() ? &value->as_object() : nullptr;
  }
  return *value;
}

// The length a tag's header claims: the header plus its syncsafe size (read by hand). Needs 10 bytes.
inline std::size_t claimed_length(const test::Bytes& tag) {
  return 10 + ((std::size_t{tag[6]} << 21) | (std::size_t{tag[7]} << 14) | (std::size_t{tag[8]} << 7) |
               std::size_t{tag[9]});
}

// The leading ID3v2 tag of a file and its last 128 bytes.
inline test::Bytes leading_tag(const test::Bytes& file) {
  if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return {};
  return test::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(claimed_length(file)));
}
inline test::Bytes last_128(const test::Bytes& file) {
  return file.size() < 128 ? test::Bytes{} : test::Bytes(file.end() - 128, file.end());
}

}  // namespace tesk::reviews::testing
