#pragma once
// Base64 of the standard alphabet with "=" padding, on raw buffers, so the JSON writer and the picture checks can
// encode and decode in place. On x86-64 processors with AVX2 the bulk of the work runs in vector registers; the
// portable code serves every other machine, the tails, and the tests that compare the two.

#include <cstddef>
#include <cstdint>

namespace tesk::base64 {

constexpr std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes encoded_size(size) characters at out.
void encode(const std::uint8_t* in, std::size_t size, char* out);
void encode_portable(const std::uint8_t* in, std::size_t size, char* out);

// Decodes whole groups of four characters without padding (size a multiple of 4) into size / 4 * 3 bytes at out.
// Returns false when any character is outside the alphabet; out is then left partly written.
bool decode_groups(const char* in, std::size_t size, std::uint8_t* out);
bool decode_groups_portable(const char* in, std::size_t size, std::uint8_t* out);

// Whether this processor can run the vectorised code, and whether it is in use: it is unless switched off (tests
// and benchmarks switch it off to run the portable code through the same entry points).
bool vector_path_supported();
bool vector_path_active();
void set_vector_path(bool enabled);

}  // namespace tesk::base64
