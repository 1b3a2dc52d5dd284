// Best-attempt readers of the tags a file on the generic path may carry: a leading ID3v2 tag (MPEG, AAC), the ID3v2
// chunk of WAV and AIFF files, an APEv2 tag and the ID3v1 tail at the end, RIFF INFO and AIFF text chunks. Damage
// in a tag the file does not depend on is skipped; an ID3v2 tag that cannot be walked stops the read, since saving
// over it would lose it.
#include <algorithm>
#include <array>
#include <cstring>

#include "checks/checks.hpp"
#include "id3/text.hpp"
#include "id3v1/id3v1.hpp"
#include "lib/utf8.hpp"
#include "taglayer/apev2.hpp"
#include "taglayer/generic.hpp"

namespace tesk::taglayer {

namespace {

// Little-endian 32-bit value, as used for RIFF sizes.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Big-endian 32-bit value, as used for AIFF sizes.
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// Seeks to the absolute offset, then reads exactly n bytes. A short read fails rather than leaving
// part of the buffer unfilled.
Status read_at(stream::CallerStream& stream, std::uint64_t offset, std::uint8_t* buffer, std::uint64_t n) {
  auto at = stream.seek(stream::SeekFrom::start(offset));
  if (!at) return at.failure();
  return stream.read_exact(buffer, n);
}

// The length passes the item limit first, so a damaged size field cannot force a large allocation.
Result<Bytes> read_block(stream::CallerStream& stream, std::uint64_t offset, std::uint64_t n) {
  auto buffer = item_buffer(n);
  if (!buffer) return buffer.failure();
  TESK_TRY(read_at(stream, offset, buffer->data(), n));
  return std::move(buffer).value();
}

// Text of a chunk or fixed field: up to the first zero byte, UTF-8 when valid, else Latin-1.
std::string chunk_text(ByteView bytes) {
  const auto end = bytes.find(std::uint8_t{0});
  if (end != ByteView::npos) bytes = bytes.substr(0, end);
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (utf8::is_valid(raw)) return std::string(raw);
  // Latin-1 fallback: each byte becomes the code point of the same value, so 0xE9 becomes "é" as
  // two UTF-8 bytes.
  std::string out;
  for (const auto byte : bytes) utf8::append(byte, out);
  return out;
}

TagItem text_item(std::string key, std::string text, std::vector<std::size_t> sources = {}) {
  TagItem item;
  item.key = std::move(key);
  item.text = std::move(text);
  item.sources = std::move(sources);
  return item;
}

TagItem binary_item(std::string key, Bytes bytes, std::size_t source) {
  TagItem item;
  item.key = std::move(key);
  item.kind = ItemKind::Binary;
  item.bytes = std::move(bytes);
  item.sources = {source};
  return item;
}

// Uses the generic key of a native ID for this tag type when one exists; otherwise the native ID
// itself is the key.
std::string key_or_native(std::string_view native, TagType type) {
  if (const auto key = generic_key_of(native, type)) return std::string(*key);
  return std::string(native);
}

// The values of a text frame; a trailing terminator does not add an empty value.
Result<std::vector<std::string>> frame_texts(const id3::Id3Frame& frame) {
  // An empty body, with no encoding byte at all, reads as one empty value. Otherwise the first
  // byte is the encoding of the rest.
  if (frame.body.empty()) return std::vector<std::string>{""};
  auto values = id3::decode_text_values(id3::view(frame.body).substr(1), frame.body[0]);
  if (!values) return values.failure();
  // Values such as {"Rock", "Pop", ""} become {"Rock", "Pop"}, but a lone "" stays, so there is
  // always at least one value.
  if (values->size() > 1 && values->back().empty()) values->pop_back();
  return values;
}

// Only the first frame with the ID is used. If its text fails to decode, the result is none
// without looking at later frames. `position` is written only on success.
std::optional<std::string> single_text(std::span<const id3::Id3Frame> frames, std::string_view id,
                                       std::size_t& position) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id != id) continue;
    auto texts = frame_texts(frames[i]);
    if (!texts || texts->empty()) return std::nullopt;
    position = i;
    return (*texts)[0];
  }
  return std::nullopt;
}

