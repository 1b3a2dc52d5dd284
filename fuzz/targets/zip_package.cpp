// Fuzzes the karaoke bundle check with whole archives through the memory-backed reader: the answer is success or
// one of the check's own sentences; success means one MP3 and one CD+G member chosen and member spans that do not
// overlap; the same input gives the same answer.
#include <algorithm>
#include <set>
#include <string>

#include "fuzz_common.hpp"
#include "main/zip_package.hpp"
#include "unicode_fold/unicode_fold.hpp"

namespace {

// The sentences check_zip_package may fail with, built once on first call and kept for the
// process. A failure whose text is not in this set counts as a broken invariant, so any new
// refusal sentence in the check has to be listed here as well.
const std::set<std::string>& sentences() {
  static const std::set<std::string> all = {
      "ZIP size exceeds bounds",
      "ZIP read exceeds bounds",
      "Invalid ZIP end-record buffer/size",
      "ZIP end record is missing or truncated",
      "Split/ZIP64 archive is unsupported",
      "Invalid ZIP end-record directory geometry",
      "ZIP directory exceeds package bounds",
      "Invalid ZIP directory signature/count",
      "Truncated ZIP directory entry",
      "Truncated ZIP extra field",
      "ZIP64 extra field is unsupported",
      "Truncated ZIP extra field payload",
      "Unsupported ZIP method/flags/disk/ZIP64",
      "Unsafe ZIP member name",
      "Invalid ZIP filename encoding",
      "Legacy ZIP filenames require explicit decoding",
      "Unsafe ZIP path component",
      "Duplicate ZIP member identity",
      "ZIP symlink or special member is unsupported",
      "ZIP member extent overlaps directory",
      "Stored ZIP size mismatch",
      "ZIP expanded size exceeds limit",
      "Nonempty ZIP directory member",
      "Empty karaoke ZIP member",
      "ZIP directory count/size mismatch",
      "ZIP has no matched MP3/CDG pair",
      "Ambiguous MP3+G ZIP pairs",
      "ZIP audio exceeds the 256 MiB playback input limit",
      "ZIP graphics exceeds the 64 MiB CDG input limit",
      "ZIP local header disagrees with directory",
      "ZIP local member geometry exceeds data region",
      "ZIP local extra fields exceed metadata limit",
      "ZIP local filename disagrees with directory",
      "ZIP local sizes/CRC disagree with directory",
      "ZIP descriptor local fields disagree with directory",
      "Truncated ZIP data descriptor",
      "ZIP data descriptor disagrees with directory",
      "Overlapping ZIP members",
  };
  return all;
}

// Compares against the folded name, not the raw one, so the suffix is matched on whatever form the
// fold gives. The name must be strictly longer than the suffix, so a member named only ".mp3" does
// not count as an MP3.
bool has_suffix(const std::string& name, const char* suffix) {
  const std::string folded = tesk::unicode::fold_text(name);
  const std::string s(suffix);
  return folded.size() > s.size() && folded.compare(folded.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::MemoryBound bound(size);
  const std::span<const std::uint8_t> bytes(data, size);
  // Each check gets its own source over the same bytes, so the second starts from a fresh reader;
  // comparing the two results catches answers that depend on state left behind by an earlier read.
  tesk::indexer::MemoryPackageSource first_source(bytes);
  auto first = tesk::indexer::check_zip_package(first_source);
  tesk::indexer::MemoryPackageSource second_source(bytes);
  auto second = tesk::indexer::check_zip_package(second_source);
  if (first.ok() != second.ok()) tesk::fuzz::violated("same input, another answer");
  if (!first.ok()) {
    // On refusal both runs must give the same sentence, and it must come from the table above.
    if (first.error() != second.error()) tesk::fuzz::violated("same input, another sentence");
    if (sentences().count(first.error()) == 0) tesk::fuzz::violated("a sentence outside the check's table");
    return 0;
  }
  // audio_member and cdg_member are indexes into members; they are checked to be in range and
  // distinct before they are used to read member names.
  const auto& members = first->metadata.members;
  const std::size_t audio = first->metadata.audio_member, cdg = first->metadata.cdg_member;
  if (audio >= members.size() || cdg >= members.size() || audio == cdg) tesk::fuzz::violated("chosen members");
  if (!has_suffix(members[audio].name, ".mp3") || !has_suffix(members[cdg].name, ".cdg")) {
    tesk::fuzz::violated("chosen members are not an MP3 and a CD+G file");
  }
  // Every member must have exactly one span, and the second run must have chosen the same audio
  // and CD+G members and found as many spans.
  if (members.size() != first->spans.size() || second->spans.size() != first->spans.size() ||
      second->metadata.audio_member != audio || second->metadata.cdg_member != cdg) {
    tesk::fuzz::violated("same input, another package");
  }
  // Sorts a copy by start so overlap reduces to comparing neighbours. Spans that only touch are
  // accepted: [0,30) then [30,50) passes because 30 < 30 is false, while [0,30) then [29,50) is
  // refused.
  auto spans = first->spans;
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // end < start catches a reversed span; end > size catches one reaching past the archive.
    if (spans[i].end < spans[i].start || spans[i].end > size) tesk::fuzz::violated("span outside the archive");
    if (i > 0 && spans[i].start < spans[i - 1].end) tesk::fuzz::violated("overlapping members accepted");
  }
  return 0;
}
