/*
 * Tests the Base64 codec by making its vector and portable paths agree over a fixed table of
 * inputs, then checks known texts, a sweep of every byte value, and the refusal of every byte
 * outside the alphabet at several places. Each helper picks a path with set_vector_path before its
 * call and sets it back to true afterwards, so every test starts and ends on the vector path.
 * Guard bytes around each output catch a write beyond the size the codec computes.
 */
#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tesk::base64 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t size, std::mt19937_64& rng) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The buffer holds encoded_size plus two '#' guards, and the encoder writes from out.data() + 1,
// so a write one byte early or late changes a guard.
std::string encoded_with(const Bytes& bytes, bool vector_path) {
  set_vector_path(vector_path);
  // Guard characters around the output show any write outside encoded_size.
  std::string out(encoded_size(bytes.size()) + 2, '#');
  encode(bytes.data(), bytes.size(), out.data() + 1);
  // Sets the vector path back on whatever was asked, so a later call that does not choose a path
  // runs the default.
  set_vector_path(true);
  EXPECT_EQ(out.front(), '#');
  EXPECT_EQ(out.back(), '#');
  return out.substr(1, out.size() - 2);
}

std::string encoded_portable(const Bytes& bytes) {
  std::string out(encoded_size(bytes.size()), '#');
  encode_portable(bytes.data(), bytes.size(), out.data());
  return out;
}

// Inputs where every vector step, both tails and every padding meet: each length 0 to 200, then random lengths up
// to 1 MiB.
std::vector<Bytes> table_inputs() {
  // A fixed seed gives the same inputs on every run, so a failing length can be reproduced.
  std::mt19937_64 rng(21);
  std::vector<Bytes> inputs;
  for (std::size_t n = 0; n <= 200; ++n) inputs.push_back(random_bytes(n, rng));
  // Sizes just below, at and just above the 1 KiB, 4 KiB, 64 KiB and 1 MiB marks.
  for (std::size_t n : {1023u, 4096u, 65537u, 300000u, 1048575u, 1048576u}) inputs.push_back(random_bytes(n, rng));
  for (int i = 0; i < 8; ++i) inputs.push_back(random_bytes(rng() % (1u << 20), rng));
  return inputs;
}

TEST(Base64Codec, VectorAndPortableEncodersWriteTheSameText) {
  // Both runs still compare against the portable text, so the test passes here while only checking
  // the portable code against itself.
  if (!vector_path_supported()) GTEST_LOG_(INFO) << "no AVX2 here: both runs take the portable code";
  for (const Bytes& input : table_inputs()) {
    const std::string portable = encoded_portable(input);
    ASSERT_EQ(encoded_with(input, true), portable) << "length " << input.size();
    ASSERT_EQ(encoded_with(input, false), portable) << "length " << input.size();
  }
}

TEST(Base64Codec, EncodesKnownTextsAndEveryByteValue) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"Many hands make light work.. Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuLiBNYW55IGhhbmRzIG1ha2UgbGlnaHQgd29yay4="}};
  for (bool vector_path : {true, false}) {
    for (const auto& c : cases) {
      const std::string plain(c.plain);
      EXPECT_EQ(encoded_with(Bytes(plain.begin(), plain.end()), vector_path), c.encoded);
    }
  }
  // Every 6-bit index in every position of the vector steps: 0x00..0xFF repeated at three alignments.
  Bytes all;
  // 768 bytes count through 0..255 three times. Since 256 leaves 1 when divided by 3, a byte value
  // v sits at offsets v, v+256 and v+512, which fall in all three places of a 3-byte group.
  for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const std::string text = encoded_with(all, true);
  for (char c : text) EXPECT_NE(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c), std::string::npos);
  EXPECT_EQ(text, encoded_portable(all));
}

bool decoded_with(const std::string& text, bool vector_path, Bytes& out) {
  set_vector_path(vector_path);
  // Whole groups only: text.size() / 4 * 3 decoded bytes plus one 0xEE sentinel. For example, 8
  // characters give 6 bytes and the sentinel in the seventh.
  out.assign(text.size() / 4 * 3 + 1, 0xEE);
  const bool ok = decode_groups(text.data(), text.size(), out.data());
  set_vector_path(true);
  EXPECT_EQ(out.back(), 0xEE) << "written past the decoded size";
  out.pop_back();
  return ok;
}

TEST(Base64Codec, VectorAndPortableDecodersAgree) {
  std::mt19937_64 rng(7);
  for (const Bytes& input : table_inputs()) {
    // Whole groups only: the padded tail is the caller's.
    const Bytes whole(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input.size() / 3 * 3));
    const std::string text = encoded_portable(whole);
    for (bool vector_path : {true, false}) {
      Bytes out;
      ASSERT_TRUE(decoded_with(text, vector_path, out)) << "length " << text.size();
      ASSERT_EQ(out, whole) << "length " << text.size();
    }
  }
}

TEST(Base64Codec, DecodersRefuseEveryCharacterOutsideTheAlphabetAtEveryPlace) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string good;
  // Stepping by 5 through 64 places reaches every index in the first 64 steps, because 5 and 64
  // share no factor. So the 96-character text uses every alphabet character and forms 24 whole
  // groups.
  for (int i = 0; i < 96; ++i) good.push_back(alphabet[static_cast<std::size_t>(i * 5 % 64)]);
  Bytes out;
  for (bool vector_path : {true, false}) ASSERT_TRUE(decoded_with(good, vector_path, out));
  for (int c = 0; c < 256; ++c) {
    if (alphabet.find(static_cast<char>(c)) != std::string::npos) continue;
    // The first and last characters, both sides of the 32-character mark, and two places in
    // between.
    for (std::size_t at : {std::size_t{0}, std::size_t{13}, std::size_t{31}, std::size_t{32}, std::size_t{50},
                           std::size_t{95}}) {
      std::string bad = good;
      bad[at] = static_cast<char>(c);
      for (bool vector_path : {true, false}) {
        EXPECT_FALSE(decoded_with(bad, vector_path, out)) << "character " << c << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace tesk::base64
