#pragma once
// Scalars of GCF text, shared by the writer and the reader: when a string must be quoted, how numbers are
// written and recognised, and how quoted strings are read. Everything here is a single forward scan, because
// texts of tens of megabytes go through it.

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::gcf::detail {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the whole text.
bool is_number_text(std::string_view s);

// The quoting rule for string values.
bool needs_quotes(std::string_view s);

// [a-zA-Z_][a-zA-Z0-9_]*, the whole text: keys written bare.
bool is_bare_key(std::string_view s);

void append_string(std::string_view s, std::string& out);  // bare when allowed, else quoted
void append_key(std::string_view s, std::string& out);

// A number by the number rule. The value must already have passed check_number.
void append_number(const json::Value& number, std::string& out);
// Fails with the out-of-range message for an integer (or whole float) outside the signed 64-bit range.
Status check_number(const json::Value& number);

// Appends the scalar text of a non-container value.
void append_scalar(const json::Value& value, std::string& out);

// Position just after the closing quotation mark of the quoted string that starts at pos, or npos when the
// text ends first.
std::size_t quoted_end(std::string_view s, std::size_t pos);

// Reads a token that begins with a quotation mark; nothing may follow the closing one.
Status read_quoted(std::string_view token, std::string& out);

// A number token (is_number_text holds): integers within the signed 64-bit range, or floats.
Status read_number(std::string_view token, json::Value& out);

}  // namespace tesk::gcf::detail