// APIC body: an encoding byte, a zero-terminated MIME, a picture type byte, a description in that
// encoding, then the image data. A false result lets add_frame keep the frame as a binary item
// instead.
Result<bool> add_picture(GenericTag& tag, const id3::Id3Frame& frame, std::size_t ordinal) {
  const ByteView body = id3::view(frame.body);
  if (body.size() < 2) return false;
  const std::uint8_t encoding = body[0];
  const ByteView rest = body.substr(1);
  const auto mime_end = rest.find(std::uint8_t{0});
  // Requires at least one byte after the MIME terminator, for the picture type.
  if (mime_end == ByteView::npos || mime_end + 1 >= rest.size()) return false;
  TagPicture picture;
  picture.mime = parse_mime_kind(chunk_text(rest.substr(0, mime_end)));
  picture.type = rest[mime_end + 1];
  auto description = checks::split_terminated_text(rest.substr(mime_end + 2), encoding);
  if (!description) return false;
  auto text = id3::id3_text_decode(description->text, encoding);
  if (!text) return false;
  // An empty description is left unset rather than stored as "".
  if (!text->empty()) picture.description = std::move(*text);
  picture.data.assign(description->rest.begin(), description->rest.end());
  picture.source = ordinal;
  tag.pictures.push_back(std::move(picture));
  return true;
}

// One frame into items or a picture; a frame read as nothing else becomes a binary item under its ID.
void add_frame(GenericTag& tag, std::size_t ordinal, std::vector<bool>& consumed) {
  const auto& frame = tag.frames[ordinal];
  const std::string_view id = frame.id;
  // Frames already folded into a TYER date are marked as consumed and add nothing of their own.
  if (consumed[ordinal]) return;
  if (id == "APIC") {
    auto added = add_picture(tag, frame, ordinal);
    if (added && *added) return;
  } else if (id == "COMM" || id == "USLT") {
    auto parts = id3::parse_comment_descriptor(id3::view(frame.body));
    if (parts) {
      const std::uint8_t encoding = frame.body[0];
      auto description = id3::id3_text_decode(parts->descriptor, encoding);
      auto text = id3::decode_text_value(parts->text, encoding, parts->text);
      if (description && text) {
        TagItem item = text_item(id == "COMM" ? "Comment" : "UnsyncLyrics", std::move(*text), {ordinal});
        // The three bytes after the encoding byte are the frame's language code.
        item.language = std::string(reinterpret_cast<const char*>(frame.body.data() + 1), 3);
        item.description = std::move(*description);
        tag.items.push_back(std::move(item));
        return;
      }
    }
  } else if (id == "TXXX") {
    auto user = checks::parse_user_text_frame(frame);
    if (user) {
      const auto key = generic_key_of(user->description, TagType::Id3v2);
      for (auto& value : checks::split_joined_values(user->values)) {
        TagItem item = text_item(key ? std::string(*key) : "TXXX", std::move(value), {ordinal});
        // An unknown description becomes a "TXXX" item that carries the description, so the key
        // alone does not lose it. A known one turns into its generic key, one item per joined
        // value.
        if (!key) item.description = user->description;
        tag.items.push_back(std::move(item));
      }
      return;
    }
  } else if (id == "TYER") {
    // The recording time of an ID3v2.3 tag, spread over TYER, TDAT (DDMM) and TIME (HHMM), reads as one date.
    auto texts = frame_texts(frame);
    if (texts && !texts->empty()) {
      std::vector<std::size_t> sources{ordinal};
      std::string date = (*texts)[0];
      std::size_t at = 0;
      const auto day_month = single_text(tag.frames, "TDAT", at);
      if (day_month && day_month->size() == 4) {
        // TDAT holds day then month. TYER "2004", TDAT "1503" and TIME "1420" give
        // "2004-03-15T14:20". TIME is only looked at when a four-character TDAT was used.
        date += "-" + day_month->substr(2, 2) + "-" + day_month->substr(0, 2);
        sources.push_back(at);
        consumed[at] = true;
        const auto time = single_text(tag.frames, "TIME", at);
        if (time && time->size() == 4) {
          date += "T" + time->substr(0, 2) + ":" + time->substr(2, 2);
          sources.push_back(at);
          consumed[at] = true;
        }
      }
      tag.items.push_back(text_item("RecordingDate", std::move(date), std::move(sources)));
      return;
    }
  } else if (id[0] == 'T') {
    auto texts = frame_texts(frame);
    if (texts) {
      const auto key = key_or_native(id, TagType::Id3v2);
      const bool has_total = key == "TrackNumber" || key == "DiscNumber";
      for (auto& text : *texts) {
        // Only track and disc numbers are split. When split_total yields a pair, its first part
        // goes under the number key and its second under the matching total key.
        const auto split = has_total ? split_total(text) : std::nullopt;
        if (split) {
          tag.items.push_back(text_item(key, std::string(split->first), {ordinal}));
          tag.items.push_back(
              text_item(key == "TrackNumber" ? "TrackTotal" : "DiscTotal", std::string(split->second), {ordinal}));
        } else {
          tag.items.push_back(text_item(key, std::move(text), {ordinal}));
        }
      }
      return;
    }
  } else if (id[0] == 'W' && id != "WXXX") {
    // URL frames keep their body text as a locator item. WXXX is left to the binary fallback
    // below.
    TagItem item = text_item(key_or_native(id, TagType::Id3v2), chunk_text(id3::view(frame.body)), {ordinal});
    item.kind = ItemKind::Locator;
    tag.items.push_back(std::move(item));
    return;
  }
  // Also reached by frames whose decoding failed above, so a damaged known frame survives as raw
  // bytes under its key.
  tag.items.push_back(
      binary_item(key_or_native(id, TagType::Id3v2), Bytes(frame.body.begin(), frame.body.end()), ordinal));
}

