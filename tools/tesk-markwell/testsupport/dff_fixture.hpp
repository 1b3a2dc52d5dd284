#pragma once
// A byte builder for DSDIFF fixtures, written from the published file layout and independently of the library's
// chunk writer, so a test cannot agree with itself. A file is a list of top-level chunks; the DST sound data is a
// list of local chunks, so the builder knows where every frame lands and can write a matching DSTI index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace tesk::test::dfffx {

Bytes be(std::uint64_t value, int width);

// id, u64 size, data, and when the data is odd one pad byte (nullopt leaves it out). declared replaces the size.
Bytes chunk(std::string_view id, const Bytes& data, std::optional<std::uint8_t> pad = 0,
            std::optional<std::uint64_t> declared = std::nullopt);

Bytes fver(std::uint8_t a = 1, std::uint8_t b = 5, std::uint8_t c = 0, std::uint8_t d = 0);
Bytes fs(std::uint32_t rate = 2822400);
Bytes chnl(std::uint16_t channels = 2);
Bytes cmpr(std::string_view type = "DSD ", std::string_view name = "not compressed");
// "SND " then the local chunks; fs, chnl and cmpr of the defaults when locals is empty.
Bytes prop(const std::vector<Bytes>& locals = {});
Bytes default_prop_locals(std::vector<Bytes> extra = {}, std::string_view type = "DSD ");
// u32 length then the text.
Bytes native_text(std::string_view id, std::string_view text);
Bytes diin(std::optional<std::string> title, std::optional<std::string> artist);
Bytes comt();
// Pseudo-random bytes (deterministic by seed).
Bytes noise(std::size_t n, std::uint32_t seed = 1);
Bytes dsd(std::size_t bytes, std::uint32_t seed = 1);
// A whole ID3 chunk around a tag, optionally followed by tail bytes inside the chunk.
Bytes id3_chunk(const Bytes& tag, const Bytes& tail = {}, std::string_view id = "ID3 ");

// DST sound data as local chunks.
struct Dst {
  std::vector<Bytes> locals;  // FRTE first, then DSTF/DSTC…
  // FRTE, then per frame a DSTF of the given size (and a DSTC when crc).
  static Dst frames(std::uint32_t count, std::size_t frame_size = 5, bool crc = true);
  Bytes chunk() const;
  // Absolute data offsets and sizes of the DSTF chunks when the sound chunk header is at sound_offset.
  Bytes index(std::uint64_t sound_offset) const;
};

// "FRM8", form size (physical size − 12 unless given), "DSD ", the chunks.
Bytes form(const std::vector<Bytes>& chunks, std::optional<std::uint64_t> form_size = std::nullopt);
// The offset at which chunk i of form(chunks) starts.
std::uint64_t offset_of(const std::vector<Bytes>& chunks, std::size_t i);

// The plain 2-channel DSD file of the examples: FVER, PROP, optional DIIN, DSD data.
Bytes dsd_file(std::optional<std::string> title = std::string("Native T"),
               std::optional<std::string> artist = std::string("Native A"), std::size_t sound_bytes = 64);
// FVER, PROP (DST), DST sound with count frames, DSTI matching it when index.
Bytes dst_file(std::uint32_t count, bool index = true, std::size_t frame_size = 5);

}  // namespace tesk::test::dfffx
