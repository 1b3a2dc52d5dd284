// Fuzzes structured_transcode: the first byte picks the format, the rest is the text. Whatever is delivered must
// decode to the same value as the input, and any text that decodes must re-encode in both formats and decode to
// an equal value. The GCF read-back, which compares as it reads, must agree with reading the value whole.
#include "fuzz_common.hpp"
#include "gcf/gcf.hpp"
#include "structured/structured.hpp"

namespace {

void keep(const uint8_t* bytes, uint64_t len, void* ctx) {
  auto* out = static_cast<std::pair<int, std::string>*>(ctx);
  ++out->first;
  out->second.assign(reinterpret_cast<const char*>(bytes), len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const tesk::fuzz::MemoryBound bound(size);
  const uint32_t format = data[0] % 4;
  std::pair<int, std::string> out{0, {}};
  const bool ok = structured_transcode(data + 1, size - 1, format, keep, &out);
  if (ok != (out.first == 1)) tesk::fuzz::violated("the byte callback runs once exactly on success");
  if (ok && format == 3) tesk::fuzz::violated("an unknown format is refused");
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto original = tesk::structured_decode(input, tesk::kTranscodeInputCap);
  if (ok) {
    auto again = tesk::structured_decode(out.second, tesk::kTranscodeInputCap);
    if (!original.ok() || !again.ok()) tesk::fuzz::violated("a transcoded text decodes again");
    if (!(*original == *again)) tesk::fuzz::violated("a transcoded text keeps its value");
    if (format == 1 && out.second.rfind("GCF", 0) != 0) tesk::fuzz::violated("format 1 gives GCF");
  }
  if (!original.ok()) return 0;
  if (auto gcf_text = tesk::gcf::write(*original); gcf_text.ok()) {
    auto back = tesk::gcf::read(*gcf_text);
    const bool equal = back.ok() && *back == *original;
    if (tesk::gcf::reads_back_as(*gcf_text, *original) != equal) {
      tesk::fuzz::violated("the comparing read-back agrees with reading the value whole");
    }
    if (back.ok() && !equal && !tesk::gcf::reads_back_as(*gcf_text, *back)) {
      tesk::fuzz::violated("a GCF text reads back as the value it reads to");
    }
  }
  for (uint32_t f : {0u, 1u}) {
    auto encoded = tesk::structured_encode(*original, f);
    // GCF may refuse a value (an integer it cannot hold, say); JSON holds every value that decoded.
    if (!encoded.ok() && f == 0) tesk::fuzz::violated("a decoded value encodes as JSON");
    if (!encoded.ok()) continue;
    auto decoded = tesk::structured_decode(*encoded, tesk::kTranscodeInputCap);
    if (!decoded.ok()) tesk::fuzz::violated("an encoded value decodes again");
    if (!(*decoded == *original)) tesk::fuzz::violated("an encoded value decodes to an equal value");
  }
  return 0;
}
