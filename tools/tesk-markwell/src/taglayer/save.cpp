// Writing the ID3v2 tag of a file on the generic path, always as ID3v2.3. Frames still backing an item or picture
// are kept in their order (converted when they were read from an ID3v2.4 tag); new items and pictures follow as
// new frames, their text in Latin-1 when it can hold it, else UTF-16. The tag goes where the file keeps it: at the
// start of MPEG and AAC files, as the "ID3 " chunk of WAV and AIFF files.
#include <algorithm>
#include <cstring>

#include "compat/compat.hpp"
#include "taglayer/generic.hpp"

namespace tesk::taglayer {

namespace {

// Count of extra zero bytes added after the frames whenever a tag is rebuilt larger. They let a
// later save that grows a little be written in place, and they are subtracted from the maximum
// when the rendered frames are checked.
constexpr std::uint64_t kPadding = 1024;
// The conversion of a kept frame is retried with encoding 1 only when the first attempt fails with
// exactly this message.
constexpr const char* kNotRepresentable = "Text is not representable in Latin-1";

// Tries encoding 0 (Latin-1) first and falls back to encoding 1 (UTF-16) only when that fails. The
// value carries no encoding byte, so callers pair it with text_encoding, which makes the same
// choice.
Result<Bytes> text_value(std::string_view text) {
  auto latin = compat::encode_text_value(0, text);
  if (latin) return latin;
  return compat::encode_text_value(1, text);
}

// Encodes once only to test it: 0 when the Latin-1 encoding succeeds, otherwise 1. This keeps a
// body's leading byte in step with text_value.
std::uint8_t text_encoding(std::string_view text) { return compat::encode_text_value(0, text) ? 0 : 1; }

// Appends a version-3 frame header with both flag bytes zero, sized for the body, and then the
// body.
void put_frame(Bytes& out, std::string_view id, ByteView body) {
  const auto header = id3::id3_frame_header(id, body.size(), {0, 0}, 3);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

// Body of a plain text frame: the encoding byte, then the encoded text with no terminator. For
// example, "3/12" gives byte 0 followed by its four bytes, a five-byte body.
Result<Bytes> text_frame_body(std::string_view text) {
  Bytes body{text_encoding(text)};
  auto value = text_value(text);
  if (!value) return value.failure();
  body.insert(body.end(), value->begin(), value->end());
  return body;
}

// encoding, then the text with its terminator.
Status append_terminated(Bytes& body, std::uint8_t encoding, std::string_view text) {
  // Inserts nothing when encoding fails, so the body is left as it was on failure.
  auto value = compat::encode_terminated_value(encoding, text);
  if (!value) return value.failure();
  body.insert(body.end(), value->begin(), value->end());
  return {};
}

// Writes kept frame `ordinal` byte for byte when the tag was read as version 3. Otherwise the
// frame is converted from version 4 to version 3, first with encoding 0 and again with encoding 1
// only on the not-representable failure. Any other failure stops the whole render.
Status write_kept_frame(Bytes& out, const GenericTag& tag, std::size_t ordinal) {
  const auto& frame = tag.frames[ordinal];
  if (tag.version == 3) {
    frame.append_raw(out);
    return {};
  }
  auto converted = compat::classify_frame_for_target(frame, 4, compat::ConversionTarget{3, 0}, "auto");
  if (!converted && converted.failure().message == kNotRepresentable) {
    converted = compat::classify_frame_for_target(frame, 4, compat::ConversionTarget{3, 1}, "auto");
  }
  if (!converted) return converted.failure();
  // One converted frame can yield several pieces, and each is written as its own frame in the
  // order returned.
  for (const auto& piece : *converted) put_frame(out, piece.id, id3::view(piece.body));
  return {};
}

// Linear search by exact key among the new items only. Returns the first match, or null when there
// is none.
const TagItem* find_new(const std::vector<const TagItem*>& items, std::string_view key) {
  for (const auto* item : items) {
    if (item->key == key) return item;
  }
  return nullptr;
}

// Writes one item that no frame backs. Numbers merge with their totals into TRCK or TPOS, and
// dates go through the timestamp conversion. Comments and lyrics carry a language and description,
// non-frame names become TXXX, and keys with no ID3v2 name write nothing.
Status write_new_item(Bytes& out, const TagItem& item, const std::vector<const TagItem*>& fresh) {
  const std::string_view key = item.key;
  if (key == "TrackTotal" || key == "DiscTotal") {
    // Written with the number, or alone after an empty number.
    const auto* number = find_new(fresh, key == "TrackTotal" ? "TrackNumber" : "DiscNumber");
    // A new number item already carries this total. For example, TrackNumber "3" with TrackTotal
    // "12" writes one TRCK "3/12" from the number's branch and nothing here.
    if (number != nullptr) return {};
    // Without a new number, the frame holds only the total after a slash, e.g. "/12".
    auto body = text_frame_body("/" + item.text);
    if (!body) return body.failure();
    put_frame(out, key == "TrackTotal" ? "TRCK" : "TPOS", id3::view(*body));
    return {};
  }
  if (key == "TrackNumber" || key == "DiscNumber") {
    std::string text = item.text;
    // Only a total among the new items is joined. A total backed by a kept frame is not looked at
    // here.
    if (const auto* total = find_new(fresh, key == "TrackNumber" ? "TrackTotal" : "DiscTotal")) {
      text += "/" + total->text;
    }
    auto body = text_frame_body(text);
    if (!body) return body.failure();
    put_frame(out, key == "TrackNumber" ? "TRCK" : "TPOS", id3::view(*body));
    return {};
  }
  if (key == "RecordingDate" || key == "Year") {
    auto pairs = compat::convert_recording_timestamp(item.text, false);
    if (!pairs) return pairs.failure();
    // A single encoding, chosen from the item's text, is passed for every frame the timestamp
    // conversion produces.
    const std::uint8_t encoding = text_encoding(item.text);
    auto frames = compat::collect_timestamp_frames(*pairs, compat::ConversionTarget{3, encoding});
    if (!frames) return frames.failure();
    for (const auto& frame : *frames) put_frame(out, frame.id, id3::view(frame.body));
    return {};
  }
  const auto native = native_name(key, TagType::Id3v2);
  // A key with no ID3v2 name is skipped and does not fail the save.
  if (!native) return {};
  if (*native == "COMM" || *native == "USLT") {
    // One encoding byte covers both strings, so UTF-16 is used when either the text or the
    // description needs it.
    const std::uint8_t encoding = std::max(text_encoding(item.text), text_encoding(item.description));
    Bytes body{encoding};
    std::string language = item.language;
    // The language field is exactly three bytes. Longer codes are cut, and shorter ones are padded
    // with 'X', e.g. "en" becomes "enX" and an empty language becomes "XXX".
    language.resize(3, 'X');
    body.insert(body.end(), language.begin(), language.end());
    TESK_TRY(append_terminated(body, encoding, item.description));
    auto value = compat::encode_text_value(encoding, item.text);
    if (!value) return value.failure();
    body.insert(body.end(), value->begin(), value->end());
    put_frame(out, *native, id3::view(body));
    return {};
  }
  // Such names are not used as frame IDs. For example, CatalogNumber's ID3v2 name "CATALOGNUMBER"
  // has 13 characters, so it is written as the TXXX description instead.
  if (native->size() != 4 || native == "POPM") {
    // A user-defined text frame named by its description.
    const std::uint8_t encoding = text_encoding(item.text);
    Bytes body{encoding};
    // The description is encoded with the text's encoding, so a description Latin-1 cannot hold
    // fails when the text is Latin-1.
    TESK_TRY(append_terminated(body, encoding, *native));
    auto value = compat::encode_text_value(encoding, item.text);
    if (!value) return value.failure();
    body.insert(body.end(), value->begin(), value->end());
    put_frame(out, "TXXX", id3::view(body));
    return {};
  }
  // URL frames take the raw text bytes, with no encoding byte and no conversion.
  if ((*native)[0] == 'W') {
    put_frame(out, *native, id3::view(item.text));
    return {};
  }
  auto body = text_frame_body(item.text);
  if (!body) return body.failure();
  put_frame(out, *native, id3::view(*body));
  return {};
}

// APIC body in order: encoding byte, MIME type terminated in encoding 0, picture type byte,
// description terminated in the chosen encoding, then the image bytes. A missing description is
// written as an empty one.
Status write_new_picture(Bytes& out, const TagPicture& picture) {
  const std::string description = picture.description.value_or("");
  const std::uint8_t encoding = text_encoding(description);
  Bytes body{encoding};
  TESK_TRY(append_terminated(body, 0, picture.mime));
  body.push_back(static_cast<std::uint8_t>(picture.type));
  TESK_TRY(append_terminated(body, encoding, description));
  body.insert(body.end(), picture.data.begin(), picture.data.end());
  put_frame(out, "APIC", id3::view(body));
  return {};
}

// Ten-byte header for version 2.3.0 with no flags. The size excludes these ten bytes and is stored
// syncsafe, seven bits per byte.
std::array<std::uint8_t, 10> tag_header(std::uint64_t size) {
  const auto syncsafe = id3::encode_syncsafe(static_cast<std::uint32_t>(size));
  return {'I', 'D', '3', 3, 0, 0, syncsafe[0], syncsafe[1], syncsafe[2], syncsafe[3]};
}

// Stores a 32-bit size most significant byte first for AIFF and least significant first otherwise.
// For example, 0x402 gives 00 00 04 02 or 02 04 00 00.
void put_size(std::uint8_t* at, std::uint32_t size, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    at[i] = static_cast<std::uint8_t>(size >> shift);
  }
}

// A failed seek is returned before any byte is written.
Status write_at(stream::CallerStream& stream, std::uint64_t offset, ByteView bytes) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  return stream.write_all(bytes.data(), bytes.size());
}

}  // namespace

