#pragma once
// APEv2 tags as the files hold them: an ordered list of items under their own keys, read from the 32-byte footer
// that ends the tag (and the header that may precede the items), and written back as header, items and footer.
//
// One parser serves every reader: the layer's best-attempt reading (damage after the last readable item is
// skipped, and the tag remembers that it was damaged) and the strict reading of TAK files, which refuses any
// departure from the layout with one sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "stream/stream.hpp"
#include "taglayer/generic.hpp"

namespace tesk::taglayer {

enum class ApeKind : std::uint8_t { Text = 0, Binary = 1, Locator = 2 };

struct ApeItem {
  std::string key;
  ApeKind kind = ApeKind::Text;
  Bytes value;  // UTF-8 text for text and locator items
  bool read_only = false;

  std::string_view text() const { return {reinterpret_cast<const char*>(value.data()), value.size()}; }
};

struct ApeTag {
  std::vector<ApeItem> items;
  bool read_only = false;  // the tag's own flag (footer bit 0)

  // The first item whose key matches with ASCII case ignored.
  const ApeItem* find(std::string_view key) const;
  // Removes every item whose key matches; the others keep their order.
  void remove(std::string_view key);
  // Removes the item's key, then appends the item.
  void insert(ApeItem item);
};

inline constexpr const char* kApeKeyLength = "item key has an invalid length (< 2 || > 255)";
inline constexpr const char* kApeKeyCharacters = "item key contains invalid characters";
inline constexpr const char* kApeKeyReserved = "item key is reserved by another tag format";

inline constexpr std::uint32_t kApeVersion = 2000;
inline constexpr std::uint32_t kApeFlagReadOnly = 1u;
inline constexpr std::uint32_t kApeFlagIsHeader = 1u << 29;
inline constexpr std::uint32_t kApeFlagNoFooter = 1u << 30;
inline constexpr std::uint32_t kApeFlagHasHeader = 1u << 31;
// The largest tag the best-attempt reader buffers (single items stay under the thread's item limit).
inline constexpr std::uint64_t kMaxApeTagBytes = std::uint64_t{64} << 20;

// Builds an item, refusing keys outside the APEv2 rules: 2 to 255 characters from U+0020 to U+007E, and none of
// "ID3", "TAG", "MP+", "OggS" (ASCII case ignored).
Result<ApeItem> make_ape_item(std::string_view key, ApeKind kind, Bytes value, bool read_only = false);

// Header, items in model order and footer (version 2000). A tag without items is no bytes at all.
Bytes serialize_ape_tag(const ApeTag& tag);

enum class ApeReading : std::uint8_t { BestAttempt, Strict };

// A tag found before a region end.
struct ApeTagSpan {
  bool present = false;
  std::uint64_t offset = 0;  // the header when there is one, else the first item; without a tag the region end
  std::uint64_t size = 0;    // header, items and footer
  ApeTag tag;
  // Best-attempt reading stopped at damage: items after it were not read.
  bool damaged = false;
};

// The APEv2 tag whose footer ends at region_end, if any. Strict reading refuses a footer, header or item out of
// rule with its sentence; best-attempt reading takes a footer whose tag size cannot fit as a damaged empty tag
// (not present) and stops at the first item it cannot read.
Result<ApeTagSpan> read_ape_tag_before(stream::CallerStream& stream, std::uint64_t region_end, ApeReading reading);

// The tag of an APE, Musepack or WavPack file: the tag that ends before the ID3v1 tail, or at the end.
struct ApeFileTag {
  ApeTagSpan span;
  bool id3v1_tail = false;
};
Result<ApeFileTag> read_ape_file_tag(stream::CallerStream& stream);

// Replaces the span's bytes (or inserts at the span's offset when there was no tag) with the serialised tag.
// Nothing before the span changes; the bytes after it (an ID3v1 tail) move unchanged.
Status write_ape_tag_span(stream::CallerStream& stream, const ApeTagSpan& span, const ApeTag& tag);

// The layer's generic form of an APEv2 tag: canonical keys mapped to generic keys, text values split.
GenericTag generic_ape_tag(const ApeTag& tag);

}  // namespace tesk::taglayer