// A walk failure fails the read, since a tag that cannot be walked would be lost by saving over
// it. Frames themselves are added one by one in file order.
Result<GenericTag> read_id3v2(Bytes&& bytes) {
  auto walk = id3::id3_frame_walk(std::move(bytes));
  if (!walk) return walk.failure();
  GenericTag tag;
  tag.type = TagType::Id3v2;
  tag.version = walk->version;
  tag.frames = std::move(walk->frames);
  std::vector<bool> consumed(tag.frames.size(), false);
  for (std::size_t i = 0; i < tag.frames.size(); ++i) add_frame(tag, i, consumed);
  return tag;
}

// Layout of the 128-byte tail: "TAG", title at 3, artist at 33 and album at 63 (30 bytes each),
// year at 93 (4 bytes), comment from 97, and genre at 127.
std::optional<GenericTag> read_id3v1(const std::uint8_t* tail) {
  if (std::memcmp(tail, "TAG", 3) != 0) return std::nullopt;
  GenericTag tag;
  tag.type = TagType::Id3v1;
  const auto field = [&tag, tail](std::string_view key, std::size_t at, std::size_t length) {
    auto text = chunk_text(ByteView(tail + at, length));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) tag.items.push_back(text_item(std::string(key), std::move(text)));
  };
  field("TrackTitle", 3, 30);
  field("TrackArtist", 33, 30);
  field("AlbumTitle", 63, 30);
  field("Year", 93, 4);
  // The ID3v1.1 form: a zero at 125 and a nonzero byte at 126 make that byte the track number and
  // shorten the comment to 28 bytes.
  const bool has_track = tail[125] == 0 && tail[126] != 0;
  field("Comment", 97, has_track ? 28 : 30);
  if (has_track) tag.items.push_back(text_item("TrackNumber", std::to_string(tail[126])));
  const auto genre = id3v1::id3v1_genre_name(tail[127]);
  if (!genre.empty()) tag.items.push_back(text_item("Genre", std::string(genre)));
  return tag;
}

// An APEv2 tag whose footer ends at `end`, in the layer's generic form; nothing when there is no readable tag.
Result<std::optional<GenericTag>> read_ape(stream::CallerStream& stream, std::uint64_t end) {
  // Read in best-attempt mode, so a damaged APE tag gives no tag rather than failing the file.
  auto span = read_ape_tag_before(stream, end, ApeReading::BestAttempt);
  if (!span) return span.failure();
  if (!span->present) return std::optional<GenericTag>();
  return std::optional<GenericTag>(generic_ape_tag(span->tag));
}

