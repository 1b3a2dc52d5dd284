/*
 * Reads an MP4 byte buffer into a tree of Mp4Node boxes, writes such a tree back with sizes
 * recomputed from its current content, builds item-list boxes, and checks absolute offsets against
 * the boxes read. parse_range recurses into boxes whose type is in kContainers and keeps every
 * other box as raw payload; serialize_into walks the same tree the other way, so tests edit
 * payloads and children, not sizes. mp4_offset_faults parses first, then resolves chunk, track
 * fragment and fragment index offsets against the start positions of the top-level mdat and moof
 * boxes recorded by the parse. The remaining helpers shell out to ffmpeg or ffprobe through run
 * and run_output to make test files and to read back what those tools see.
 */
#include "mp4_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace tesk::test {

namespace {

// Box types whose content is parsed as child boxes; any other type is kept as opaque payload, so
// find and find_all never look inside a box whose type is missing here.
const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "udta", "moof",
                                           "traf", "mfra", "edts", "dinf", "meta"};

// Big-endian read of width bytes starting at at, e.g. bytes 00 00 01 08 with width 4 give 264; it
// throws instead of reading beyond the buffer, which is how mp4_offset_faults turns a short table
// into a reported fault.
std::uint64_t be(const Bytes& b, std::size_t at, unsigned width) {
  if (at + width > b.size()) throw std::runtime_error("read past the end");
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | b[at + i];
  return v;
}

