// APEv2 tags: the item model, the one parser of footer, header and items, the serialiser and the span writer.
#include "taglayer/apev2.hpp"

#include <algorithm>
#include <cstring>

#include "checks/checks.hpp"
#include "lib/utf8.hpp"

namespace tesk::taglayer {

namespace {

// Little-endian: p[0] is the lowest byte; the caller must have four bytes at p.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Appends the low byte first, so 2000 (0x7D0) becomes D0 07 00 00.
void put_le32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Seeks to the absolute offset, then reads n bytes with read_exact; a failed seek is returned
// without reading.
Status read_at(stream::CallerStream& stream, std::uint64_t offset, std::uint8_t* buffer, std::uint64_t n) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  return stream.read_exact(buffer, n);
}

bool is_utf8(ByteView bytes) {
  return utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The 32-byte frame serves as both header and footer: preamble, then version, size, count and
// flags as little-endian words, then 8 reserved zero bytes.
void put_frame(Bytes& out, std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
  const char* preamble = "APETAGEX";
  out.insert(out.end(), preamble, preamble + 8);
  put_le32(out, kApeVersion);
  put_le32(out, size);
  put_le32(out, count);
  put_le32(out, flags);
  out.insert(out.end(), 8, std::uint8_t{0});
}

constexpr const char* kUnsupportedFooter = "Unsupported APEv2 footer";

// Items of the item bytes. Strict reading fails with the first rule broken; best-attempt reading stops there.
Status parse_items(ByteView bytes, std::uint32_t count, ApeReading reading, ApeTagSpan& span) {
  const bool strict = reading == ApeReading::Strict;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Strict reading turns the broken rule into the failure; best-attempt marks the span damaged
    // and returns success, so the items already pushed stay and the rest are skipped.
    const auto stop = [&](const char* message) -> Status {
      if (strict) return fail(message);
      span.damaged = true;
      return {};
    };
    // at never passes bytes.size(), since each item is checked to end inside the buffer, so this
    // subtraction cannot wrap.
    if (bytes.size() - at < 8) return stop("Truncated APEv2 item");
    const std::uint32_t length = le32(bytes.data() + at);
    const std::uint32_t flags = le32(bytes.data() + at + 4);
    // Best-attempt reading does not refuse these flags; the kind is clamped below instead.
    if (flags > 7 || ((flags >> 1) & 3) == 3) {
      if (strict) return fail("Unsupported APEv2 item flags");
    }
    const std::size_t key_at = at + 8;
    const auto key_end = bytes.find(std::uint8_t{0}, key_at);
    if (key_end == ByteView::npos) return stop("Missing APEv2 key terminator");
    const ByteView key_bytes = bytes.substr(key_at, key_end - key_at);
    // Only strict reading checks key length and UTF-8; best-attempt keeps any key bytes.
    if (strict && (key_bytes.size() < 2 || key_bytes.size() > 255)) return fail("Invalid APEv2 key length");
    if (strict && !is_utf8(key_bytes)) return fail("Invalid APEv2 key");
    const std::string key(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size());
    const std::size_t value_at = key_end + 1;
    if (length > bytes.size() - value_at) return stop("Ambiguous/truncated APEv2 item");
    if (!strict && length > read_options().max_item_bytes) return stop(kItemTooLarge);
    // A second item with the same key, ASCII case ignored, is refused in strict reading under the
    // same sentence as a truncated item.
    if (strict && span.tag.find(key) != nullptr) return fail("Ambiguous/truncated APEv2 item");
    const ByteView value = bytes.substr(value_at, length);
    // Kind is bits 1 and 2: flags 5 gives 2 (Locator) with bit 0 as read-only; the value 3, which
    // only best-attempt reading reaches, is clamped to Locator too.
    const auto kind = static_cast<ApeKind>(std::min<std::uint32_t>((flags >> 1) & 3, 2));
    if (strict && kind == ApeKind::Text && !is_utf8(value)) return fail("Invalid APEv2 UTF-8");
    if (strict && kind == ApeKind::Locator && !is_utf8(value)) return fail("Invalid APEv2 locator");
    const bool read_only = (flags & 1) != 0;
    if (strict) {
      // Strict reading also applies make_ape_item's key rules (printable ASCII, no reserved
      // names); best-attempt builds the item directly.
      auto item = make_ape_item(key, kind, Bytes(value.begin(), value.end()), read_only);
      if (!item) return item.failure();
      span.tag.items.push_back(std::move(item).value());
    } else {
      span.tag.items.push_back(ApeItem{key, kind, Bytes(value.begin(), value.end()), read_only});
    }
    at = value_at + length;
  }
  if (strict && at != bytes.size()) return fail("Unexpected bytes inside APEv2 span");
  return {};
}

}  // namespace

