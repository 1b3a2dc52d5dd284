#pragma once
// The layer's MP4 side: the item list reader, the MP4 key map (generic key ↔ identifier text) and the conversion
// of an item list into the generic tag.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ilst/model.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"
#include "taglayer/generic.hpp"

namespace tesk::taglayer {

// One key map entry. Totals share their number's atom ("trkn", "disk").
struct Mp4KeyRow {
  std::string_view key;
  std::string_view identifier;  // identifier text: "©nam" (UTF-8) or "----:namespace:name"
};

// The MP4 key map in its order: four-character atoms first, then the 40 freeform names of the Apple namespace.
const std::vector<Mp4KeyRow>& mp4_key_map();
// The identifier text of a generic key, or none (Publisher and keys MP4 has no atom for).
std::optional<std::string_view> mp4_identifier_of(std::string_view key);
// The generic key of an identifier text (ASCII case ignored); a total's atom gives the number's key.
std::optional<std::string_view> mp4_key_of(std::string_view identifier_text);
// The identifier of a generic key, parsed from its identifier text.
std::optional<ilst::AtomIdentifier> mp4_atom_of(std::string_view key);

inline constexpr const char* kMp4NoMovie = "MP4 file has no movie box";

// Reads the item list of an MP4 file from the start of the stream: the `ilst` under moov/udta/meta (or directly
// under moov/udta or moov/meta). Up to 1,024 bytes of junk may precede the first box. No item list gives none.
// Each item or picture is bounded by the thread's item limit (read_options).
Result<std::optional<ilst::AtomList>> read_mp4_items(stream::CallerStream& stream);
// Decodes the content of an `ilst` box (the bytes after its header) into atoms in file order.
Result<ilst::AtomList> parse_ilst_content(ilst::ByteView content);

// The `gnre` atom: an ID3v1 genre code plus one in 16 bits, the older form of `©gen`. Where the list has no `©gen`
// its genre is the item list's genre; an edit of the genre writes `©gen` and drops it.
inline constexpr ilst::FourCC kGnreCode{'g', 'n', 'r', 'e'};
inline constexpr ilst::FourCC kGenreCode{0xA9, 'g', 'e', 'n'};
// The genre name of one `gnre` value (raw bytes of code 0 or an integer), or none: a code of 0, a code past the
// genre table, or a value of another form.
std::optional<std::string_view> mp4_gnre_name(const ilst::AtomValue& value);
// The genre names the `gnre` atoms give when the list has no `©gen`, in list order.
std::vector<std::string> mp4_gnre_genres(const ilst::AtomList& atoms);

// The generic tag of an item list (TagType::Mp4Ilst): text, integer ("120") and boolean ("1"/"0") values as text
// items under the atom's generic key (or its identifier text when the key map has none), `trkn`/`disk` pairs of
// code 0 and at least 6 bytes as number and total (each only when not zero), pictures of `covr` as pictures, other
// values as binary items. Without a `©gen`, each `gnre` value that names a genre is a text item under "Genre".
GenericTag mp4_generic_tag(const ilst::AtomList& atoms);

}  // namespace tesk::taglayer
