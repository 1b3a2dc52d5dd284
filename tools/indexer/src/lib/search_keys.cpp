/*
 * Derives a track's search keys from its title, provider, artist and media path. normalize_words
 * reduces each text to lowercase ASCII letters and digits separated by single spaces. Keys go one
 * at a time to a caller-supplied sink, and the first failing sink result stops generation and is
 * returned. For the artist-and-title text and the path stem, it also sends the sorted distinct
 * words joined by spaces and every pair of those words. Pairs are sent only when there are two to
 * eight distinct words. Keys can be empty or repeat, and nothing here removes duplicates.
 */
#include "lib/search_keys.hpp"

#include <algorithm>

#include "lib/utf8.hpp"

namespace tesk::indexer {
namespace {

// Eight words give 8*7/2 = 28 pairs, and more than eight words give none at all rather than a
// partial set.
constexpr std::size_t kMaxPairWords = 8;

std::vector<std::string_view> sorted_distinct_words(std::string_view normalised) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Splitting on single spaces relies on normalised input with no leading, trailing or repeated
  // spaces; an empty text yields no words.
  while (start < normalised.size()) {
    std::size_t end = normalised.find(' ', start);
    if (end == std::string_view::npos) end = normalised.size();
    words.push_back(normalised.substr(start, end - start));
    start = end + 1;
  }
  // Sorting and then unique keep one copy of each word, compared bytewise, so "b a b" becomes "a",
  // "b".
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

std::vector<std::string> pairs_of(const std::vector<std::string_view>& words) {
  std::vector<std::string> pairs;
  if (words.size() < 2 || words.size() > kMaxPairWords) return pairs;
  // Pairs follow sorted order with the smaller word first: "a b c" gives "a b", "a c", "b c".
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      std::string pair(words[i]);
      pair.push_back(' ');
      pair.append(words[j]);
      pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

// The normalised text, its sorted-word key and its word pairs, each handed to the sink in that order.
Status sorted_and_pair_keys(const std::string& normalised, const KeySink& sink) {
  const std::vector<std::string_view> words = sorted_distinct_words(normalised);
  // The sorted-word key is sent even when it equals the normalised text or is empty.
  if (auto added = sink(join_words(words)); !added.ok()) return added;
  for (const std::string& pair : pairs_of(words)) {
    if (auto added = sink(pair); !added.ok()) return added;
  }
  return {};
}

}  // namespace

std::string normalize_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_word = false;
  // Byte by byte: every byte of a non-ASCII scalar is a separator, and a run of separators gives one space, so
  // this equals reading scalar by scalar.
  for (char byte : text) {
    char c = byte;
    // Only ASCII A to Z are folded; adding 0x20 maps each to its lowercase letter.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      after_word = true;
    } else if (after_word) {
      out.push_back(' ');
      after_word = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string make_sorted_word_key(std::string_view text) {
  return join_words(sorted_distinct_words(normalize_words(text)));
}

std::vector<std::string> make_word_pair_keys(std::string_view text) {
  const std::string normalised = normalize_words(text);
  return pairs_of(sorted_distinct_words(normalised));
}

// Trailing slashes are stripped, the last component taken and cut at its last dot. A name with no
// dot, or only a leading dot, stays whole, and ".." is returned as is. "music/song.v2.flac" gives
// "song.v2".
std::string_view media_path_stem(std::string_view media_path) {
  std::string_view path = media_path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (component == "..") return component;
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return component;
  return component.substr(0, dot);
}

// The extension of a media path's file name: what follows the stem and its dot.
std::string_view media_path_extension(std::string_view media_path) {
  std::string_view path = media_path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view stem = media_path_stem(media_path);
  // The stem is a prefix of the component, so a shorter stem means stem, dot, extension follow:
  // "a.flac" gives "flac", while "a." and ".." give an empty view.
  return stem.size() < component.size() ? component.substr(stem.size() + 1) : std::string_view();
}

Status track_search_keys(const TrackKeyFields& track, const json::Value& catalog, const KeySink& sink) {
  if (auto added = sink(normalize_words(track.title)); !added.ok()) return added;

  if (!track.provider.empty()) {
    if (auto added = sink(normalize_words(track.provider)); !added.ok()) return added;
    // A catalog that is not an object, or has no providers array, simply adds no provider names.
    const json::Value* rows = catalog.is_object() ? catalog.as_object().find("providers") : nullptr;
    if (rows && rows->is_array()) {
      for (const json::Value& row : rows->as_array()) {
        if (!row.is_object()) continue;
        const json::Value* code = row.as_object().find("code");
        // Every row whose code equals the provider exactly adds its name, so duplicate rows add
        // duplicate keys; a row without a string name adds an empty key.
        if (!code || !code->is_string() || code->as_string() != track.provider) continue;
        const json::Value* name = row.as_object().find("name");
        const std::string_view name_text = name && name->is_string() ? std::string_view(name->as_string()) : "";
        if (auto added = sink(normalize_words(name_text)); !added.ok()) return added;
      }
    }
  }

  if (!track.artist.empty()) {
    // Both word orders become keys, but only the artist-then-title form feeds the sorted and pair
    // keys, because those ignore word order anyway.
    std::string artist_title(track.artist);
    artist_title.push_back(' ');
    artist_title.append(track.title);
    std::string title_artist(track.title);
    title_artist.push_back(' ');
    title_artist.append(track.artist);
    const std::string normalised = normalize_words(artist_title);
    if (auto added = sink(normalised); !added.ok()) return added;
    if (auto added = sink(normalize_words(title_artist)); !added.ok()) return added;
    if (auto added = sorted_and_pair_keys(normalised, sink); !added.ok()) return added;
  }

  std::string_view stem = media_path_stem(track.media_path);
  // A stem that is not valid UTF-8 becomes empty text, so the sink still receives an empty stem
  // key and an empty sorted key.
  if (!utf8::is_valid(stem)) stem = {};
  const std::string normalised_stem = normalize_words(stem);
  if (auto added = sink(normalised_stem); !added.ok()) return added;
  return sorted_and_pair_keys(normalised_stem, sink);
}

}  // namespace tesk::indexer
