/*
 * Tests how search keys are derived from a track. It covers word normalisation, sorted-word keys,
 * and word-pair keys with their limit of eight distinct words. It also checks the exact order in
 * which a track's keys reach the sink, both with the real provider catalog and with a hand-made
 * one, and how a media path's stem is taken. The helper keys_of collects every key of one track.
 */
#include "lib/search_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/providers.hpp"

namespace tesk::indexer {
namespace {

TEST(SearchKeys, NormalizeWords) {
  // Letters are lowered and any other byte, including each byte of a UTF-8 letter and controls
  // such as \x01 and \x7F, separates words; runs of separators collapse and the ends are trimmed.
  const std::pair<std::string, std::string> rows[] = {
      {"Don't Stop Me Now!", "don t stop me now"},
      {"  AC/DC -- T.N.T.", "ac dc t n t"},
      {"Beyonc\xC3\xA9", "beyonc"},
      {"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e", "cr me br l e"},
      {"99 Luftballons", "99 luftballons"},
      {"Sigur R\xC3\xB3s", "sigur r s"},
      {"", ""},
      {" -- !! ", ""},
      {"\tA\x01" "b\x7F", "a b"},
  };
  for (const auto& [text, normalised] : rows) EXPECT_EQ(normalize_words(text), normalised) << text;
}

TEST(SearchKeys, SortedWordKeyAndPairs) {
  EXPECT_EQ(make_sorted_word_key("The Beatles - Let It Be"), "be beatles it let the");
  // Duplicate words are dropped and the rest sorted bytewise, so "a" comes before "ab".
  EXPECT_EQ(make_sorted_word_key("ab a abc a"), "a ab abc");
  // Each unordered pair of distinct words gives one key with its two words sorted, and the keys
  // come out sorted.
  EXPECT_EQ(make_word_pair_keys("Let It Be"), (std::vector<std::string>{"be it", "be let", "it let"}));
  EXPECT_EQ(make_word_pair_keys("New York, New York"), (std::vector<std::string>{"new york"}));
  // Eight distinct words give 8*7/2 = 28 pairs, nine give none, and the limit counts distinct
  // words only.
  EXPECT_EQ(make_word_pair_keys("a b c d e f g h").size(), 28u);
  EXPECT_TRUE(make_word_pair_keys("a b c d e f g h i").empty());
  EXPECT_EQ(make_word_pair_keys("a b c d e f g h a b c d").size(), 28u);  // twelve words, eight distinct
  EXPECT_TRUE(make_word_pair_keys("one").empty());
}

// Fails the test if track_search_keys reports an error; this sink never fails.
std::vector<std::string> keys_of(TrackKeyFields track) {
  std::vector<std::string> keys;
  EXPECT_TRUE(track_search_keys(track, providers::provider_catalog(), [&](std::string_view key) -> Status {
                keys.emplace_back(key);
                return {};
              }).ok());
  return keys;
}

// The fields are path, artist, title and provider code; the stem "Song.Title" normalises to "song
// title".
TEST(SearchKeys, TrackKeysInOrder) {
  EXPECT_EQ(keys_of({"/m/Song.Title.mp3", "Abba", "Waterloo", "SF"}),
            (std::vector<std::string>{"waterloo", "sf", "sunfly", "abba waterloo", "waterloo abba",
                                      "abba waterloo", "abba waterloo", "song title", "song title",
                                      "song title"}));
  // An empty artist: the title, provider and stem keys only.
  EXPECT_EQ(keys_of({"/m/x.cdg.mp3", "", "Hey Jude", ""}),
            (std::vector<std::string>{"hey jude", "x cdg", "cdg x", "cdg x"}));
  // An artist of separators only is not empty: the title's sorted key and pairs become keys.
  EXPECT_EQ(keys_of({"/m/a.mp3", " - ", "Let It Be", ""}),
            (std::vector<std::string>{"let it be", "let it be", "let it be", "be it let", "be it", "be let", "it let",
                                      "a", "a"}));
  // The stem of ".mp3" is ".mp3".
  EXPECT_EQ(keys_of({"/m/.mp3", "", "T", ""}), (std::vector<std::string>{"t", "mp3", "mp3"}));
}

// A catalog row counts only when its code matches "SF" exactly, so "sf" is skipped and a row with
// no name yields an empty key.
TEST(SearchKeys, EveryMatchingCatalogRowAndTheFirstSinkFailure) {
  json::Value catalog = json::read(R"({"providers":[{"code":"SF","name":"One"},{"code":"sf","name":"Lower"},
      {"code":"SF"},{"code":"SF","name":"Two Words"}]})").value();
  std::vector<std::string> keys;
  ASSERT_TRUE(track_search_keys({"/m/s.mp3", "", "T", "SF"}, catalog, [&](std::string_view key) -> Status {
                keys.emplace_back(key);
                return {};
              }).ok());
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "sf", "one", "", "two words", "s", "s"}));
  int calls = 0;
  const Status stopped = track_search_keys({"/m/s.mp3", "A", "T", ""}, catalog, [&](std::string_view) -> Status {
    // Failing on the second call must stop the walk and return that same status, with no third
    // call.
    return ++calls == 2 ? Status(fail("index resource admission exceeded")) : Status();
  });
  EXPECT_EQ(stopped.error(), "index resource admission exceeded");
  EXPECT_EQ(calls, 2);
}

// The stem is the last path segment without its last extension; a leading dot is not an extension,
// so ".mp3" and ".." stay whole, a trailing dot is dropped, and "" or "/" give "".
TEST(SearchKeys, MediaPathStem) {
  const std::pair<std::string, std::string> rows[] = {
      {"/m/Song.Title.mp3", "Song.Title"}, {"/m/.mp3", ".mp3"}, {"/m/..", ".."}, {"/m/noext", "noext"},
      {"", ""}, {"/", ""}, {"rel/a.b.c", "a.b"}, {"/m/x.", "x"},
  };
  for (const auto& [path, stem] : rows) EXPECT_EQ(media_path_stem(path), stem) << path;
}

}  // namespace
}  // namespace tesk::indexer
