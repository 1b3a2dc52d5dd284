#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.hpp"
#include "lib/index_format.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

class PostingsTable : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::atomic<std::uint64_t> counter{0};
  std::vector<std::uint8_t> map_bytes;

  void keys(const std::vector<std::string>& sorted) {
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (std::size_t i = 0; i < sorted.size(); ++i) entries.emplace_back(sorted[i], i);
    auto built = fst::build_map(entries);
    ASSERT_TRUE(built.ok()) << built.message();
    map_bytes = *built;
  }

  // Keys "k0000", "k0001" and so on in the map, and a table of one row per key: the key, a tab, and the rest of the
  // row as `rest` gives it for the row's number.
  std::string numbered_table(int rows, const std::function<std::string(int)>& rest) {
    std::vector<std::string> sorted;
    std::string table;
    for (int i = 0; i < rows; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%04d", i);
      sorted.emplace_back(key);
      table += std::string(key) + "\t" + rest(i);
    }
    keys(sorted);
    return table;
  }

  Result<Postings> read(std::string_view text) {
    test::write_file(dir / "postings.tsv", text);
    auto map = fst::Map::open(map_bytes);
    EXPECT_TRUE(map.ok());
    ResourceAdmission admission(counter);
    return read_postings_table((dir / "postings.tsv").string(), *map, admission);
  }
};