// Appends the low width bytes of v, most significant first; any higher bits of v are not written.
void put_be(Bytes& out, std::uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Parses the boxes that tile [from, to) and throws on any box that would cross to, so every child
// lies inside its parent.
std::vector<Mp4Node> parse_range(const Bytes& b, std::size_t from, std::size_t to) {
  std::vector<Mp4Node> out;
  while (from < to) {
    if (to - from < 8) throw std::runtime_error("truncated header at " + std::to_string(from));
    std::uint64_t size = be(b, from, 4);
    std::size_t header = 8;
    Mp4Node node;
    node.type.assign(reinterpret_cast<const char*>(&b[from + 4]), 4);
    node.start = from;
    // Size 1 means a 64-bit size follows the type, making the header 16 bytes; node.large records
    // this so serialize_into writes the same form back.
    if (size == 1) {
      size = be(b, from + 8, 8);
      header = 16;
      node.large = true;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of its parent, as a final mdat may; the node keeps no
      // mark of this, so serialization writes an explicit size instead.
      size = to - from;
    }
    // A size of at least the header keeps end past from, so the loop always advances; the upper
    // bound keeps the box inside its parent.
    if (size < header || size > to - from) throw std::runtime_error("box outside its parent at " + std::to_string(from));
    const std::size_t content = from + header;
    const std::size_t end = from + static_cast<std::size_t>(size);
    if (kContainers.count(node.type)) {
      node.container = true;
      std::size_t kids = content;
      // A full meta box keeps its version and flags as payload; a plain (QuickTime) one starts with its handler.
      const bool plain = end - content >= 8 && std::memcmp(&b[content + 4], "hdlr", 4) == 0;
      // For a full meta box the four version and flag bytes go to payload and children start after
      // them; serialize_into writes payload before children, restoring the same byte order.
      if (node.type == "meta" && !plain) {
        node.payload.assign(b.begin() + static_cast<long>(content), b.begin() + static_cast<long>(content + 4));
        kids += 4;
      }
      node.children = parse_range(b, kids, end);
    } else {
      node.payload.assign(b.begin() + static_cast<long>(content), b.begin() + static_cast<long>(end));
    }
    out.push_back(std::move(node));
    from = end;
  }
  return out;
}

// Builds the body from payload then children, so the written size is always the current content
// length plus an 8- or 16-byte header, e.g. a 100-byte payload with no children gives size 108.
void serialize_into(const Mp4Node& node, Bytes& out) {
  Bytes body = node.payload;
  for (const auto& child : node.children) serialize_into(child, body);
  if (node.large) {
    put_be(out, 1, 4);
    out.insert(out.end(), node.type.begin(), node.type.end());
    put_be(out, body.size() + 16, 8);
  } else {
    put_be(out, body.size() + 8, 4);
    out.insert(out.end(), node.type.begin(), node.type.end());
  }
  out.insert(out.end(), body.begin(), body.end());
}

// Depth-first pre-order, parents before their children; the pointers stay valid only while those
// child vectors are left unchanged.
void collect(std::vector<Mp4Node>& nodes, const std::string& type, std::vector<Mp4Node*>& out) {
  for (auto& node : nodes) {
    if (node.type == type) out.push_back(&node);
    collect(node.children, type, out);
  }
}

// Removes only trailing CR and LF characters; any earlier lines stay in the result.
std::string first_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Generates a 440 Hz sine with ffmpeg's lavfi source and AAC encoder; MoovLast passes no movflags
// and keeps ffmpeg's default layout, MoovFirst adds faststart, and Fragmented writes an empty moov
// followed by keyframe fragments.
bool make_m4a(const std::filesystem::path& out, M4aLayout layout, const std::string& title, double seconds) {
  if (!have_tool("ffmpeg")) return false;
  std::string flags;
  if (layout == M4aLayout::MoovFirst) flags = "-movflags +faststart";
  if (layout == M4aLayout::Fragmented) flags = "-movflags frag_keyframe+empty_moov";
  const std::string command = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                              " -c:a aac -b:a 64k -metadata title='" + title + "' " + flags + " -y '" +
                              out.string() + "'";
  return run(command) == 0;
}

// Only the first child whose type matches a segment is followed, so "moov/trak/mdia" searches the
// first trak alone and returns nullptr when it lacks an mdia, even if a later trak has one.
Mp4Node* Mp4Node::find(const std::string& path) {
  const auto slash = path.find('/');
  const std::string head = path.substr(0, slash);
  for (auto& child : children) {
    if (child.type != head) continue;
    if (slash == std::string::npos) return &child;
    return child.find(path.substr(slash + 1));
  }
  return nullptr;
}

// Searches descendants only, never this node itself.
std::vector<Mp4Node*> Mp4Node::find_all(const std::string& type) {
  std::vector<Mp4Node*> out;
  collect(children, type, out);
  return out;
}

std::vector<Mp4Node> parse_mp4(const Bytes& file) { return parse_range(file, 0, file.size()); }

Bytes serialize_mp4(const std::vector<Mp4Node>& boxes) {
  Bytes out;
  for (const auto& box : boxes) serialize_into(box, out);
  return out;
}

// Size field is payload length plus 8 in 32 bits, e.g. a 5-byte payload gives 00 00 00 0D and 13
// bytes in all.
Bytes box_bytes(const std::string& type, const Bytes& payload) {
  Bytes out;
  put_be(out, payload.size() + 8, 4);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Each item becomes a box named by its code, holding one data box per value whose payload is the
// 4-byte type code, four zero bytes, then the value bytes.
Bytes ilst_box(const std::vector<Item>& items) {
  Bytes list;
  for (const auto& item : items) {
    Bytes atom;
    for (const auto& value : item.values) {
      Bytes data;
      put_be(data, value.type_code, 4);
      put_be(data, 0, 4);
      data.insert(data.end(), value.bytes.begin(), value.bytes.end());
      const Bytes box = box_bytes("data", data);
      atom.insert(atom.end(), box.begin(), box.end());
    }
    const Bytes box = box_bytes(item.code, atom);
    list.insert(list.end(), box.begin(), box.end());
  }
  return box_bytes("ilst", list);
}

Bytes cover_jpeg(std::size_t n) {
  TempDir dir;
  const auto path = dir / "cover.jpg";
  if (run("ffmpeg -v error -f lavfi -i color=c=blue:s=16x16 -frames:v 1 -y '" + path.string() + "'") != 0) return {};
  Bytes image = read_file(path);
  Bytes comments;
  // Each pass adds one comment segment (FF FE, a 2-byte length counting itself, then text) until
  // the image reaches n; body is capped at 60000 to fit the 16-bit length. Example: a 600-byte
  // image with n 1000 gives left 400, body 396, a 400-byte segment and exactly 1000 bytes; with
  // left at most 4 the empty segment can pass n by up to 3.
  for (std::size_t made = 0; image.size() + comments.size() < n; ++made) {
    const std::size_t left = n - image.size() - comments.size();
    const std::size_t body = std::min<std::size_t>(left > 4 ? left - 4 : 0, 60000);
    comments.push_back(0xFF);
    comments.push_back(0xFE);
    put_be(comments, body + 2, 2);
    for (std::size_t i = 0; i < body; ++i) comments.push_back(static_cast<std::uint8_t>('a' + (i + made) % 26));
  }
  // Offset 2 puts the segments right after the start-of-image marker, ahead of the image's own
  // segments.
  image.insert(image.begin() + 2, comments.begin(), comments.end());
  return image;
}

std::string mp4_offset_faults(const Bytes& file) {
  std::vector<Mp4Node> boxes;
  try {
    boxes = parse_mp4(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  // A root holding a copy of the top-level boxes lets find_all search the whole file in one call.
  Mp4Node root;
  root.children = boxes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> media;
  std::set<std::uint64_t> fragments;
  for (const auto& box : boxes) {
    // Only top-level mdat and moof boxes are recorded; each mdat range runs from its start to the
    // end of its content.
    if (box.type == "mdat") media.emplace_back(box.start, box.start + (box.large ? 16 : 8) + box.payload.size());
    if (box.type == "moof") fragments.insert(box.start);
  }
  auto in_media = [&](std::uint64_t offset) {
    for (const auto& [from, to] : media) {
      if (offset >= from + 8 && offset < to) return true;
    }
    return false;
  };
  try {
    for (const char* type : {"stco", "co64"}) {
      const unsigned width = std::strcmp(type, "co64") == 0 ? 8 : 4;
      for (Mp4Node* table : root.find_all(type)) {
        // A chunk offset table holds version and flags in bytes 0 to 3, the entry count at 4 and
        // entries of width bytes from 8; a count larger than the table makes be throw, reported
        // below as the fault.
        const auto count = be(table->payload, 4, 4);
        for (std::uint64_t i = 0; i < count; ++i) {
          const auto offset = be(table->payload, 8 + i * width, width);
          if (!in_media(offset)) return std::string(type) + " entry " + std::to_string(offset) + " outside mdat";
        }
      }
    }
    for (Mp4Node* header : root.find_all("tfhd")) {
      // Flag bit 1 marks a base data offset present; it is 64 bits after version and flags (0 to
      // 3) and the track ID (4 to 7), hence offset 8.
      if ((be(header->payload, 0, 4) & 1) == 0) continue;
      const auto offset = be(header->payload, 8, 8);
      if (!fragments.count(offset)) return "tfhd base offset " + std::to_string(offset) + " is no moof";
    }
    for (Mp4Node* index : root.find_all("tfra")) {
      const Bytes& p = index->payload;
      const unsigned width = p[0] == 1 ? 8 : 4;
      const auto sizes = be(p, 8, 4);
      // Bytes 8 to 11 carry two-bit length-minus-one fields for the traf, trun and sample numbers
      // at bits 4 to 5, 2 to 3 and 0 to 1; with version 1 and all fields 0 an entry is 16 + 3 = 19
      // bytes. The moof offset follows the time field, hence the added width.
      const auto entry = 2 * width + ((sizes >> 4 & 3) + 1) + ((sizes >> 2 & 3) + 1) + ((sizes & 3) + 1);
      const auto count = be(p, 12, 4);
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto offset = be(p, 16 + i * entry + width, width);
        if (!fragments.count(offset)) return "tfra offset " + std::to_string(offset) + " is no moof";
      }
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::string audio_packet_hash(const std::filesystem::path& file) {
  // 2>&1 merges ffmpeg's errors into the captured text, so a failure returns the error message in
  // place of the hash.
  return first_line(run_output("ffmpeg -v error -i '" + file.string() + "' -map 0:a -c:a copy -f hash - 2>&1"));
}

std::string decoded_audio_md5(const std::filesystem::path& file) {
  return first_line(run_output("ffmpeg -v error -i '" + file.string() + "' -map 0:a -f md5 - 2>&1"));
}

std::string probed_title(const std::filesystem::path& file) {
  return first_line(run_output("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" +
                               file.string() + "' 2>&1"));
}

bool probed_attached_picture(const std::filesystem::path& file) {
  const std::string out = run_output("ffprobe -v error -show_entries stream=codec_type:stream_disposition=attached_pic "
                                     "-of csv=p=0 '" + file.string() + "' 2>&1");
  // The csv output prints codec type and attached_pic disposition per stream; "video,1" marks a
  // video stream flagged as an attached picture.
  return out.find("video,1") != std::string::npos;
}

}  // namespace tesk::test
