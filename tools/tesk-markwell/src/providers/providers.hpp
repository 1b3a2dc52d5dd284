#pragma once
// The karaoke provider catalog bundled with the programs, and the provider-code rules used wherever a code is read:
// from a bracketed part of a file name, from a tag value, or from an ID3v2 tag's KARAOKE_PROVIDER user texts.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "id3/id3.hpp"
#include "lib/json.hpp"

namespace tesk::providers {

// The catalog's JSON text exactly as bundled.
std::string_view provider_catalog_text();

// The parsed catalog, built on first use and shared read-only afterwards. A bundled text that does not parse is a
// fatal error ("bundled provider catalog").
const json::Value& provider_catalog();

// True when some catalog row has exactly this text as its code (case-sensitive; pass canonical codes).
bool provider_code_known(std::string_view code);

// White space trimmed; then 1 to 3 ASCII letters or digits, upper-cased. Any such code is accepted, known or not.
std::optional<std::string> canonical_provider_code(std::string_view text);

// The text between brackets: a code only when it is canonical without trimming and the catalog knows it.
std::optional<std::string> bracketed_provider_code(std::string_view inner);

struct ProviderSplit {
  std::string name;
  std::optional<std::string> code;
};

// "Artist - Title [SC]" → {"Artist - Title", "SC"}; anything that is not one leading or trailing bracketed known
// code comes back whole (trimmed) without a code.
ProviderSplit split_provider_value(std::string_view text);

inline constexpr std::string_view kProviderDescription = "KARAOKE_PROVIDER";

bool has_provider_frame(std::span<const id3::Id3Frame> frames);

// The single provider code of a tag's KARAOKE_PROVIDER user texts; none when there is no such frame, when two
// are present, when one carries flags or when its value is not a code.
std::optional<std::string> provider_from_frames(std::span<const id3::Id3Frame> frames);

}  // namespace tesk::providers