const ApeItem* ApeTag::find(std::string_view key) const {
  for (const auto& item : items) {
    if (checks::equals_ascii_ci(item.key, key)) return &item;
  }
  return nullptr;
}

void ApeTag::remove(std::string_view key) {
  std::erase_if(items, [key](const ApeItem& item) { return checks::equals_ascii_ci(item.key, key); });
}

void ApeTag::insert(ApeItem item) {
  remove(item.key);
  items.push_back(std::move(item));
}

Result<ApeItem> make_ape_item(std::string_view key, ApeKind kind, Bytes value, bool read_only) {
  if (key.size() < 2 || key.size() > 255) return fail(kApeKeyLength);
  for (const char c : key) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return fail(kApeKeyCharacters);
  }
  for (const std::string_view other : {"ID3", "TAG", "MP+", "OggS"}) {
    if (checks::equals_ascii_ci(key, other)) return fail(kApeKeyReserved);
  }
  return ApeItem{std::string(key), kind, std::move(value), read_only};
}

Bytes serialize_ape_tag(const ApeTag& tag) {
  Bytes out;
  // An empty tag serialises to no bytes, so writing it over a span removes the tag.
  if (tag.items.empty()) return out;
  Bytes items;
  for (const auto& item : tag.items) {
    put_le32(items, static_cast<std::uint32_t>(item.value.size()));
    // Item flags are the kind shifted past the read-only bit: a read-only locator gives 2 << 1 | 1
    // = 5.
    put_le32(items, static_cast<std::uint32_t>(item.kind) << 1 | (item.read_only ? 1u : 0u));
    items.insert(items.end(), item.key.begin(), item.key.end());
    items.push_back(0);
    items.insert(items.end(), item.value.begin(), item.value.end());
  }
  // The size counts items and footer but not the header: one item "Ab" = "x" takes 8 + 2 + 1 + 1 =
  // 12 bytes, so size is 44 and the whole tag 76.
  const auto size = static_cast<std::uint32_t>(items.size() + 32);
  const auto count = static_cast<std::uint32_t>(tag.items.size());
  // Both frames carry the has-header flag; only the first adds the is-header flag.
  const std::uint32_t flags = kApeFlagHasHeader | (tag.read_only ? kApeFlagReadOnly : 0u);
  out.reserve(items.size() + 64);
  put_frame(out, size, count, flags | kApeFlagIsHeader);
  out.insert(out.end(), items.begin(), items.end());
  put_frame(out, size, count, flags);
  return out;
}

Result<ApeTagSpan> read_ape_tag_before(stream::CallerStream& stream, std::uint64_t region_end, ApeReading reading) {
  const bool strict = reading == ApeReading::Strict;
  ApeTagSpan span;
  // With no tag, offset stays at region_end and present stays false, so a write inserts there.
  span.offset = region_end;
  // Fewer than 32 bytes cannot hold a footer; the empty span means no tag.
  if (region_end < 32) return span;
  std::uint8_t footer[32];
  TESK_TRY(read_at(stream, region_end - 32, footer, 32));
  if (std::memcmp(footer, "APETAGEX", 8) != 0) return span;
  const std::uint32_t version = le32(footer + 8);
  const std::uint32_t size = le32(footer + 12);
  const std::uint32_t count = le32(footer + 16);
  const std::uint32_t flags = le32(footer + 20);
  const bool reserved_zero = std::all_of(footer + 24, footer + 32, [](std::uint8_t b) { return b == 0; });
  if (strict) {
    // Strict footer rules: version 2000, a size from 32 to 16777216 that fits before region_end,
    // at most 65536 items, reserved bytes zero, and no flag bits other than 0, 30 and 31, so a
    // frame marked as header is refused here.
    if (version != kApeVersion || size < 32 || size > 16777216 || size > region_end || count > 65536 ||
        (flags & 0x3FFFFFFEu) != 0 || !reserved_zero) {
      return fail(kUnsupportedFooter);
    }
  } else if (size < 32 || size > region_end) {
    // A footer whose tag cannot be where it says: no items can be read, and a tag written beside it would leave
    // two tags behind.
    span.damaged = true;
    return span;
  } else if (size - 32 > kMaxApeTagBytes) {
    return fail(kItemTooLarge);
  }
  // size includes the footer: region_end 1000 and size 44 put the items at 956 to 967 and the
  // footer at 968.
  const std::uint64_t items_at = region_end - size;
  std::uint64_t start = items_at;
  if ((flags & kApeFlagHasHeader) != 0) {
    if (items_at < 32) {
      if (strict) return fail("Missing APEv2 header");
    } else {
      std::uint8_t header[32];
      TESK_TRY(read_at(stream, items_at - 32, header, 32));
      // The header must repeat the footer's first 20 bytes (preamble, version, size, count), carry
      // the footer's flags plus the is-header bit, and have zero reserved bytes.
      const bool matches = std::memcmp(header, footer, 20) == 0 && le32(header + 20) == (flags | kApeFlagIsHeader) &&
                           std::all_of(header + 24, header + 32, [](std::uint8_t b) { return b == 0; });
      if (strict && !matches) return fail("APEv2 header/footer mismatch");
      // Best-attempt reading counts a block that merely starts with the preamble as the header, so
      // a rewrite replaces it along with the rest.
      if (strict || std::memcmp(header, "APETAGEX", 8) == 0) start = items_at - 32;
    }
  }
  Bytes items(size - 32, 0);
  TESK_TRY(read_at(stream, items_at, items.data(), items.size()));
  // Marked present before parsing, so a tag damaged partway still has its span, and writing
  // replaces the whole of it.
  span.present = true;
  span.offset = start;
  span.size = region_end - start;
  span.tag.read_only = (flags & kApeFlagReadOnly) != 0;
  TESK_TRY(parse_items(ByteView(items.data(), items.size()), count, reading, span));
  return span;
}

