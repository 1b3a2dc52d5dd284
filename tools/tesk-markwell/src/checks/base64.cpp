#include "checks/checks.hpp"
#include "lib/base64.hpp"

namespace tesk::checks {

std::string base64_encode(ByteView bytes) {
  std::string out(base64::encoded_size(bytes.size()), '=');
  base64::encode(bytes.data(), bytes.size(), out.data());
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  const auto invalid = [] { return fail("Invalid picture encoding"); };
  if (text.size() % 4 != 0) return invalid();
  if (text.empty()) return Bytes{};
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out(text.size() / 4 * 3 - padding);
  const std::size_t full = padding ? text.size() - 4 : text.size();
  if (!base64::decode_groups(text.data(), full, out.data())) return invalid();
  if (padding) {
    // The last group through the portable decoder, with its padding replaced by "A" (index 0).
    char last[4] = {text[full], text[full + 1], padding == 1 ? text[full + 2] : 'A', 'A'};
    std::uint8_t bytes[3];
    if (!base64::decode_groups_portable(last, 4, bytes)) return invalid();
    // Canonical form: the bits the padding stands for must be zero.
    if (bytes[padding == 2 ? 1 : 2] != 0) return invalid();
    out[full / 4 * 3] = bytes[0];
    if (padding == 1) out[full / 4 * 3 + 1] = bytes[1];
  }
  return out;
}

}  // namespace tesk::checks
