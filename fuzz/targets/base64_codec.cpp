// Fuzzes the Base64 codec: the vectorised and portable code must give the same text for any bytes and the same
// verdict and bytes for any text, and encoding then decoding gives the bytes back.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "lib/base64.hpp"

namespace b64 = tesk::base64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string vector_text(b64::encoded_size(size), '\0');
  std::string portable_text(vector_text.size(), '\0');
  b64::set_vector_path(true);
  b64::encode(data, size, vector_text.data());
  b64::encode_portable(data, size, portable_text.data());
  if (vector_text != portable_text) tesk::fuzz::violated("vector and portable texts differ");

  // Whole groups of the input read as text.
  const size_t groups = size / 4 * 4;
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<uint8_t> vector_bytes(groups / 4 * 3), portable_bytes(groups / 4 * 3);
  const bool vector_ok = b64::decode_groups(text, groups, vector_bytes.data());
  const bool portable_ok = b64::decode_groups_portable(text, groups, portable_bytes.data());
  if (vector_ok != portable_ok) tesk::fuzz::violated("vector and portable verdicts differ");
  if (vector_ok && vector_bytes != portable_bytes) tesk::fuzz::violated("vector and portable bytes differ");

  const size_t whole = size / 3 * 3;
  std::vector<uint8_t> back(whole);
  if (!b64::decode_groups(vector_text.data(), b64::encoded_size(whole), back.data()) ||
      !std::equal(back.begin(), back.end(), data)) {
    tesk::fuzz::violated("round trip");
  }
  return 0;
}