Result<ApeFileTag> read_ape_file_tag(stream::CallerStream& stream) {
  auto size = stream.stream_len();
  if (!size) return size.failure();
  ApeFileTag file;
  std::uint64_t region_end = *size;
  // Files under 128 bytes have no room for an ID3v1 tail and are searched to their end.
  if (*size >= 128) {
    std::uint8_t tail[3];
    TESK_TRY(read_at(stream, *size - 128, tail, 3));
    // A file that ends with an APEv2 footer has no ID3v1 tail, whatever its last 128 bytes begin with: taking
    // "TAG" inside the tag for a tail would hide the tag and place a second one inside it.
    std::uint8_t last[8];
    TESK_TRY(read_at(stream, *size - 32, last, 8));
    if (std::memcmp(tail, "TAG", 3) == 0 && std::memcmp(last, "APETAGEX", 8) != 0) {
      file.id3v1_tail = true;
      region_end -= 128;
    }
  }
  auto span = read_ape_tag_before(stream, region_end, ApeReading::BestAttempt);
  if (!span) return span.failure();
  file.span = std::move(span).value();
  return file;
}

Status write_ape_tag_span(stream::CallerStream& stream, const ApeTagSpan& span, const ApeTag& tag) {
  const Bytes bytes = serialize_ape_tag(tag);
  // Without a tag the length is 0, so the bytes are inserted at span.offset.
  return stream::replace_stream_span(stream, span.offset, span.present ? span.size : 0, bytes);
}

GenericTag generic_ape_tag(const ApeTag& ape) {
  GenericTag tag;
  tag.type = TagType::Ape;
  for (const auto& native : ape.items) {
    const auto generic = generic_key_of(native.key, TagType::Ape);
    // Keys with no generic name keep their APE spelling.
    const std::string key = generic ? std::string(*generic) : native.key;
    // Binary items are copied whole, never split.
    if (native.kind == ApeKind::Binary) {
      TagItem item;
      item.key = key;
      item.kind = ItemKind::Binary;
      item.bytes = native.value;
      tag.items.push_back(std::move(item));
      continue;
    }
    for (auto& part : checks::split_joined_values(native.text())) {
      // A track or disc value "3/12" gives TrackNumber "3" followed by TrackTotal "12"; a value
      // without a slash stays a single item.
      const auto split = (key == "TrackNumber" || key == "DiscNumber") ? split_total(part) : std::nullopt;
      TagItem item;
      item.key = key;
      if (split) {
        item.text = std::string(split->first);
        tag.items.push_back(item);
        item.key = key == "TrackNumber" ? "TrackTotal" : "DiscTotal";
        item.text = std::string(split->second);
        tag.items.push_back(std::move(item));
        continue;
      }
      item.text = std::move(part);
      if (native.kind == ApeKind::Locator) item.kind = ItemKind::Locator;
      tag.items.push_back(std::move(item));
    }
  }
  return tag;
}

}  // namespace tesk::taglayer
