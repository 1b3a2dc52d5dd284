/*
 * Parses the bundled catalog bytes once into a shared JSON value and answers code lookups by
 * scanning its "providers" array. A code is first made canonical (trimmed, 1 to 3 ASCII letters or
 * digits, upper-cased). The bracket and split rules then also require the exact bracket text and a
 * catalog match. The frame functions look only at TXXX frames whose description is exactly
 * KARAOKE_PROVIDER, and they accept a single such frame that has no flags and a canonical value.
 */
#include "providers/providers.hpp"

#include <cstdio>
#include <cstdlib>

#include "checks/checks.hpp"

namespace tesk::providers {
namespace {

#include "provider_catalog.inc"

// Only ASCII ranges are tested, so any byte of a multi-byte UTF-8 sequence fails; "SÇ" is
// therefore rejected.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The user text of a KARAOKE_PROVIDER frame, or none for every other frame.
std::optional<checks::UserText> provider_user_text(const id3::Id3Frame& frame) {
  // Both the frame id and the description are matched exactly, so "karaoke_provider" is not a
  // provider frame. A TXXX body that fails to parse counts as a non-provider frame, not as an
  // error.
  if (frame.id != "TXXX") return std::nullopt;
  auto text = checks::parse_user_text_frame(frame);
  if (!text.ok() || text->description != kProviderDescription) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

// The view covers every element of the included array through sizeof, so nothing is added or
// stripped at the end.
std::string_view provider_catalog_text() {
  return {reinterpret_cast<const char*>(kCatalogBytes), sizeof kCatalogBytes};
}

const json::Value& provider_catalog() {
  // A function-local static is initialised once, even under concurrent first calls. A parse
  // failure writes the message to stderr and aborts, so no caller ever gets an unparsed catalog.
  static const json::Value catalog = [] {
    auto parsed = json::read(provider_catalog_text());
    if (!parsed.ok()) {
      std::fputs("bundled provider catalog\n", stderr);
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return catalog;
}

// This is a linear scan that never fails. A top level that is not an object, a missing or
// non-array "providers", non-object rows and non-string codes all give false or are skipped. The
// match is exact, so "sc" is unknown.
bool provider_code_known(std::string_view code) {
  const json::Value& catalog = provider_catalog();
  if (!catalog.is_object()) return false;
  const json::Value* rows = catalog.as_object().find("providers");
  if (!rows || !rows->is_array()) return false;
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_object()) continue;
    const json::Value* row_code = row.as_object().find("code");
    if (row_code && row_code->is_string() && row_code->as_string() == code) return true;
  }
  return false;
}

std::optional<std::string> canonical_provider_code(std::string_view text) {
  const std::string_view trimmed = checks::trim_white_space(text);
  // The length limit applies to the trimmed bytes: " sc " becomes "sc", then "SC". "ABCD" is too
  // long. "S C" passes the length check but fails at the space.
  if (trimmed.empty() || trimmed.size() > 3) return std::nullopt;
  std::string code;
  for (char c : trimmed) {
    if (!is_ascii_alnum(c)) return std::nullopt;
    // Upper-casing subtracts 'a' and adds 'A', which works because ASCII letters are contiguous.
    code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return code;
}

std::optional<std::string> bracketed_provider_code(std::string_view inner) {
  auto code = canonical_provider_code(inner);
  // Comparing the trimmed size with the full size rejects " SC" inside brackets, even though
  // canonical_provider_code alone would accept it.
  if (!code || checks::trim_white_space(inner).size() != inner.size() || !provider_code_known(*code)) {
    return std::nullopt;
  }
  return code;
}

ProviderSplit split_provider_value(std::string_view text) {
  const std::string_view t = checks::trim_white_space(text);
  const std::size_t open = t.find('[');
  const std::size_t close = t.find(']');
  // Exactly one '[' and one ']' must be present, with the '[' before the ']'.
  const bool one_pair = open != std::string_view::npos && close != std::string_view::npos &&
                        t.find('[', open + 1) == std::string_view::npos &&
                        t.find(']', close + 1) == std::string_view::npos && open < close;
  // The pair must sit at the start or the end of the trimmed text. For "  Title [SF]  " the
  // trimmed text is "Title [SF]" and close is its last index, whereas "Title [SC] (Live)" fails.
  if (one_pair && (open == 0 || close == t.size() - 1)) {
    if (auto code = bracketed_provider_code(t.substr(open + 1, close - open - 1))) {
      std::string joined(t.substr(0, open));
      joined.append(t.substr(close + 1));
      // The name is the text outside the brackets, trimmed. A bare "[SC]" leaves an empty name and
      // falls through to the whole text with no code.
      std::string name(checks::trim_white_space(joined));
      if (!name.empty()) return {std::move(name), std::move(code)};
    }
  }
  return {std::string(t), std::nullopt};
}

bool has_provider_frame(std::span<const id3::Id3Frame> frames) {
  for (const id3::Id3Frame& frame : frames) {
    if (provider_user_text(frame)) return true;
  }
  return false;
}

std::optional<std::string> provider_from_frames(std::span<const id3::Id3Frame> frames) {
  std::optional<std::string> kept;
  for (const id3::Id3Frame& frame : frames) {
    auto text = provider_user_text(frame);
    if (!text) continue;
    // A second provider frame, even one with an equal value, or any non-zero flag byte ends the
    // search at once with no code.
    if (frame.flags[0] != 0 || frame.flags[1] != 0 || kept) return std::nullopt;
    // A value that is not canonical also gives no code, with no later frame consulted.
    kept = canonical_provider_code(text->values);
    if (!kept) return std::nullopt;
  }
  return kept;
}

}  // namespace tesk::providers
