// Fuzzes name folding, canonical decomposition and both header sniffers: no crash; valid UTF-8 in gives valid
// UTF-8 out; folding and decomposing twice change nothing; the ASCII path agrees with the table path; bytes that
// are not UTF-8 are refused by the fold and pass through decomposition.
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "lib/utf8.hpp"
#include "media_header/media_header.hpp"
#include "unicode_fold/unicode_fold.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::MemoryBound bound(size);
  const std::span<const std::uint8_t> bytes(data, size);
  volatile bool sniffed = tesk::media_header::sniff_media_header(bytes) || tesk::media_header::sniff_mpeg_audio(bytes);
  (void)sniffed;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string decomposed = tesk::unicode::canonical_decompose(text);
  if (tesk::unicode::canonical_decompose(decomposed) != decomposed) tesk::fuzz::violated("decomposition twice");
  if (!tesk::utf8::is_valid(text)) {
    bool refused = false;
    try {
      (void)tesk::unicode::fold_text(text);
    } catch (const std::logic_error&) {
      refused = true;
    }
    if (!refused) tesk::fuzz::violated("bytes that are not UTF-8 folded");
    return 0;
  }
  if (!tesk::utf8::is_valid(decomposed)) tesk::fuzz::violated("decomposition left valid UTF-8");
  const std::string folded = tesk::unicode::fold_text(text);
  if (!tesk::utf8::is_valid(folded)) tesk::fuzz::violated("fold left valid UTF-8");
  if (tesk::unicode::fold_text(folded) != folded) tesk::fuzz::violated("folding twice");
  if (tesk::unicode::canonical_decompose(folded) != folded) tesk::fuzz::violated("fold not decomposed");
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // A trailing é sends the same ASCII text through the tables.
    if (tesk::unicode::fold_text(std::string(text) + "\xC3\xA9") != folded + "e\xCC\x81") {
      tesk::fuzz::violated("ASCII path and table path differ");
    }
  }
  return 0;
}