// Builds the frame area without header or padding. A frame is kept when some item's sources or a
// picture's source names its index, and indexes past the frame list are ignored. Kept frames come
// first, in read order and each only once, then sourceless items, then sourceless pictures;
// unreferenced frames are dropped.
Result<Bytes> render_id3v23_frames(const GenericTag& tag) {
  std::vector<bool> kept(tag.frames.size(), false);
  std::vector<const TagItem*> fresh;
  for (const auto& item : tag.items) {
    if (item.sources.empty()) fresh.push_back(&item);
    for (const auto source : item.sources) {
      if (source < kept.size()) kept[source] = true;
    }
  }
  for (const auto& picture : tag.pictures) {
    if (picture.source && *picture.source < kept.size()) kept[*picture.source] = true;
  }
  Bytes out;
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    if (kept[i]) TESK_TRY(write_kept_frame(out, tag, i));
  }
  for (const auto* item : fresh) TESK_TRY(write_new_item(out, *item, fresh));
  // A kept picture whose frame was already written is not written twice.
  for (const auto& picture : tag.pictures) {
    if (!picture.source) TESK_TRY(write_new_picture(out, picture));
  }
  if (out.size() > id3::kMaxTagSize - kPadding) return fail("ID3 tag exceeds the 16 MiB limit");
  return out;
}

