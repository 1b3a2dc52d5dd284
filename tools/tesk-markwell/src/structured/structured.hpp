#pragma once
// Structured text in and out of the library: request texts (JSON or GCF) to values, values to JSON or GCF.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk {

enum class StructuredFormat : std::uint32_t { Json = 0, Gcf = 1, Auto = 2 };

inline constexpr std::uint64_t kStructuredOutputCap = 67108864;  // 64 MiB
inline constexpr std::uint64_t kTranscodeInputCap = 67108864;
inline constexpr std::uint64_t kPlanCap = 33554432;  // 32 MiB: edits and review plans
inline constexpr std::uint64_t kId3v1PlanCap = 524288;

Result<json::Value> structured_decode(std::string_view text, std::uint64_t cap);
// The same, but the value must be an object ("invalid type: ..." otherwise).
Result<json::Object> structured_decode_object(std::string_view text, std::uint64_t cap);

// format is the raw StructuredFormat number; 3 or more fails with "Unknown structured format".
Result<std::string> structured_encode(const json::Value& value, std::uint32_t format);

}  // namespace tesk
