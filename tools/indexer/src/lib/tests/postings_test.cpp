#include <gtest/gtest.h>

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

TEST_F(PostingsTable, EmptyMapAndEmptyTable) {
  keys({});
  auto postings = read("");
  ASSERT_TRUE(postings.ok()) << postings.error();
  EXPECT_EQ(postings->rows(), 0u);
}

}  // namespace
}  // namespace tesk::indexer
