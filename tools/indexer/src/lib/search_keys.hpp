#pragma once
// The one word normaliser behind every search key and every query, the two key forms derived from its words, and
// the exact sequence of keys a track contributes to the index.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::indexer {

// Lower-case ASCII letters and digits; every other character (every non-ASCII one included) separates words,
// and a run of separators becomes one space. Never longer than its input.
std::string normalize_words(std::string_view text);

// The distinct words of the normalised text in ascending byte order, joined by single spaces.
std::string make_sorted_word_key(std::string_view text);

// Every pair of distinct sorted words ("a b" with a before b) when the text has 2 to 8 distinct words; else none.
std::vector<std::string> make_word_pair_keys(std::string_view text);

struct TrackKeyFields {
  std::string_view media_path;
  std::string_view artist;
  std::string_view title;
  std::string_view provider;
};

// The file stem of a media path: its last component without the final extension.
std::string_view media_path_stem(std::string_view media_path);
// The extension of a media path's file name: what follows the stem and its dot (empty when there is none).
std::string_view media_path_extension(std::string_view media_path);

using KeySink = std::function<Status(std::string_view key)>;

// Hands every key of the track to the sink as soon as it is formed, in index order; the sink's first failure ends
// the sequence and is returned.
Status track_search_keys(const TrackKeyFields& track, const json::Value& catalog, const KeySink& sink);

}  // namespace tesk::indexer
