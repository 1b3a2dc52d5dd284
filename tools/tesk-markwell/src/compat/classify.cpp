/*
 * Decides, frame by frame, how an ID3v2.3 or 2.4 frame is carried into a target version and
 * encoding, returning the converted frames or the sentence saying why not.
 * classify_frame_for_target rejects flagged frames, then routes by identifier. Unchanged frames
 * are carried as a view of their body, and fixed-layout frames are rebuilt field by field through
 * BodyWriter and a per-identifier rebuild. TXXX and credit frames have their own converters. Other
 * text frames are renamed, decoded into values, adjusted under the resolution and written as one
 * text body.
 */
#include <algorithm>
#include <array>

#include "checks/checks.hpp"
#include "compat/compat.hpp"
#include "id3/text.hpp"

namespace tesk::compat {
namespace {

// Frames both versions share with the same layout: copied byte for byte.
constexpr std::string_view kUnchangedFrames = "AENC ENCR ETCO GRID MCDI MLLT PCNT POPM POSS PRIV RBUF RVRB SYTC UFID";
// Link frames, carried unchanged like the frames above; frame_id_listed reads both lists as
// space-separated identifiers.
constexpr std::string_view kUnchangedLinks = "WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB";

// The text identifiers each target version accepts. A frame is checked after renaming, so a TYER
// going to ID3v2.4 is looked up as TDRC.
constexpr std::string_view kV23TextFrames =
    "TALB TBPM TCOM TCON TCOP TDAT TDLY TENC TEXT TFLT TIME TIT1 TIT2 TIT3 TKEY TLAN TLEN TMED TOAL TOFN TOLY TOPE "
    "TORY TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPUB TRCK TRDA TRSN TRSO TSIZ TSRC TSSE TYER";
constexpr std::string_view kV24TextFrames =
    "TALB TBPM TCOM TCON TCOP TDEN TDLY TDOR TDRC TDRL TDTG TENC TEXT TFLT TIPL TIT1 TIT2 TIT3 TKEY TLAN TLEN TMCL "
    "TMED TMOO TOAL TOFN TOLY TOPE TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPRO TPUB TRCK TRSN TRSO TSOA TSOP TSOT TSRC TSSE "
    "TSST";

// Frames whose ID3v2.3 values may list several people with '/'. Going to ID3v2.4 they need the
// split or literal choice; going to ID3v2.3 several values are joined with '/'.
constexpr std::string_view kSlashCreditFrames = "TCOM TEXT TOLY TOPE TPE1";

struct Rename {
  std::string_view from;
  std::uint8_t source;
  std::uint8_t target;
  std::string_view to;
};
// A frame converted to its own version matches no row, so its identifier is kept.
constexpr std::array<Rename, 6> kRenames{{
    {"TYER", 3, 4, "TDRC"},
    {"TORY", 3, 4, "TDOR"},
    {"TDRC", 4, 3, "TYER"},
    {"TDOR", 4, 3, "TORY"},
    {"IPLS", 3, 4, "TIPL"},
    {"TIPL", 4, 3, "IPLS"},
}};

// Returns the first matching row's new name, or id itself. TYER from 3 to 4 gives TDRC, while TYER
// from 4 to 3 comes back unchanged.
std::string_view target_identifier(std::string_view id, std::uint8_t source, std::uint8_t target) {
  for (const auto& r : kRenames) {
    if (r.from == id && r.source == source && r.target == target) return r.to;
  }
  return id;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly four ASCII digits: "2001" passes, while "200" and "2001-05" do not.
bool is_four_digit_year(std::string_view value) {
  return value.size() == 4 && is_ascii_digit(value[0]) && is_ascii_digit(value[1]) && is_ascii_digit(value[2]) &&
         is_ascii_digit(value[3]);
}

Result<ConvertedFrames> one_text_frame(std::string_view id, const ConversionTarget& target,
                                       const std::vector<std::string>& values) {
  // One frame named id whose body is the target encoding byte and the joined values; an encoding
  // failure is passed on.
  auto body = build_text_body(target, checks::join_values(values));
  if (!body) return body.failure();
  return ConvertedFrames{ConvertedFrame{std::string(id), std::move(*body)}};
}

// ---- Re-encoded frames: the layout stays, every text inside is decoded and written in the target encoding. ----

// Builds a new body piece by piece, starting with the target encoding byte.
class BodyWriter {
 public:
  // The output starts with the target encoding byte, so rebuilds write only what follows it. The
  // source encoding is kept for splitting and decoding the fields.
  BodyWriter(std::uint8_t source_encoding, std::uint8_t target_encoding)
      : source_(source_encoding), target_(target_encoding) {
    out_.push_back(target_encoding);
  }

  std::uint8_t source() const { return source_; }
  void copy(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void byte(std::uint8_t b) { out_.push_back(b); }
  // A Latin-1 field copied as it is, with its zero terminator.
  void copy_terminated(ByteView bytes) {
    copy(bytes);
    byte(0);
  }

  // Writes the decoded text, with the target terminator when asked. A text without its own byte-order mark
  // borrows the one of mark_source.
  Status text(ByteView bytes, ByteView mark_source, bool terminated) {
    // Decoding uses the source encoding. mark_source lets a text that follows another borrow that
    // text's byte-order mark.
    auto decoded = id3::decode_text_value(bytes, source_, mark_source);
    if (!decoded) return decoded.failure();
    // Terminated texts get the target encoding's terminator, which can differ from the source one,
    // e.g. a zero pair in UTF-16 against one zero byte in UTF-8.
    auto encoded = terminated ? encode_terminated_value(target_, *decoded) : encode_text_value(target_, *decoded);
    if (!encoded) return encoded.failure();
    copy(id3::view(*encoded));
    return {};
  }
  Status text(ByteView bytes, bool terminated) { return text(bytes, bytes, terminated); }

  // The rest of the stored body, carried as it is without a copy; nothing is written after it.
  void carry(ByteView rest) { rest_ = rest; }

  // Moves the built bytes out. The carried view still points into the source frame's body.
  ConvertedFrame take(std::string id) { return ConvertedFrame{std::move(id), std::move(out_), rest_}; }

 private:
  std::uint8_t source_;
  std::uint8_t target_;
  Bytes out_;
  // Empty unless carry was called; becomes ConvertedFrame::stored.
  ByteView rest_;
};

// Each rebuild reads the whole body (encoding byte included) and writes everything after the encoding byte.
using Rebuild = Status (*)(ByteView body, BodyWriter& out);

// Splits bytes at the terminator of encoding and binds name to the parts, returning the failure
// from the enclosing function. It declares name_split, so each name can be used once per function.
#define TESK_SPLIT(name, bytes, encoding)                                 \
  auto name##_split = checks::split_terminated_text(bytes, encoding);    \
  if (!name##_split) return name##_split.failure();                      \
  const auto& name = *name##_split

// COMM and USLT: three language bytes are copied, then a terminated description and the text are
// re-encoded.
Status rebuild_language_text(ByteView body, BodyWriter& out) {
  if (body.size() < 4) return fail("Truncated language text");
  out.copy(body.substr(1, 3));
  TESK_SPLIT(parts, body.substr(4), out.source());
  TESK_TRY(out.text(parts.text, true));
  // The text takes the description as mark source, so UTF-16 text without its own mark reads in
  // the description's byte order.
  return out.text(parts.rest, parts.text, false);
}

// USER: three language bytes, then one unterminated text; it shares the truncation message of the
// comment rebuild.
Status rebuild_terms_of_use(ByteView body, BodyWriter& out) {
  if (body.size() < 4) return fail("Truncated language text");
  out.copy(body.substr(1, 3));
  return out.text(body.substr(4), false);
}

// APIC: the MIME type is split at a single zero byte whatever the encoding and copied with its
// terminator. The picture-type byte is copied and only the description is re-encoded.
Status rebuild_picture(ByteView body, BodyWriter& out) {
  TESK_SPLIT(mime, body.substr(1), 0);
  if (mime.rest.empty()) return fail("Missing picture type");
  out.copy_terminated(mime.text);
  out.byte(mime.rest[0]);
  TESK_SPLIT(description, mime.rest.substr(1), out.source());
  TESK_TRY(out.text(description.text, true));
  out.carry(description.rest);  // the picture data
  return {};
}

// WXXX: only the description is re-encoded; the link after it is copied byte for byte.
Status rebuild_user_link(ByteView body, BodyWriter& out) {
  TESK_SPLIT(description, body.substr(1), out.source());
  TESK_TRY(out.text(description.text, true));
  out.copy(description.rest);
  return {};
}

// GEOB: all three fields are split before anything is written. The description borrows the file
// name's mark.
Status rebuild_object(ByteView body, BodyWriter& out) {
  TESK_SPLIT(mime, body.substr(1), 0);
  TESK_SPLIT(file_name, mime.rest, out.source());
  TESK_SPLIT(description, file_name.rest, out.source());
  out.copy_terminated(mime.text);
  TESK_TRY(out.text(file_name.text, true));
  TESK_TRY(out.text(description.text, file_name.text, true));
  out.carry(description.rest);  // the object
  return {};
}

// SYLT: after the descriptor comes a run of terminated syllables, each followed by a four-byte
// timestamp copied unchanged. A syllable followed by fewer than four bytes fails.
Status rebuild_synced_lyrics(ByteView body, BodyWriter& out) {
  if (body.size() < 6) return fail("Truncated synchronized lyrics");
  out.copy(body.substr(1, 5));  // language, time-stamp format, content type
  TESK_SPLIT(descriptor, body.substr(6), out.source());
  TESK_TRY(out.text(descriptor.text, true));
  ByteView lyrics = descriptor.rest;
  while (!lyrics.empty()) {
    TESK_SPLIT(syllable, lyrics, out.source());
    if (syllable.rest.size() < 4) return fail("Truncated lyrics timestamp");
    // Each syllable borrows the descriptor's mark.
    TESK_TRY(out.text(syllable.text, descriptor.text, true));
    out.copy(syllable.rest.substr(0, 4));
    lyrics = syllable.rest.substr(4);
  }
  return {};
}

// OWNE: a single-zero-terminated price copied as is, eight date bytes, then the seller as an
// unterminated text in the frame's encoding.
Status rebuild_ownership(ByteView body, BodyWriter& out) {
  TESK_SPLIT(price, body.substr(1), 0);
  if (price.rest.size() < 8) return fail("Truncated ownership date");
  out.copy_terminated(price.text);
  out.copy(price.rest.substr(0, 8));
  return out.text(price.rest.substr(8), false);  // the seller, unterminated
}

// COMR: price and contact are split at one zero byte and copied with their terminators, and the
// date and receipt-type byte are copied. Only seller and description are re-encoded, the
// description borrowing the seller's mark.
Status rebuild_commercial(ByteView body, BodyWriter& out) {
  TESK_SPLIT(price, body.substr(1), 0);
  if (price.rest.size() < 8) return fail("Truncated commercial date");
  out.copy_terminated(price.text);
  out.copy(price.rest.substr(0, 8));  // valid until
  TESK_SPLIT(contact, price.rest.substr(8), 0);
  if (contact.rest.empty()) return fail("Missing receipt type");
  out.copy_terminated(contact.text);
  out.byte(contact.rest[0]);
  TESK_SPLIT(seller, contact.rest.substr(1), out.source());
  TESK_SPLIT(description, seller.rest, out.source());
  TESK_TRY(out.text(seller.text, true));
  TESK_TRY(out.text(description.text, seller.text, true));
  out.carry(description.rest);  // picture MIME type and seller logo
  return {};
}

#undef TESK_SPLIT

struct ReencodedFrame {
  std::string_view id;
  Rebuild rebuild;
};
constexpr std::array<ReencodedFrame, 9> kReencodedFrames{{
    {"APIC", rebuild_picture},
    {"COMM", rebuild_language_text},
    {"USLT", rebuild_language_text},
    {"USER", rebuild_terms_of_use},
    {"WXXX", rebuild_user_link},
    {"GEOB", rebuild_object},
    {"SYLT", rebuild_synced_lyrics},
    {"OWNE", rebuild_ownership},
    {"COMR", rebuild_commercial},
}};

// The first body byte is the source encoding. The rebuild gets the whole body and skips that byte
// itself, and any failure discards the writer.
Result<ConvertedFrames> reencode(const ReencodedFrame& row, const Id3Frame& frame, std::uint8_t target_encoding) {
  if (frame.body.empty()) return fail("Missing encoding");
  BodyWriter out(frame.body[0], target_encoding);
  TESK_TRY(row.rebuild(id3::view(frame.body), out));
  return ConvertedFrames{out.take(frame.id)};
}

// ---- Custom text and credits ----

Result<ConvertedFrames> convert_custom_text(const Id3Frame& frame, const ConversionTarget& target,
                                            std::string_view resolution) {
  // Checked here so that an empty body reports a missing encoding rather than the parser's
  // empty-text message.
  if (frame.body.empty()) return fail("Missing encoding");
  auto text = checks::parse_user_text_frame(frame);
  if (!text) return text.failure();
  // The values come joined with U+0000, so the first one ends at the first of them.
  std::string_view values = text->values;
  const std::size_t second = values.find('\0');
  // ID3v2.3 keeps a single value: with more than one, "first" keeps the text before the first
  // U+0000 and any other resolution fails. ID3v2.4 keeps the joined values as one text.
  if (target.version == 3 && second != std::string_view::npos) {
    if (resolution != "first") return fail("ID3v2.3 custom text supports only one value");
    values = values.substr(0, second);
  }
  // The description gets the target terminator; the values, as the last field, get none.
  auto written_description = encode_terminated_value(target.encoding, text->description);
  if (!written_description) return written_description.failure();
  auto written_values = encode_text_value(target.encoding, values);
  if (!written_values) return written_values.failure();
  Bytes out{target.encoding};
  out.insert(out.end(), written_description->begin(), written_description->end());
  out.insert(out.end(), written_values->begin(), written_values->end());
  return ConvertedFrames{ConvertedFrame{"TXXX", std::move(out)}};
}

Result<std::vector<std::string>> decode_values(const Id3Frame& frame) {
  if (frame.body.empty()) return fail("Missing encoding");
  // An empty body fails before the encoding byte is read.
  return id3::decode_text_values(id3::view(frame.body).substr(1), frame.body[0]);
}

Result<ConvertedFrames> convert_credits(const Id3Frame& frame, std::uint8_t source_version,
                                        const ConversionTarget& target) {
  // TMCL has no ID3v2.3 counterpart. IPLS is accepted only from ID3v2.3, and TIPL and TMCL only
  // from ID3v2.4.
  if (frame.id == "TMCL" && target.version == 3) return fail("Musician credits have no distinct ID3v2.3 frame");
  if ((frame.id == "IPLS" && source_version != 3) || (frame.id != "IPLS" && source_version != 4)) {
    return fail("Credit frame is not native to the source version");
  }
  auto values = decode_values(frame);
  if (!values) return values.failure();
  // Values alternate role and name, so ("mix", "A", "producer") fails for its odd count.
  if (values->size() % 2 != 0) return fail("Involved-person entries must be role/name pairs");
  // IPLS from 3 to 4 becomes TIPL and TIPL from 4 to 3 becomes IPLS; a frame kept in its own
  // version keeps its name.
  return one_text_frame(target_identifier(frame.id, source_version, target.version), target, *values);
}

// ---- Genres ----

bool is_genre_reference(std::string_view entry) {
  // Accepts RX, CR or a decimal number from 0 to 255. Testing the running number after each digit
  // stops a long digit string before it can overflow. Leading zeros pass: "007" is 7.
  if (entry == "RX" || entry == "CR") return true;
  if (entry.empty()) return false;
  unsigned number = 0;
  for (char c : entry) {
    if (!is_ascii_digit(c)) return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return false;
  }
  return true;
}

}  // namespace

// Needs a whole-token match, so TAL does not match TALB and an empty id never matches.
bool frame_id_listed(std::string_view list, std::string_view id) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && list[pos] == ' ') ++pos;
    const std::size_t end = std::min(list.find(' ', pos), list.size());
    if (end > pos && list.substr(pos, end - pos) == id) return true;
    pos = end;
  }
  return false;
}

// An empty list counts as all years.
bool all_four_digit_years(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (!is_four_digit_year(v)) return false;
  }
  return true;
}

