// Turning a proposed lyric record list into frame changes. A record equal to its source leaves the frame alone;
// anything else is rebuilt from the record's fields, so only what the record format carries is ever written.

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "id3/text.hpp"
#include "lyrics/lyrics.hpp"

namespace tesk::lyrics {

namespace {

// Cue times are written as four big-endian bytes, so this is the largest time that fits.
constexpr std::uint64_t kMaxCueTime = 0xFFFFFFFFull;

constexpr std::string_view kOpaqueGuardMessage =
    "Opaque lyric records prevent adding or renaming records; their identities cannot be verified";
constexpr std::string_view kDuplicateMessage = "Duplicate lyric language/description";

// The only members an editable plain record may have. The synchronized list below swaps "text" for
// the timestamp format, content type and cue list.
constexpr std::array<std::string_view, 6> kPlainKeys = {"kind",        "language", "description",
                                                        "sourceIndex", "readOnly", "text"};
constexpr std::array<std::string_view, 8> kSynchronizedKeys = {
    "kind", "language", "description", "sourceIndex", "readOnly", "timestampFormat", "contentType", "cues"};

// Orders identities by kind, then language, then description. The set can then detect two records
// in one proposal that would share an identity.
struct IdentityLess {
  bool operator()(const LyricIdentity& a, const LyricIdentity& b) const {
    return std::tie(a.kind, a.language, a.description) < std::tie(b.kind, b.language, b.description);
  }
};
using IdentitySet = std::set<LyricIdentity, IdentityLess>;

bool is_read_only(const json::Value& record) {
  // Only a boolean true counts. A missing, non-boolean or false flag leaves the record editable.
  if (!record.is_object()) return false;
  const json::Value* flag = record.as_object().find("readOnly");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// JSON equality with the source index compared first. Records of different frames differ there, so the passes
// that compare every source record with every other need not walk whole cue lists of large hostile drafts.
bool same_record(const json::Value& a, const json::Value& b) {
  // When both are objects and their sourceIndex members differ in presence or value, the answer is
  // known without comparing the rest.
  if (a.is_object() && b.is_object()) {
    const json::Value* x = a.as_object().find("sourceIndex");
    const json::Value* y = b.as_object().find("sourceIndex");
    if ((x == nullptr) != (y == nullptr) || (x != nullptr && !(*x == *y))) return false;
  }
  return a == b;
}

std::optional<LyricIdentity> identity_of(const json::Value& record) {
  // A non-object record has no identity and so counts as opaque in the edit checks below.
  if (!record.is_object()) return std::nullopt;
  return lyric_identity(record.as_object());
}

// Text of a new frame: the encoding's text bytes without the codec's leading encoding byte, then a terminator.
void append_text(id3::Bytes& body, std::string_view text, int version) {
  const id3::Bytes encoded = id3::encode_id3_text(text, version);
  // The first encoded byte is dropped because build_lyric_frame writes one encoding byte at the
  // start of the body, and that byte covers every string in the frame.
  body.insert(body.end(), encoded.begin() + 1, encoded.end());
}
// The terminator is one zero byte in version 4, which uses encoding 3 (UTF-8), and two zero bytes
// otherwise, which use encoding 1 (UTF-16).
void append_terminator(id3::Bytes& body, int version) { body.insert(body.end(), version == 4 ? 1 : 2, 0); }

bool allowed_keys(const json::Object& record, bool synchronized) {
  for (const auto& [key, value] : record) {
    const bool known =
        synchronized ? std::find(kSynchronizedKeys.begin(), kSynchronizedKeys.end(), key) != kSynchronizedKeys.end()
                     : std::find(kPlainKeys.begin(), kPlainKeys.end(), key) != kPlainKeys.end();
    if (!known) return false;
  }
  const json::Value* read_only = record.find("readOnly");
  // A readOnly member may be present only as false, so a record that still claims to be read-only
  // can never be rebuilt into a frame.
  return read_only == nullptr || (read_only->is_bool() && !read_only->as_bool());
}

// Each cue is checked and then written as its text, a terminator, and the time as four big-endian
// bytes. For example, 1000 ms is 0x000003E8, written as 00 00 03 E8. Body bytes appended before a
// failure stay in the body, but the caller discards the whole frame on failure.
Status append_cues(id3::Bytes& body, const json::Object& record, int version) {
  const json::Value* cues = record.find("cues");
  if (cues == nullptr || !cues->is_array()) return fail("Lyrics cues must be an array");
  if (cues->as_array().size() > kMaxCues) return fail("At most 4096 lyrics cues are supported");
  // Starting at 0 lets the first cue have any time. Equal times pass, because only a decrease is
  // refused.
  std::uint64_t previous_time = 0;
  std::size_t total_text = 0;
  for (const json::Value& cue : cues->as_array()) {
    if (!cue.is_object() || cue.as_object().size() != 2 || !cue.as_object().contains("time") ||
        !cue.as_object().contains("text")) {
      return fail("Each cue requires only time and text");
    }
    const json::Value& time = cue.as_object().get("time");
    if (!time.is_uint() || time.as_uint() > kMaxCueTime) return fail("Lyrics time must be a 32-bit unsigned integer");
    if (time.as_uint() < previous_time) return fail("Lyrics cues must be chronological");
    previous_time = time.as_uint();
    auto text = lyric_string_field(cue.as_object(), "text");
    TESK_TRY(text);
    TESK_TRY(check_lyric_text(*text, kMaxTextBytes));
    total_text += text->size();
    // The same byte limit applies to each cue and to all cue texts together.
    if (total_text > kMaxTextBytes) return fail("Lyrics exceed 65536 text bytes");
    append_text(body, *text, version);
    append_terminator(body, version);
    const auto t = static_cast<std::uint32_t>(time.as_uint());
    body.insert(body.end(), {static_cast<std::uint8_t>(t >> 24), static_cast<std::uint8_t>(t >> 16),
                             static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)});
  }
  return {};
}

// Builds the frame of a new or edited record (steps after the source-index and opaque checks).
Result<id3::NewFrame> build_lyric_frame(const json::Value& proposed, int version) {
  // Body layout for SYLT is: encoding byte, language, timestamp format, content type, description,
  // then the cues. USLT has no format or type byte, and its text follows the description without a
  // terminator.
  if (!proposed.is_object()) return fail("Lyrics records must be objects");
  const json::Object& record = proposed.as_object();
  auto kind = lyric_string_field(record, "kind");
  TESK_TRY(kind);
  if (*kind != "synchronized" && *kind != "plain") return fail("Unknown lyrics kind");
  const bool synchronized = *kind == "synchronized";
  if (!allowed_keys(record, synchronized)) return fail("Unknown or protected lyrics record properties");
  auto language = lyric_string_field(record, "language");
  TESK_TRY(language);
  TESK_TRY(check_lyric_language(*language));
  auto description = lyric_string_field(record, "description");
  TESK_TRY(description);
  TESK_TRY(check_lyric_text(*description, kMaxDescriptionBytes));

  id3::NewFrame frame;
  frame.id = synchronized ? "SYLT" : "USLT";
  id3::Bytes& body = frame.body;
  body.push_back(version == 4 ? 3 : 1);
  // The language bytes go in raw, relying on check_lyric_language having accepted them.
  body.insert(body.end(), language->begin(), language->end());
  if (synchronized) {
    const json::Value& format = record.get("timestampFormat");
    // Only format 2 (milliseconds) is written. A record that keeps a different format can only
    // survive by being left unchanged.
    if (!format.is_uint() || format.as_uint() != 2) return fail("New or edited lyrics require millisecond timestamps");
    const json::Value& content_type = record.get("contentType");
    // Content types up to 6 are accepted for version 3 and up to 8 otherwise.
    const std::uint64_t max_content_type = version == 3 ? 6 : 8;
    if (!content_type.is_uint() || content_type.as_uint() > max_content_type) {
      return fail("Invalid lyrics content type");
    }
    body.push_back(2);
    body.push_back(static_cast<std::uint8_t>(content_type.as_uint()));
  }
  append_text(body, *description, version);
  append_terminator(body, version);
  if (synchronized) {
    TESK_TRY(append_cues(body, record, version));
  } else {
    auto text = lyric_string_field(record, "text");
    TESK_TRY(text);
    TESK_TRY(check_lyric_text(*text, kMaxTextBytes));
    append_text(body, *text, version);
  }
  return frame;
}

}  // namespace

// Works in passes: proposed records are checked one by one, with unchanged ones only registering
// their identity and changed or new ones being rebuilt. Next, any removed or edited source record
// must be unique by identity. Last, every source record the proposal does not name is removed. The
// changes list frames to remove by source index and new frames to add.
Result<id3::FrameChanges> apply_lyrics_edit_list(int version, const json::Array& source, bool writable,
                                                 const json::Value& proposal) {
  if (!proposal.is_array()) return fail("__lyrics must be an array");
  const json::Array& proposed = proposal.as_array();
  // An identical list is a no-op even when the lyrics are not writable, so a client can send back
  // what it was given.
  if (proposed.size() == source.size() && std::equal(proposed.begin(), proposed.end(), source.begin())) {
    return id3::FrameChanges{};
  }
  if (!writable || proposed.size() > kMaxLyricRecords) {
    return fail("At most 64 lyrics records may be edited; original preserved");
  }

  std::vector<std::optional<LyricIdentity>> source_identities;
  source_identities.reserve(source.size());
  for (const json::Value& record : source) source_identities.push_back(identity_of(record));
  const bool any_opaque_source = std::any_of(source_identities.begin(), source_identities.end(),
                                             [](const auto& identity) { return !identity.has_value(); });

  std::set<std::uint64_t> named_indexes;
  IdentitySet identities;
  id3::FrameChanges changes;
  for (const json::Value& record : proposed) {
    const json::Value* index = record.is_object() ? record.as_object().find("sourceIndex") : nullptr;
    // An edited record replaces the frame it names; a record without sourceIndex adds a frame.
    std::optional<std::size_t> named;  // position of the source record the proposal names
    if (index != nullptr) {
      if (!index->is_uint()) return fail("Invalid lyric source index");
      if (!named_indexes.insert(index->as_uint()).second) return fail("Repeated lyric source index");
      // The named position is found by searching the source records for an equal sourceIndex
      // value.
      for (std::size_t i = 0; i < source.size() && !named; ++i) {
        if (source[i].is_object() && source[i].as_object().get("sourceIndex") == *index) named = i;
      }
      if (!named) return fail("Unknown lyric source index");
      if (record == source[*named]) {
        if (auto identity = identity_of(record)) {
          // Unchanged records still take part in duplicate detection. Two unchanged ones with the
          // same identity are tolerated only when the later one is read-only.
          if (!identities.insert(*identity).second && !is_read_only(record)) {
            return fail(std::string(kDuplicateMessage));
          }
        }
        continue;
      }
      if (is_read_only(source[*named])) return fail("Protected lyric record cannot be edited");
    }
    // When any source record is opaque, every changed record must name a source and keep that
    // source's identity. New records and renames are therefore refused.
    if (any_opaque_source && (!named || identity_of(record) != source_identities[*named])) {
      return fail(std::string(kOpaqueGuardMessage));
    }
    auto frame = build_lyric_frame(record, version);
    TESK_TRY(frame);
    if (!identities.insert(*identity_of(record)).second) return fail(std::string(kDuplicateMessage));
    // The edited frame's old copy is removed and its rebuilt copy added.
    if (index != nullptr) changes.remove.insert(static_cast<std::size_t>(index->as_uint()));
    changes.add.push_back(std::move(frame).value());
  }

  // A source record that is edited or removed must be the only one of its identity, or the edit is ambiguous.
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A source record counts as kept when any proposed record equals it. Otherwise it is being
    // edited or removed.
    const auto equals_source = [&](const json::Value& record) { return same_record(record, source[i]); };
    if (std::any_of(proposed.begin(), proposed.end(), equals_source)) continue;
    for (std::size_t j = 0; j < source.size(); ++j) {
      // For example, two plain records with language "eng" and the same description, where one is
      // dropped: the other shares its identity but differs, so the edit fails.
      if (source_identities[j] == source_identities[i] && !same_record(source[j], source[i])) {
        return fail(std::string(kDuplicateMessage));
      }
    }
  }

  for (const json::Value& record : source) {
    const json::Value& index = record.is_object() ? record.as_object().get("sourceIndex") : record;
    // Indexes that a proposed record named are already handled, as kept or replaced. Records
    // without an unsigned sourceIndex are left alone.
    if (!index.is_uint() || named_indexes.count(index.as_uint()) != 0) continue;
    if (is_read_only(record)) return fail("Protected lyric record cannot be removed");
    changes.remove.insert(static_cast<std::size_t>(index.as_uint()));
  }
  return changes;
}

Result<id3::FrameChanges> edit_lyrics(const id3::Id3FrameWalk& walk, const json::Value& proposal) {
  // The review supplies the records and writable flag that the proposal is compared against, so
  // the proposal must refer to the sourceIndex values this review produces.
  const json::Object review = lyrics_records_review(walk);
  return apply_lyrics_edit_list(walk.version, review.get("records").as_array(), review.get("writable").as_bool(),
                                proposal);
}

}  // namespace tesk::lyrics
