// Fuzzes opening and searching an index: manifest `\n--\n` tracks.tsv `\n--\n` postings.tsv `\n--\n` keys `\n--\n`
// query. The keys part is either a key list (one key per line, built into keys.fst in ascending order with each
// key's rank as its value) or, when it begins with "!", the raw bytes of keys.fst. The files are written to a
// temporary folder and opened; an index that opens is searched at distances 0 to 3 and by prefix. Every failure is
// one line of text; matches are ascending, distinct and inside the index; the admission counter returns to where
// it was once the index is gone.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fst/fst.hpp"
#include "fuzz_common.hpp"
#include "lib/admission.hpp"
#include "lib/index_open.hpp"
#include "lib/index_search.hpp"
#include "lib/search_keys.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk::indexer;

const fs::path& folder() { return tesk::fuzz::process_folder("tesk-fuzz-open-"); }

void write(const char* name, std::string_view bytes) { tesk::fuzz::replace_file(folder() / name, bytes); }

void check_message(const std::string& message) { tesk::fuzz::check_one_line(message); }

void check_rows(const LoadedIndex& index, const tesk::Result<std::vector<std::uint64_t>>& rows) {
  if (!rows.ok()) {
    check_message(rows.error());
    return;
  }
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if ((*rows)[i] >= index.postings().rows()) tesk::fuzz::violated("matched rows are rows of the index");
    if (i > 0 && (*rows)[i - 1] >= (*rows)[i]) tesk::fuzz::violated("matched rows ascend without repeats");
  }
  if (rows->size() > SearchBudgets{}.matched_keys) tesk::fuzz::violated("no more matched keys than the budget");
}

void search(const LoadedIndex& index, std::string_view query) {
  const std::string normalized = normalize_words(query.substr(0, kMaxQueryBytes));
  for (unsigned distance = 0; distance <= 3; ++distance) {
    check_rows(index, search_index(index, normalized, distance, false, true));
    auto tracks = search_tracks(index, query, distance);
    if (!tracks.ok()) {
      check_message(tracks.error());
      continue;
    }
    std::set<std::uint32_t> seen;
    for (const std::uint32_t ordinal : *tracks) {
      if (ordinal >= index.tracks().size()) tesk::fuzz::violated("found tracks are tracks of the index");
      if (!seen.insert(ordinal).second) tesk::fuzz::violated("each track is found once");
    }
  }
  check_rows(index, search_index(index, normalized, 0, true, false));
  auto counted = count_key_matches(index, query, 1, true);
  if (!counted.ok()) check_message(counted.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tesk::fuzz::MemoryBound bound(size);
  const tesk::fuzz::Buffers parts = tesk::fuzz::split(data, size, 5);
  write("manifest.json", parts.present(0) ? parts.parts[0] : "");
  write("tracks.tsv", parts.present(1) ? parts.parts[1] : "");
  write("postings.tsv", parts.present(2) ? parts.parts[2] : "");
  std::string_view keys_part = parts.present(3) ? parts.parts[3] : "";
  if (!keys_part.empty() && keys_part[0] == '!') {
    write("keys.fst", keys_part.substr(1));
  } else {
    std::set<std::string> keys;
    while (!keys_part.empty()) {
      const std::size_t end = std::min(keys_part.find('\n'), keys_part.size());
      if (end > 0) keys.emplace(keys_part.substr(0, end));
      keys_part.remove_prefix(std::min(end + 1, keys_part.size()));
    }
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const std::string& key : keys) entries.emplace_back(key, entries.size());
    auto map_bytes = tesk::fst::build_map(entries, tesk::fst::BuilderOptions{1024});
    if (!map_bytes.ok()) tesk::fuzz::violated("sorted distinct keys build a map");
    write("keys.fst", std::string_view(reinterpret_cast<const char*>(map_bytes->data()), map_bytes->size()));
  }
  const std::string_view query = parts.present(4) ? parts.parts[4] : "";

  const std::uint64_t before = process_admission_counter().load();
  {
    auto index = open_index(folder().string());
    if (!index.ok()) {
      check_message(index.error());
    } else {
      if (index->postings().rows() != index->keys().len()) tesk::fuzz::violated("a posting row per key");
      search(*index, query);
    }
  }
  if (process_admission_counter().load() != before) tesk::fuzz::violated("the admission counter is released");
  return 0;
}