bool any_value_has_slash(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (v.find('/') != std::string::npos) return true;
  }
  return false;
}

// Reads leading "(n)" references as entries and the remaining text as one free-form entry.
// "(4)(9)Live" gives 4, 9 and Live, and "((x)" gives "(x)". "(4" and "(abc)" fail, and an empty
// value gives one empty entry.
Result<std::vector<std::string>> parse_legacy_genre(std::string_view value) {
  std::vector<std::string> entries;
  if (value.empty()) return std::vector<std::string>{std::string()};
  std::string_view rest = value;
  while (!rest.empty()) {
    // Text after the references is kept whole, even if it holds more parentheses.
    if (rest[0] != '(') {
      entries.emplace_back(rest);
      break;
    }
    if (rest.size() >= 2 && rest[1] == '(') {
      // "((" escapes a refinement that itself begins with "(".
      entries.emplace_back(rest.substr(1));  // "(" and the rest after "(("
      break;
    }
    const std::size_t close = rest.find(')', 1);
    if (close == std::string_view::npos) return fail("Ambiguous legacy genre reference");
    const std::string_view reference = rest.substr(1, close - 1);
    if (!is_genre_reference(reference)) return fail("Ambiguous legacy genre reference");
    entries.emplace_back(reference);
    rest = rest.substr(close + 1);
  }
  return entries;
}