// RIFF INFO or AIFF text: one item per chunk under its generic key or its own ID.
void add_chunk_item(GenericTag& tag, std::string_view id, ByteView body) {
  // The chunk's bytes up to its first zero become the text, under its generic key or its own
  // four-character ID.
  tag.items.push_back(text_item(key_or_native(id, tag.type), chunk_text(body)));
}

// The ID keeps a fifth zero byte so it can end as a C string.
struct Chunk {
  char id[5]{};
  std::uint64_t offset = 0;  // of the chunk header
  std::uint64_t size = 0;    // body size as stored
};

struct ChunkWalk {
  std::vector<Chunk> chunks;
  // Where the walk stopped: after the last whole chunk and its pad byte, or at the first chunk that did not fit.
  std::uint64_t stop = 12;
  // Set when a header or a body ran past the end, leaving `stop` at that chunk.
  bool stopped_early = false;
};

// Chunks of a RIFF or FORM file, each with its header; stops quietly at a damaged chunk.
Result<ChunkWalk> list_chunks(stream::CallerStream& stream, std::uint64_t end, bool big_endian) {
  ChunkWalk walk;
  // An alias, so each advance also records where the walk stopped. Starting at 12 skips the outer
  // ID, size and form type.
  std::uint64_t& at = walk.stop;
  while (at < end) {
    if (end - at < 8) {
      walk.stopped_early = true;
      break;
    }
    std::uint8_t header[8];
    TESK_TRY(read_at(stream, at, header, 8));
    Chunk chunk;
    std::memcpy(chunk.id, header, 4);
    chunk.offset = at;
    chunk.size = big_endian ? be32(header + 4) : le32(header + 4);
    // A chunk whose body would pass the end ends the walk quietly, without failing the read.
    if (at + 8 + chunk.size > end) {
      walk.stopped_early = true;
      break;
    }
    walk.chunks.push_back(chunk);
    // Odd bodies are padded to even: a 5-byte body at 12 puts the next chunk at 12 + 8 + 5 + 1 =
    // 26.
    at += 8 + chunk.size + (chunk.size & 1);
  }
  return walk;
}

// Whether the outer chunk spans the whole file and its chunks follow one another up to its end; only the last
// chunk's pad byte may be missing.
bool layout_exact(const ChunkWalk& walk, std::uint64_t declared_end, std::uint64_t stream_size) {
  // A walk that stopped early, or an outer size that does not match the stream length, is never
  // exact.
  if (walk.stopped_early || declared_end != stream_size) return false;
  if (walk.stop == declared_end) return true;
  // Only a missing pad byte after an odd last chunk is tolerated: the walk then stops one byte
  // past the declared end.
  return !walk.chunks.empty() && (walk.chunks.back().size & 1) != 0 && walk.stop == declared_end + 1;
}

