#pragma once
// GCF: the compact line-based text form of JSON values (generic profile).

#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::gcf {

// Writes a value as a complete GCF text, header line included. Fails with the writer's message (for example an
// integer outside the signed 64-bit range).
Result<std::string> write(const json::Value& value);

// Reads a complete GCF text (from its header line on). Fails with the reader's message.
Result<json::Value> read(std::string_view text);

}  // namespace tesk::gcf
