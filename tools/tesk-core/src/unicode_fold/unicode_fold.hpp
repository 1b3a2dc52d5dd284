#pragma once
// Name folding: the form under which the indexer compares names. Two names are the same name when their folded
// forms are equal byte for byte. The fold is canonical decomposition, simple case folding, then canonical
// decomposition again, on the pinned Unicode 17.0.0 tables; nothing is recomposed and no compatibility mapping is
// applied, so full-width forms and ligatures stay apart from their plain letters.

#include <string>
#include <string_view>

namespace tesk::unicode {

// The folded form of UTF-8 text. Text of ASCII bytes only is lowered A to Z and touches no table. Bytes that are
// not valid UTF-8 are outside the contract and throw std::logic_error; callers check their names first.
std::string fold_text(std::string_view text);

// Canonical decomposition (NFD): every scalar decomposed (Hangul syllables by rule) and every run of combining
// marks put in canonical order, equal classes keeping their order. A byte that does not begin a valid scalar
// passes through unchanged on its own, and decoding resumes at the next byte.
std::string canonical_decompose(std::string_view bytes);

}  // namespace tesk::unicode