// Walks the chunks of a WAV or AIFF file. It takes the first ID3 chunk as an ID3v2 tag and
// collects RIFF INFO or AIFF text chunks into one native tag.
Status read_chunked(stream::CallerStream& stream, FileTags& file) {
  const bool aiff = file.type == FileType::Aiff;
  std::uint8_t header[12];
  TESK_TRY(read_at(stream, 0, header, 12));
  // The outer size counts from after its 8-byte header. A RIFF size of 100 declares an end at 108.
  const std::uint64_t declared = 8 + static_cast<std::uint64_t>(aiff ? be32(header + 4) : le32(header + 4));
  // Clamped so that an outer size larger than the file does not send the walk past the stream's
  // end.
  file.container_end = std::min(declared, file.stream_size);
  auto walk = list_chunks(stream, file.container_end, aiff);
  if (!walk) return walk.failure();
  file.layout_exact = layout_exact(*walk, declared, file.stream_size);

  GenericTag native;
  native.type = aiff ? TagType::AiffText : TagType::RiffInfo;
  bool have_native = false;
  std::optional<GenericTag> id3;
  for (const auto& chunk : walk->chunks) {
    const std::string_view id(chunk.id, 4);
    if (id == "ID3 " || id == "id3 ") {
      // Only the first ID3 chunk is read; later ones are skipped.
      if (file.id3.present) continue;
      auto body = read_block(stream, chunk.offset + 8, chunk.size);
      if (!body) return body.failure();
      auto tag = read_id3v2(std::move(*body));
      if (!tag) return tag.failure();
      file.id3 = Id3Place{true, chunk.offset, chunk.size};
      id3 = std::move(tag).value();
    } else if (!aiff && id == "LIST" && chunk.size >= 4) {
      auto body = read_block(stream, chunk.offset + 8, chunk.size);
      if (!body) return body.failure();
      // chunk.size >= 4 made these four bytes readable. A LIST of any other form is passed over.
      if (std::memcmp(body->data(), "INFO", 4) != 0) continue;
      std::size_t at = 4;
      while (at + 8 <= body->size()) {
        const std::uint32_t size = le32(body->data() + at + 4);
        // A subchunk larger than the rest of the LIST ends the INFO scan. Items read before it are
        // kept.
        if (size > body->size() - at - 8) break;
        add_chunk_item(native, std::string_view(reinterpret_cast<const char*>(body->data() + at), 4),
                       ByteView(body->data() + at + 8, size));
        at += 8 + size + (size & 1);
      }
      have_native = true;
    } else if (aiff && (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ")) {
      auto body = read_block(stream, chunk.offset + 8, chunk.size);
      if (!body) return body.failure();
      add_chunk_item(native, id, id3::view(*body));
      have_native = true;
    }
  }
  // The ID3 tag comes before the native one in the file's tag list.
  if (id3) file.tags.push_back(std::move(*id3));
  if (have_native) file.tags.push_back(std::move(native));
  return {};
}

// Reads a leading ID3v2 tag, an APEv2 tag, and an ID3v1 tail, in that order of placement in the
// file's tag list.
Status read_framed(stream::CallerStream& stream, FileTags& file) {
  std::uint8_t header[10]{};
  if (file.stream_size >= 10) TESK_TRY(read_at(stream, 0, header, 10));
  // A stream under 10 bytes is parsed as an empty header rather than read.
  auto extent = id3::id3_header_parse_any(ByteView(header, file.stream_size >= 10 ? 10 : 0));
  if (!extent) return extent.failure();
  // A tag whose stated extent runs past the end of the stream is not read as a tag.
  if (*extent && **extent <= file.stream_size) {
    auto bytes = read_block(stream, 0, **extent);
    if (!bytes) return bytes.failure();
    auto tag = read_id3v2(std::move(*bytes));
    if (!tag) return tag.failure();
    file.id3 = Id3Place{true, 0, **extent};
    file.tags.push_back(std::move(tag).value());
  }
  const std::uint64_t head = file.id3.present ? file.id3.length : 0;
  std::optional<GenericTag> id3v1;
  // The 128-byte tail is only read when it cannot overlap the ID3v2 tag at the start.
  if (file.stream_size >= 128 + head) {
    std::uint8_t tail[128];
    TESK_TRY(read_at(stream, file.stream_size - 128, tail, 128));
    id3v1 = read_id3v1(tail);
  }
  // The APE footer is looked for just before the ID3v1 tail when one is present, else at the end
  // of the stream.
  const std::uint64_t ape_end = file.stream_size - (id3v1 ? 128 : 0);
  // The search only runs when that end is not inside the leading ID3v2 tag.
  if (ape_end >= head) {
    auto ape = read_ape(stream, ape_end);
    if (!ape) return ape.failure();
    if (*ape) file.tags.push_back(std::move(**ape));
  }
  if (id3v1) file.tags.push_back(std::move(*id3v1));
  return {};
}

}  // namespace

// Records the stream size first, since both readers measure against it.
Result<FileTags> read_file_tags(stream::CallerStream& stream, FileType type) {
  FileTags file;
  file.type = type;
  auto size = stream.stream_len();
  if (!size) return size.failure();
  file.stream_size = *size;
  // WAV and AIFF use the chunk walk; every other type is read as a framed stream with a leading
  // and a trailing tag.
  if (type == FileType::Wav || type == FileType::Aiff) {
    TESK_TRY(read_chunked(stream, file));
  } else {
    TESK_TRY(read_framed(stream, file));
  }
  return file;
}

}  // namespace tesk::taglayer
