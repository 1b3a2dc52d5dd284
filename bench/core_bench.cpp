// The indexer's core checks beside the libraries a reader would otherwise reach for: the karaoke ZIP check
// (memory-backed, metadata only) beside libzip opening the same bytes with consistency checks and stating every
// entry, and name folding beside ICU doing NFD, simple case folding and NFD on the same texts.

#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/tests/zip_builder.hpp"
#include "main/zip_package.hpp"
#include "unicode_fold/unicode_fold.hpp"

namespace {

using tesk::test::BuildMember;
using tesk::test::ZipBytes;

// One MP3+G pair, and filler members up to `members` in all, as a bundle of that many entries.
const ZipBytes& bundle(std::size_t members) {
  // Bundles are cached by member count, so each size is built once no matter how many benchmarks
  // use it.
  static std::vector<std::pair<std::size_t, ZipBytes>> made;
  for (const auto& [count, bytes] : made) {
    if (count == members) return bytes;
  }
  // The MP3 and CDG members take 4,096 and 2,048 bytes; with members = 2 the loop below adds
  // nothing, and with 4,096 it adds 4,094 fillers named "extras/page 2.txt" through "extras/page
  // 4095.txt".
  std::vector<BuildMember> list = {tesk::test::member("Artist - Title.mp3", 4096),
                                   tesk::test::member("Artist - Title.cdg", 2048)};
  for (std::size_t i = 2; i < members; ++i) {
    list.push_back(tesk::test::member("extras/page " + std::to_string(i) + ".txt", 32));
  }
  made.emplace_back(members, tesk::test::build_zip(list).bytes);
  return made.back().second;
}

void BM_ZipCheck_Tesk(benchmark::State& state) {
  const ZipBytes& bytes = bundle(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The source is made inside the loop, so its setup is timed along with the check.
    tesk::indexer::MemoryPackageSource source(bytes);
    auto package = tesk::indexer::check_zip_package(source);
    if (!package.ok()) {
      // Returning after SkipWithError ends the run; the library allows this.
      state.SkipWithError(package.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(package->spans.data());
  }
  state.counters["members"] = static_cast<double>(state.range(0));
}

void BM_ZipCheck_Libzip(benchmark::State& state) {
  const ZipBytes& bytes = bundle(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 tells libzip not to free the caller's bytes when the source is released.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // ZIP_CHECKCONS asks libzip for its extra consistency checks, the counterpart of the check
    // being compared against.
    zip_t* archive = source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
      // libzip does not take the source over when opening fails, so it is freed here.
      if (source) zip_source_free(source);
      state.SkipWithError(zip_error_strerror(&error));
      zip_error_fini(&error);
      return;
    }
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
      zip_stat_t stat;
      // Entries whose stat fails are skipped; the sum of sizes only keeps the loop from being
      // optimised away.
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0) total += stat.size;
    }
    benchmark::DoNotOptimize(total);
    // zip_discard closes the read-only archive without writing and releases the source with it.
    zip_discard(archive);
    zip_error_fini(&error);
  }
  state.counters["members"] = static_cast<double>(state.range(0));
}

// Two members is the bare pair; 4,096 shows how the check scales with the central directory.
BENCHMARK(BM_ZipCheck_Tesk)->Arg(2)->Arg(4096);
BENCHMARK(BM_ZipCheck_Libzip)->Arg(2)->Arg(4096);

// File stems as a karaoke library holds them: ASCII "Artist - Title" names, or names with letters of other scripts
// and marks, precomposed and decomposed, in mixed case.
std::vector<std::string> make_stems(bool ascii_only) {
  static const char* const kAscii[] = {"The ", "Band", "SONG", "Love", " - ", "Night", "Karaoke", "(Live)",
                                       "Version", "Dancing", "Queen", "Hit", "01", "Mix", "Blue", "River"};
  static const char* const kOther[] = {"Café", "ÉCOLE", "Mötley", "Crüe", "Beyoncé", "Ñandú", "Straße", "ΑΘΗΝΑ",
                                       "Москва", "東京", "サクラ", "노래방", "Cafe\u0301", "A\u0323\u0301",
                                       "Ａｂｃ", "Ωmega", "İstanbul", "Øresund"};
  // A fixed seed gives the same stems on every run, so results can be compared across runs.
  std::mt19937 random(2024);
  std::vector<std::string> stems;
  stems.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) {
    std::string stem;
    // Each stem has 3 to 7 words.
    const int words = 3 + static_cast<int>(random() % 5);
    // In the mixed set, every second stem carries at least one word of another script.
    const bool other = !ascii_only && i % 2 == 1;
    for (int w = 0; w < words; ++w) {
      // Taking the first word from kOther guarantees one other-script word; each later word has a
      // one-in-three chance.
      if (other && (w == 0 || random() % 3 == 0)) {
        stem += kOther[random() % std::size(kOther)];
      } else {
        stem += kAscii[random() % std::size(kAscii)];
      }
      // Every word, the last included, is followed by a space, so every stem ends in one.
      stem += ' ';
    }
    stems.push_back(std::move(stem));
  }
  return stems;
}

// Both sets are built on the first call, whichever one is asked for, and kept for the program's
// life.
const std::vector<std::string>& stems(bool ascii_only) {
  static const std::vector<std::string> mixed = make_stems(false);
  static const std::vector<std::string> ascii = make_stems(true);
  return ascii_only ? ascii : mixed;
}

void fold_with_tesk(benchmark::State& state, bool ascii_only) {
  const auto& texts = stems(ascii_only);
  // Counts input bytes across all iterations, so throughput is measured against the unfolded text.
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      std::string folded = tesk::unicode::fold_text(text);
      benchmark::DoNotOptimize(folded.data());
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

std::string fold_with_icu_one(const icu::Normalizer2& nfd, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString decomposed = nfd.normalize(source, status);
  icu::UnicodeString folded;
  // getBuffer with a capacity and then releaseBuffer(0) reserves room while leaving the string
  // empty, so the appends below do not reallocate.
  folded.getBuffer(decomposed.length() + 8);
  folded.releaseBuffer(0);
  // char32At reads one code point and U16_LENGTH gives its length of 1 or 2 UTF-16 units, so
  // surrogate pairs are folded whole.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    folded.append(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    i += U16_LENGTH(c);
  }
  icu::UnicodeString again = nfd.normalize(folded, status);
  // ICU calls return at once when status already holds an error, so one check after the last call
  // also catches a failure in the earlier normalize.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  std::string out;
  again.toUTF8String(out);
  return out;
}

void fold_with_icu(benchmark::State& state, bool ascii_only) {
  UErrorCode status = U_ZERO_ERROR;
  // The NFD instance is a singleton owned by ICU and is not deleted here.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) {
    state.SkipWithError(u_errorName(status));
    return;
  }
  const auto& texts = stems(ascii_only);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      std::string folded = fold_with_icu_one(*nfd, text);
      benchmark::DoNotOptimize(folded.data());
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Fold_Tesk_Mixed(benchmark::State& state) { fold_with_tesk(state, false); }
void BM_Fold_Icu_Mixed(benchmark::State& state) { fold_with_icu(state, false); }
void BM_Fold_Tesk_Ascii(benchmark::State& state) { fold_with_tesk(state, true); }
void BM_Fold_Icu_Ascii(benchmark::State& state) { fold_with_icu(state, true); }

BENCHMARK(BM_Fold_Tesk_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold_Icu_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold_Tesk_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold_Icu_Ascii)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