// Writes each reference as "(n)" and at most one free-form entry, which must come last. A
// free-form entry starting with "(" gets a second "(" so that parse_legacy_genre reads it back.
// (4, Live) gives "(4)Live", while (Live, 4) fails.
Result<std::string> format_legacy_genres(const std::vector<std::string>& entries) {
  std::string out;
  bool refinement_written = false;
  for (const auto& entry : entries) {
    if (refinement_written) return fail("ID3v2.3 cannot retain multiple free-form genres in this order");
    if (is_genre_reference(entry)) {
      out += "(" + entry + ")";
      continue;
    }
    if (!entry.empty() && entry[0] == '(') out.push_back('(');
    out += entry;
    // An empty entry also counts as free-form, so nothing may follow it.
    refinement_written = true;
  }
  return out;
}

Result<ConvertedFrames> classify_frame_for_target(const Id3Frame& frame, std::uint8_t source_version,
                                                  const ConversionTarget& target, std::string_view resolution) {
  const std::string_view id = frame.id;
  // Any set bit in either flag byte fails, since a converted frame is always written with zero
  // flag bytes.
  if (frame.flags[0] != 0 || frame.flags[1] != 0) {
    return fail("Frame flags require an explicit archive or discard decision");
  }
  if (frame_id_listed(kUnchangedFrames, id) || frame_id_listed(kUnchangedLinks, id)) {
    // The body stays empty and the whole source body becomes stored, so the result points into
    // frame.
    return ConvertedFrames{ConvertedFrame{frame.id, {}, frame.body}};
  }
  for (const auto& row : kReencodedFrames) {
    // Re-encoded frames change only their text encoding; the target version plays no part.
    if (row.id == id) return reencode(row, frame, target.encoding);
  }
  if (id == "TXXX") return convert_custom_text(frame, target, resolution);
  if (id == "IPLS" || id == "TIPL" || id == "TMCL") return convert_credits(frame, source_version, target);

  // Renaming comes before the list check, so the frame is judged by the name it will have.
  const std::string_view target_id = target_identifier(id, source_version, target.version);
  if (!frame_id_listed(target.version == 3 ? kV23TextFrames : kV24TextFrames, target_id)) {
    return fail("Frame has no supported representation in the target version");
  }
  auto decoded = decode_values(frame);
  if (!decoded) return decoded.failure();
  std::vector<std::string> values = std::move(*decoded);

  // Uses the source identifier; these names are the same in both versions.
  const bool slash_credit = frame_id_listed(kSlashCreditFrames, id);
  if (source_version == 3) {
    // With "split" each value becomes its '/' pieces in order: ("A/B", "C") gives A, B and C, and
    // "A/" gives A and an empty piece. "literal" keeps the values; anything else fails.
    if (slash_credit && target.version == 4 && any_value_has_slash(values)) {
      if (resolution == "split") {
        std::vector<std::string> pieces;
        for (const auto& v : values) {
          std::size_t start = 0;
          for (;;) {
            const std::size_t slash = v.find('/', start);
            pieces.push_back(v.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
          }
        }
        values = std::move(pieces);
      } else if (resolution != "literal") {
        return fail("Legacy slash-separated credits are ambiguous; choose literal text or separate entries");
      }
    }
    // ID3v2.3 genres are parsed into entries unless going literally to ID3v2.4. For an ID3v2.3
    // target they are formatted back below.
    if (id == "TCON" && !(resolution == "literal" && target.version == 4)) {
      std::vector<std::string> entries;
      for (const auto& v : values) {
        auto parsed = parse_legacy_genre(v);
        if (!parsed) return parsed.failure();
        entries.insert(entries.end(), parsed->begin(), parsed->end());
      }
      values = std::move(entries);
    }
  }

  if (target.version == 3) {
    // Only an ID3v2.4 source gets here, since TDRC is not in the ID3v2.3 list. Extra timestamps
    // are dropped under "first" or "reduce", and "reduce" is passed on to the conversion.
    if (id == "TDRC") {
      if (values.size() != 1) {
        if (resolution != "first" && resolution != "reduce") {
          return fail("Multiple recording timestamps require an archive or first-value decision");
        }
        values.resize(1);
      }
      auto pairs = convert_recording_timestamp(values[0], resolution == "reduce");
      if (!pairs) return pairs.failure();
      // One timestamp can give several ID3v2.3 frames, so they are collected rather than built by
      // one_text_frame.
      return collect_timestamp_frames(*pairs, target);
    }
    if (id == "TDOR") {
      // A lone four-digit value passes. Under "reduce" the first value's first four characters
      // must be digits, so "1999-04-01" gives 1999.
      const bool exact_year = values.size() == 1 && is_four_digit_year(values[0]);
      const bool reducible = resolution == "reduce" && values[0].size() >= 4 &&
                             is_four_digit_year(std::string_view(values[0]).substr(0, 4));
      if (!exact_year && !reducible) return fail("ID3v2.3 retains only the original release year");
      return one_text_frame("TORY", target, {values[0].substr(0, 4)});
    }
    // Several values under ID3v2.3: "first" keeps one, and slash credits with no '/' in any value
    // become one text, ("A", "B") giving "A/B". TCON keeps its list for genre formatting; other
    // frames fail.
    if (values.size() >= 2) {
      if (resolution == "first") {
        values.resize(1);
      } else if (slash_credit && !any_value_has_slash(values)) {
        values = {checks::join_values(values)};
        std::ranges::replace(values[0], '\0', '/');  // decoded values hold no U+0000 of their own
      } else if (id != "TCON") {
        return fail("ID3v2.3 cannot represent this ordered value list");
      }
    }
    if (id == "TCON") {
      auto genre = format_legacy_genres(values);
      if (!genre) return genre.failure();
      values = {std::move(*genre)};
    }
  }

  // TYER and TORY get here only from ID3v2.3, since neither is in the ID3v2.4 list; the renamed
  // frame must hold one four-digit year.
  if (target.version == 4 && (id == "TYER" || id == "TORY")) {
    if (values.size() != 1 || !is_four_digit_year(values[0])) {
      return fail("Legacy year is not a single four-digit year");
    }
  }
  return one_text_frame(target_id, target, values);
}

// The built bytes followed by the carried source bytes, with body_size bytes reserved first.
Bytes ConvertedFrame::whole_body() const {
  Bytes out;
  out.reserve(body_size());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

}  // namespace tesk::compat
