#pragma once
// The input forms of the fuzz targets, shared with the regression tests made from their findings: inputs that
// feed several buffers to one entry separate them with "\n--\n", and findings are kept as files of the corpus.

#include <string>
#include <string_view>
#include <vector>

namespace tesk::fuzzregress {

inline constexpr std::string_view kSeparator = "\n--\n";

// The buffers of one input: split at each separator, at most parts buffers (the last one keeps any further
// separators). A missing buffer is absent, which differs from an empty one.
std::vector<std::string_view> split_input(std::string_view input, std::size_t parts);

// The bytes of fuzz/corpus/<target>/<name> under the source tree, in a buffer of exactly their size (so a read
// past the end is caught as it is under the fuzzer); empty when the file cannot be read.
std::vector<char> corpus_input(std::string_view source_dir, std::string_view target, std::string_view name);

}  // namespace tesk::fuzzregress