// Refuses files whose layout was not read exactly. Otherwise it writes the rendered tag and
// updates the file's recorded ID3 place and container end to match the new bytes.
Status save_id3_tag(stream::CallerStream& stream, FileTags& file, const GenericTag& tag) {
  if (!file.layout_exact) return fail(kChunkLayoutMismatch);
  auto frames = render_id3v23_frames(tag);
  if (!frames) return frames.failure();
  const bool chunked = file.type == FileType::Wav || file.type == FileType::Aiff;
  const bool big_endian = file.type == FileType::Aiff;
  // Room for a tag in place: the old tag's extent, or the old chunk's body.
  const std::uint64_t room = file.id3.present ? file.id3.length : 0;
  // Ten header bytes plus the frames.
  const std::uint64_t needed = 10 + frames->size();

  Bytes tag_bytes;
  std::uint64_t tag_size = 0;
  // When the new tag fits, the old space is reused whole and the leftover becomes zero padding, so
  // nothing after it moves.
  if (file.id3.present && needed <= room) {
    tag_size = room;
  } else {
    // For example, 3000 frame bytes need 3010 and get 4034 bytes. With 3001 frame bytes the total
    // is 4035, which becomes 4036 in a chunk.
    tag_size = needed + kPadding;
    // A chunk body of even length needs no pad byte.
    if (chunked && (tag_size & 1) != 0) ++tag_size;
  }
  // The header's size counts everything after its own ten bytes, padding included.
  const auto header = tag_header(tag_size - 10);
  tag_bytes.assign(header.begin(), header.end());
  tag_bytes.insert(tag_bytes.end(), frames->begin(), frames->end());
  tag_bytes.resize(tag_size, 0);

  stream::MediaStream media(stream);
  if (!chunked) {
    // For MPEG and AAC a fitting tag overwrites from offset 0. Otherwise the first `room` bytes
    // (the old tag, or none) are replaced, and the audio shifts.
    if (file.id3.present && needed <= room) {
      TESK_TRY(write_at(stream, 0, id3::view(tag_bytes)));
    } else {
      TESK_TRY(stream::splice_stream_range(media, 0, room, tag_bytes));
      file.id3 = Id3Place{true, 0, tag_size};
    }
    return stream.flush();
  }

  if (file.id3.present && needed <= room) {
    // The chunk header's eight bytes stay as they are, since the tag fills exactly the old body
    // length.
    TESK_TRY(write_at(stream, file.id3.offset + 8, id3::view(tag_bytes)));
    return stream.flush();
  }
  // A new chunk in place of the old one (or at the end of the container), then the outer size.
  Bytes chunk(8);
  // A new chunk is named "ID3 " in AIFF and "id3 " in WAV, while an existing chunk keeps the ID it
  // was read with.
  std::memcpy(chunk.data(), file.type == FileType::Aiff ? "ID3 " : "id3 ", 4);
  if (file.id3.present) {
    std::uint8_t old_id[4];
    auto at = stream.seek(stream::SeekFrom::start(file.id3.offset));
    if (!at) return at.failure();
    TESK_TRY(stream.read_exact(old_id, 4));
    std::memcpy(chunk.data(), old_id, 4);
  }
  put_size(chunk.data() + 4, static_cast<std::uint32_t>(tag_size), big_endian);
  chunk.insert(chunk.end(), tag_bytes.begin(), tag_bytes.end());
  std::uint64_t start = file.container_end;
  std::uint64_t end = file.container_end;
  if (file.id3.present) {
    start = file.id3.offset;
    // The old chunk is replaced through its pad byte, clamped to the container end. For example, a
    // chunk at 100 with room 4035 spans 100 to 4144.
    end = std::min(file.container_end, start + 8 + room + (room & 1));
  } else if ((start & 1) != 0) {
    // Chunks start at even offsets: the missing pad byte of the last chunk comes first.
    chunk.insert(chunk.begin(), 0);
  }
  TESK_TRY(stream::splice_stream_range(media, start, end, chunk));
  // chunk.size() - 8 - tag_size is 1 when a pad byte was prepended and 0 otherwise, so this is the
  // offset of the chunk header itself.
  const std::uint64_t chunk_at = file.id3.present ? start : start + (chunk.size() - 8 - tag_size);
  const std::int64_t delta = static_cast<std::int64_t>(chunk.size()) - static_cast<std::int64_t>(end - start);
  std::uint8_t size_bytes[4];
  // The outer RIFF or FORM size at bytes 4 to 7 is read back in the container's byte order and
  // grown by delta.
  auto at = stream.seek(stream::SeekFrom::start(4));
  if (!at) return at.failure();
  TESK_TRY(stream.read_exact(size_bytes, 4));
  std::uint64_t outer = 0;
  for (int i = 0; i < 4; ++i) outer |= static_cast<std::uint64_t>(size_bytes[i]) << (big_endian ? 24 - 8 * i : 8 * i);
  const std::int64_t grown = static_cast<std::int64_t>(outer) + delta;
  if (grown < 0 || grown > 0xFFFFFFFFLL) return fail("Edited stream exceeds 4 GiB");
  put_size(size_bytes, static_cast<std::uint32_t>(grown), big_endian);
  TESK_TRY(write_at(stream, 4, ByteView(size_bytes, 4)));
  TESK_TRY(stream.flush());
  // The record now holds the chunk header's offset and the body length, the same length this
  // function reads back as `room`.
  file.id3 = Id3Place{true, chunk_at, tag_size};
  file.container_end = static_cast<std::uint64_t>(static_cast<std::int64_t>(file.container_end) + delta);
  return {};
}

}  // namespace tesk::taglayer