TEST_F(PostingsTable, RowsReadFlat) {
  keys({"ab", "abc", "b"});
  auto postings = read("ab\t0\t2\nabc\t+1\r\nb\t007\t1\t1");
  ASSERT_TRUE(postings.ok()) << postings.error();
  ASSERT_EQ(postings->rows(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(postings->row(0).begin(), postings->row(0).end()),
            (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(postings->row(1)[0], 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(postings->row(2).begin(), postings->row(2).end()),
            (std::vector<std::uint32_t>{7, 1, 1}));  // order and repeats are the writer's business
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(PostingsTable, Failures) {
  keys({"ab", "abc", "b"});
  const std::pair<std::string, std::string> rows[] = {
      {"abc\t1\nab\t0\nb\t2\n", "index key and posting table disagree"},  // rows in another order
      {"ab\t0\nb\t2\nabc\t1\n", "index key and posting table disagree"},  // the second row is out of place
      {"ab\t0\nabc\t1\n", "index key and posting counts disagree"},
      {"ab\t0\nabc\t1\nb\t2\nc\t3\n", "index key and posting table disagree"},
      {"ab\n", "empty index posting"},
      {"ab\t\n", "cannot parse integer from empty string"},
      {"ab\t0\t\t1\n", "cannot parse integer from empty string"},
      {"ab\t0 \n", "invalid digit found in string"},
      {"\n", "invalid index posting key"},
      {"\t0\n", "invalid index posting key"},
      {std::string("a\0\t0\n", 5), "invalid index posting key"},
      {"ab\t0\n\xFF\n", "stream did not contain valid UTF-8"},
      {std::string(65537, 'a') + "\t0\n", "invalid index posting key"},
  };
  for (const auto& [text, message] : rows) {
    auto postings = read(text);
    ASSERT_FALSE(postings.ok()) << text.substr(0, 40);
    EXPECT_EQ(postings.error(), message) << text.substr(0, 40);
  }
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(PostingsTable, LineLimitIsFourMebibytes) {
  keys({"k"});
  // Exactly 4 MiB, terminator excluded, with the most ordinals a row may hold: 500,000 fields of 8 or 9 bytes.
  std::string at_limit = "k";
  for (int i = 0; i < 500000; ++i) at_limit += i < 194303 ? "\t00000000" : "\t0000000";
  ASSERT_EQ(at_limit.size(), 4194304u);
  auto ok = read(at_limit + "\r\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->ordinals.size(), 500000u);
  auto over = read(at_limit + "0\n");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "index resource admission exceeded");
  std::string too_many = "k";
  for (int i = 0; i < 500001; ++i) too_many += "\t0";
  EXPECT_EQ(read(too_many).error(), "index resource admission exceeded");
}

// The keys are confirmed apart from the rest of each row; the first failure in row order still wins, and within a
// row the key's lookup comes after the key's own checks and before everything else.
TEST_F(PostingsTable, FirstFailureInRowOrder) {
  keys({"a", "b", "c", "d"});
  const std::pair<std::string, std::string> rows[] = {
      {"a\t0\nx\t1\nc\nd\t3\n", "index key and posting table disagree"},           // key before a later empty row
      {"a\t0\nb\nx\t2\nd\t3\n", "empty index posting"},                             // empty row before a later key
      {"a\t0\nx\nc\t2\nd\t3\n", "index key and posting table disagree"},           // both in one row: key first
      {"a\t0\n\nx\t2\nd\t3\n", "invalid index posting key"},                        // the key's own check first
      {"a\t0\nb\t1\n\xFF\nx\t3\n", "stream did not contain valid UTF-8"},             // unreadable line first
      {"a\t0\nx\t1\n\xFF\nd\t3\n", "index key and posting table disagree"},
      {"a\t0\nb\t1x\nx\t2\nd\t3\n", "invalid digit found in string"},
      {"a\t0\nx\t1x\nc\t2\nd\t3\n", "index key and posting table disagree"},
      {"a\t0\nb\t1\nc\t2\nd\t3\ne\t4\n", "index key and posting table disagree"},  // a row too many
  };
  for (const auto& [text, message] : rows) {
    auto postings = read(text);
    ASSERT_FALSE(postings.ok()) << text;
    EXPECT_EQ(postings.error(), message) << text;
  }
  EXPECT_EQ(counter.load(), 0u);
}

// A table large enough to have its keys confirmed in parts: a fault in a later part loses to an earlier failure
// of any kind, and wins over any later one.
TEST_F(PostingsTable, LargeTableFirstFailureInRowOrder) {
  constexpr int kRows = 150000;
  std::vector<std::string> sorted;
  std::vector<std::string> lines;
  for (int i = 0; i < kRows; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%06d", i);
    sorted.emplace_back(key);
    lines.push_back(std::string(key) + "\t" + std::to_string(i % 97) + "\n");
  }
  keys(sorted);
  auto text = [&](std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> changed = lines;
    for (const auto& [row, line] : changes) changed[static_cast<std::size_t>(row)] = line;
    std::string all;
    for (const std::string& line : changed) all += line;
    return all;
  };
  auto whole = read(text({}));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->rows(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(whole->row(kRows - 1)[0], static_cast<std::uint32_t>((kRows - 1) % 97));

  const std::pair<std::vector<std::pair<int, std::string>>, std::string> cases[] = {
      {{{140000, "zz\t1\n"}}, "index key and posting table disagree"},
      {{{140000, "zz\t1\n"}, {20000, "k020000\n"}}, "empty index posting"},
      {{{20000, "zz\t1\n"}, {140000, "k140000\t-1\n"}}, "index key and posting table disagree"},
      {{{20000, "k020000\t1\n"}, {100000, "k100001\t1\n"}}, "index key and posting table disagree"},
      {{{90000, "k090000\t\xFF\n"}, {140000, "zz\t1\n"}}, "stream did not contain valid UTF-8"},
  };
  for (const auto& [changes, message] : cases) {
    auto postings = read(text(changes));
    ASSERT_FALSE(postings.ok()) << changes.front().second;
    EXPECT_EQ(postings.error(), message) << changes.front().second;
  }
  EXPECT_EQ(counter.load(), 0u);
}

// Read in parts, a table gives exactly what the reader of rows in turn gives: the same rows and reservation, or the
// same first failure. The parts are cut at even byte offsets, so with many parts on a small table they begin inside
// lines, hold no line at all, or meet a line longer than themselves.
TEST_F(PostingsTable, PartsGiveWhatRowsInTurnGive) {
  const std::string table = numbered_table(300, [](int i) {
    return std::to_string(i % 7) + (i % 5 == 0 ? "\t+12\t0009" : "") + (i % 11 == 0 ? "\r\n" : "\n");
  });
  auto changed = [&](std::string_view from, std::string_view to) {
    std::string text = table;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string long_row = "k0151\t" + std::string(2990, '0') + std::string(10, '1');
  const std::string cases[] = {
      table,
      table.substr(0, table.size() - 1),                      // the last line without its line feed
      changed("k0151\t4\n", long_row + "\n"),                // a line longer than many parts
      changed("k0151\t4\n", "k0151\t3\t\n"),                  // an empty ordinal
      changed("k0151\t4\n", "k0151\t4294967296\n"),          // too large
      changed("k0151\t4\n", "k0151\t3x\n"),
      changed("k0151\t4\n", "k0151\n"),                      // no ordinal
      changed("k0151\t4\n", "k0151\t+\n"),
      changed("k0151\t4\n", "k0152\t4\n"),                   // another row's key
      changed("k0151\t4\n", "\t3\n"),
      changed("k0151\t4\n", std::string("k01\0\t3\n", 6)),
      changed("k0151\t4\n", "k0151\t\xC3\n"),                 // unreadable UTF-8
      changed("k0299\t5\n", ""),                              // one row too few
      table + "k0300\t1\n",                                   // one row too many
      changed("k0001\t1\nk0002\t2\n", "k0002\t2\nk0001\t1\n"),  // two rows swapped
      changed("k0002\t2\n", "k0002\t2\n\n"),                  // an empty line
      changed("k0201\t5\n", "k0201\t5\nk0151\t4\n"),          // a key again, out of order
  };
  auto map = fst::Map::open(map_bytes);
  ASSERT_TRUE(map.ok());
  const std::string path = (dir / "postings.tsv").string();
  for (const std::string& text : cases) {
    test::write_file(dir / "postings.tsv", text);
    ResourceAdmission reference_admission(counter);
    auto reference = parse_postings_table_in_parts(path, *map, reference_admission, kPostingsLimits, 0);
    for (const std::size_t parts : {1, 2, 3, 8, 40}) {
      ResourceAdmission admission(counter);
      auto postings = parse_postings_table_in_parts(path, *map, admission, kPostingsLimits, parts);
      ASSERT_EQ(postings.ok(), reference.ok()) << parts << " parts: " << text.substr(0, 40);
      // The rows before a failure keep their reservations until the record goes, as with rows in turn.
      EXPECT_EQ(admission.reserved(), reference_admission.reserved()) << parts << " parts";
      if (!reference.ok()) {
        EXPECT_EQ(postings.error(), reference.error()) << parts << " parts";
        continue;
      }
      EXPECT_EQ(postings->offsets, reference->offsets) << parts << " parts";
      EXPECT_EQ(postings->ordinals, reference->ordinals) << parts << " parts";
    }
  }
  EXPECT_EQ(counter.load(), 0u);
}

// A map whose values are not the ranks of its keys can still agree with a table whose rows are not in key order;
// parts that cannot follow such a table leave it to the reader of rows in turn.
TEST_F(PostingsTable, ValuesOtherThanRanksStillAgree) {
  auto built = fst::build_map(std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"b", 0}});
  ASSERT_TRUE(built.ok());
  map_bytes = *built;
  for (const std::size_t parts : {0, 1, 2, 4}) {
    test::write_file(dir / "postings.tsv", "b\t0\na\t1\n");
    auto map = fst::Map::open(map_bytes);
    ResourceAdmission admission(counter);
    auto postings =
        parse_postings_table_in_parts((dir / "postings.tsv").string(), *map, admission, kPostingsLimits, parts);
    ASSERT_TRUE(postings.ok()) << postings.error();
    EXPECT_EQ(postings->ordinals, (std::vector<std::uint32_t>{0, 1}));
  }
}

// The reservations of all rows are made at once when they fit; when they do not, the row whose reservation fails
// is found in row order, before any later failure.
TEST_F(PostingsTable, ReservationThatDoesNotFitInParts) {
  const std::string table = numbered_table(1000, [](int i) { return std::to_string(i) + "\n"; });
  auto map = fst::Map::open(map_bytes);
  const std::string path = (dir / "postings.tsv").string();
  const std::uint64_t needed = 1000 * (8 * 2 + 40);
  for (const std::size_t parts : {0, 1, 3}) {
    test::write_file(dir / "postings.tsv", table);
    {
      ResourceAdmission exact(counter, needed, kProcessLimit);
      auto postings = parse_postings_table_in_parts(path, *map, exact, kPostingsLimits, parts);
      ASSERT_TRUE(postings.ok()) << postings.error();
      EXPECT_EQ(exact.reserved(), needed);
    }
    ResourceAdmission short_by_one(counter, needed - 1, kProcessLimit);
    EXPECT_EQ(parse_postings_table_in_parts(path, *map, short_by_one, kPostingsLimits, parts).error(),
              "index resource admission exceeded");
    EXPECT_EQ(short_by_one.reserved(), needed - 56);  // every row before the last
    // A later failure loses to the reservation that fails first.
    test::write_file(dir / "postings.tsv", table + "zz\t1\n");
    ResourceAdmission with_later_fault(counter, needed - 1, kProcessLimit);
    EXPECT_EQ(parse_postings_table_in_parts(path, *map, with_later_fault, kPostingsLimits, parts).error(),
              "index resource admission exceeded");
  }
  EXPECT_EQ(counter.load(), 0u);
}

TEST_F(PostingsTable, EmptyMapAndEmptyTable) {
  keys({});
  auto postings = read("");
  ASSERT_TRUE(postings.ok()) << postings.error();
  EXPECT_EQ(postings->rows(), 0u);
}

}  // namespace
}  // namespace tesk::indexer
