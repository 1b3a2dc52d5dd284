/*
 * Builds minimal PNG and JPEG images by hand and checks the picture rules against them. The tests
 * cover the side and pixel limits, the JPEG marker walk, truncated input, and the order and
 * messages of parse_artwork_entry. When ffmpeg is available, real images are checked too.
 */
#include <gtest/gtest.h>

#include "checks/checks.hpp"
#include "support.hpp"

namespace tesk::checks {
namespace {

using id3::view;
using test::hex;

void put32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A 33-byte PNG: the signature, the IHDR length and type, both dimensions, then the remaining IHDR
// bytes and a CRC that the checker never reads.
Bytes png(std::uint32_t width, std::uint32_t height) {
  Bytes b = hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52");
  put32(b, width);
  put32(b, height);
  const Bytes tail = hex("08 06 00 00 00 00 00 00 00");
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A segment: FF, marker, length (covering itself) and a body.
Bytes segment(std::uint8_t marker, const Bytes& body) {
  // The length is the body plus 2, written high byte first. A 9-byte body gives 00 0B.
  Bytes b{0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
          static_cast<std::uint8_t>(body.size() + 2)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A 9-byte frame header body: precision, then height before width. Its segment length is 11, which
// reaches the checker's minimum of 8.
Bytes frame_header(std::uint8_t marker, std::uint16_t width, std::uint16_t height) {
  return segment(marker, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                          static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
}

// Wraps the segments between SOI and EOI.
Bytes jpeg(std::initializer_list<Bytes> parts) {
  Bytes b{0xFF, 0xD8};
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  const Bytes tail = hex("FF D9");
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(PictureImage, PngSizeBounds) {
  const struct {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {{4096, 3906, true}, {4000, 4001, false}, {4097, 1, false}, {0, 10, false},
               {1, 1, true},       {4096, 1, true},     {1, 4097, false}, {4000, 4000, true},
               {3999, 4001, true}, {4001, 3999, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(picture_image_acceptable(view(png(c.w, c.h)), "image/png"), c.ok) << c.w << "x" << c.h;
  }
}

TEST(PictureImage, PngNeedsSignatureIhdrAndMatchingMime) {
  Bytes bad_chunk = png(10, 10);
  // Byte 12 starts the chunk type, so IHDR is no longer found. A 23-byte PNG is one byte short of
  // the 24 needed.
  bad_chunk[12] = 'X';
  EXPECT_FALSE(picture_image_acceptable(view(bad_chunk), "image/png"));
  Bytes short_png = png(10, 10);
  short_png.resize(23);
  EXPECT_FALSE(picture_image_acceptable(view(short_png), "image/png"));
  EXPECT_FALSE(picture_image_acceptable(view(png(10, 10)), "image/jpeg"));
  EXPECT_FALSE(picture_image_acceptable(view(png(10, 10)), "image/PNG"));
  EXPECT_FALSE(picture_image_acceptable(view(png(10, 10)), "image/gif"));
}

TEST(PictureImage, JpegMarkerWalk) {
  const Bytes app0 = segment(0xE0, hex("4A 46 49 46 00 01 01 00 00 01 00 01 00 00"));
  const Bytes dqt = segment(0xDB, Bytes(65, 1));
  const Bytes huffman = segment(0xC4, Bytes(10, 0));
  const Bytes scan = segment(0xDA, Bytes(10, 0));
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"APP segments then SOF0", jpeg({app0, dqt, frame_header(0xC0, 640, 480)}), true},
      {"fill bytes before a marker", jpeg({app0, hex("FF FF FF"), frame_header(0xC0, 16, 16)}), true},
      {"restart marker has no length", jpeg({hex("FF D0"), frame_header(0xC0, 16, 16)}), true},
      {"progressive frame", jpeg({app0, frame_header(0xC2, 100, 50)}), true},
      {"lossless frame", jpeg({frame_header(0xC3, 100, 50)}), true},
      {"scan before any frame header", jpeg({app0, scan, frame_header(0xC0, 16, 16)}), false},
      {"Huffman table is no frame header", jpeg({huffman, scan}), false},
      {"end of image first", jpeg({}), false},
      {"too wide", jpeg({frame_header(0xC0, 4097, 16)}), false},
      {"zero height", jpeg({frame_header(0xC0, 16, 0)}), false},
      {"segment length below 2", jpeg({hex("FF E0 00 01 00 00"), frame_header(0xC0, 16, 16)}), false},
      {"no FF at a segment start", jpeg({hex("00"), frame_header(0xC0, 16, 16)}), false},
      {"short frame header is skipped", jpeg({segment(0xC0, hex("08 00 10 00")), frame_header(0xC1, 9, 9)}), true},
      {"not a JPEG", hex("FF D9 FF C0 00 11"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_image_acceptable(view(c.bytes), "image/jpeg"), c.ok) << c.name;
}

TEST(PictureImage, TruncatedJpegNeverReadsPastTheEnd) {
  const Bytes full = jpeg({segment(0xE0, Bytes(20, 0)), frame_header(0xC0, 16, 16)});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Every prefix that cuts into the frame header segment is refused (ASan watches the reads).
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const bool ok = picture_image_acceptable(view(cut), "image/jpeg");
    // SOI (2) plus the APP0 segment (24) plus the frame header segment (13) is 39. The header's
    // end must lie within the prefix, and the trailing EOI is never needed.
    EXPECT_EQ(ok, n >= 2 + 24 + 13) << n;
  }
}

// A valid entry except for data, which each test supplies.
json::Object entry(std::string data) {
  return json::Object{{"mime", "image/png"}, {"type", 3}, {"description", "front"}, {"data", std::move(data)}};
}

TEST(ArtworkEntry, ReadsANewPicture) {
  const Bytes image = png(300, 300);
  const auto parsed = parse_artwork_entry(json::Value(entry(base64_encode(view(image)))));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->mime, "image/png");
  EXPECT_EQ(parsed->picture_type, 3);
  EXPECT_EQ(parsed->description, "front");
  EXPECT_EQ(parsed->data, image);
}

TEST(ArtworkEntry, ChecksRunInOrderWithExactMessages) {
  Bytes image = png(300, 300);
  // The PNG is 33 bytes, and one more makes 34. Since 34 mod 3 = 1, the encoding ends in "==", and
  // stripping the padding gives a case that must be refused.
  image.push_back(0);  // a length that needs Base64 padding
  const std::string good = base64_encode(view(image));
  const auto with = [&](std::string key, json::Value value) {
    auto e = entry(good);
    e.set(std::move(key), std::move(value));
    return json::Value(std::move(e));
  };
  const auto without = [&](std::string_view key) {
    auto e = entry(good);
    e.erase(key);
    return json::Value(std::move(e));
  };
  const std::string limits = "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";
  std::string unpadded = good;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded.size(), good.size());
  const struct {
    const char* name;
    json::Value value;
    std::string message;
  } cases[] = {
      {"not an object", json::Value("x"), "Picture MIME required"},
      {"no MIME", without("mime"), "Picture MIME required"},
      {"MIME not a string", with("mime", 1), "Picture MIME required"},
      {"type 21", with("type", 21), "Invalid picture type"},
      {"type 2.0", with("type", 2.0), "Invalid picture type"},
      {"type -1", with("type", -1), "Invalid picture type"},
      {"type absent", without("type"), "Invalid picture type"},
      {"no description", without("description"), "Picture description required"},
      {"description of 4,097 bytes", with("description", std::string(4097, 'd')), "Invalid picture description"},
      {"description with NUL", with("description", std::string("a\0b", 3)), "Invalid picture description"},
      {"no data", without("data"), "Picture exceeds bounds"},
      {"data not a string", with("data", 5), "Picture exceeds bounds"},
      {"12,582,913 characters", with("data", std::string(12582913, 'A')), "Picture exceeds bounds"},
      {"unpadded", with("data", unpadded), "Invalid picture encoding"},
      {"white space", with("data", good.substr(0, 4) + "\n" + good.substr(4)), "Invalid picture encoding"},
      {"not an image", with("data", "AAAA"), limits},
      {"MIME case matters", with("mime", "image/PNG"), limits},
      {"12,582,912 characters decode to more than 8 MiB", with("data", std::string(12582912, 'A')),
       limits},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_artwork_entry(c.value);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error(), c.message) << c.name;
  }
  // The boundary values are accepted: type 20, an empty description, a 4,096-byte description, and
  // unknown members, which are ignored.
  EXPECT_TRUE(parse_artwork_entry(with("type", 20)).ok());
  EXPECT_TRUE(parse_artwork_entry(with("description", "")).ok());
  EXPECT_TRUE(parse_artwork_entry(with("description", std::string(4096, 'd'))).ok());
  EXPECT_TRUE(parse_artwork_entry(with("extra", "ignored")).ok());
}

TEST(PictureImage, RealImagesFromFfmpegPass) {
  // A 64×48 frame from ffmpeg's test source is written in each format. The test is skipped when
  // ffmpeg is missing.
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  test::TempDir dir;
  const auto png_path = dir / "c.png";
  const auto jpg_path = dir / "c.jpg";
  ASSERT_EQ(test::run("ffmpeg -v error -f lavfi -i color=c=red:s=64x48 -frames:v 1 " + png_path.string()), 0);
  ASSERT_EQ(test::run("ffmpeg -v error -f lavfi -i color=c=red:s=64x48 -frames:v 1 " + jpg_path.string()), 0);
  EXPECT_TRUE(picture_image_acceptable(view(test::read_file(png_path)), "image/png"));
  EXPECT_TRUE(picture_image_acceptable(view(test::read_file(jpg_path)), "image/jpeg"));
}

}  // namespace
}  // namespace tesk::checks
