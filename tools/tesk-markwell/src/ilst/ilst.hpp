#pragma once
// The MP4 metadata editor: walks the box structure under hard limits, reads the item list (the layer's MP4 reader,
// taglayer/mp4.hpp), reports it and checks what may be edited. The item model is in ilst/model.hpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ilst/model.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "stream/stream.hpp"

namespace tesk::ilst {

// ---- Box walk -------------------------------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxBoxHeaders = 65536;
inline constexpr std::uint64_t kMaxIlstBytes = 16777216;

inline constexpr const char* kBoxBounds = "MP4 box bounds exceeded or truncated header";
inline constexpr const char* kBoxOutside = "MP4 box extends outside its parent";
inline constexpr const char* kOneIlst = "MP4 requires one ilst of at most 16 MiB";
inline constexpr const char* kTruncatedMeta = "Truncated MP4 metadata container";
inline constexpr const char* kTruncatedData = "Truncated MP4 data header";
inline constexpr const char* kTruncatedFreeform = "Truncated MP4 freeform header";

struct Mp4BoxHeader {
  std::uint64_t content_start = 0;
  FourCC type{};
  std::uint64_t end = 0;
};

struct WalkState {
  std::uint64_t box_count = 0;
  bool ilst_seen = false;
  bool unmodeled_child_data = false;
};

// The header of the box at `start` inside a parent ending at `parent_end`; counts it in box_count.
Result<Mp4BoxHeader> read_box_header(stream::CallerStream& stream, std::uint64_t start, std::uint64_t parent_end,
                                     std::uint64_t& box_count);
// Walks the boxes tiling start..end at a depth (0 for the file).
Status walk_mp4_boxes(stream::CallerStream& stream, std::uint64_t start, std::uint64_t end, unsigned depth,
                      WalkState& state);

// ---- Items and field mapping ----------------------------------------------------------------------------------

inline constexpr std::size_t kMaxAtoms = 65536;
inline constexpr std::uint64_t kMaxBudget = 16777216;

inline constexpr const char* kBudgetExceeded = "MP4 metadata exceeds 16 MiB/65536 atoms";
inline constexpr const char* kFreeformNeedsName = "Use ----:namespace:name for MP4 freeform tags";
inline constexpr const char* kPlainOrFreeform = "Use a plain name or ----:namespace:name";
inline constexpr const char* kEdgeSpaces = "MP4 namespace/name must be nonempty and have no edge spaces";
inline constexpr const char* kReservedName = "Reserved MP4 name; use its dedicated field";
inline constexpr const char* kNonText = "Atom contains non-text data; it is read only";

// One row of the canonical field map: the field name and its generic key (taglayer::kFieldTable, MP4 keys).
struct IlstFieldRow {
  std::string_view field;
  std::string_view key;
  bool multiple;
};
const std::vector<IlstFieldRow>& ilst_field_map();
// The 80 reserved custom names: each freeform entry of the key map, then its bare name.
const std::vector<std::string>& reserved_custom_names();

// The list read from the stream's start; empty when the file has no item list.
Result<AtomList> read_ilst_atoms(stream::CallerStream& stream);
Status check_ilst_budget(const AtomList& atoms);
Result<AtomIdentifier> parse_freeform_name(std::string_view name);
Result<std::vector<std::string>> atom_text_values(const IlstAtom& atom);
bool ilst_field_writable(const AtomList& atoms, std::string_view field, std::string_view key);
// Replaces every atom of the identifier by one atom of the strings (UTF-8) at the end; no strings removes them.
void set_atom_text(AtomList& atoms, const AtomIdentifier& identifier, const std::vector<std::string>& strings);
// Each identifier once, its values in order of first appearance (covr pictures merged one by one).
AtomList rebuild_ilst(const AtomList& atoms);

// The first atom with the identifier, or null.
const IlstAtom* find_atom(const AtomList& atoms, const AtomIdentifier& identifier);
// Inserts with merging: values appended to the first atom of an equal identifier, else the atom at the end.
void insert_merging(AtomList& atoms, IlstAtom atom);

// ---- Report and editor ----------------------------------------------------------------------------------------

inline constexpr const char* kTooManyPictures = "Embedded artwork exceeds 64 pictures";
inline constexpr const char* kReadOnlyNote =
    "Localized/flagged or unmodeled MP4 child data is read only. Unchanged copies keep exact bytes; editing is "
    "unavailable until its preserving adapter exists.";

Result<json::Object> build_ilst_report(const AtomList& atoms);
// Step 9's adjustment of a report for a file whose metadata is read only.
void make_report_read_only(json::Object& report);

// plan == nullptr: inspection. Edits answer the "not available" sentence until the MP4 save is part of the build.
Result<json::Object> ilst_container_edit(stream::CallerStream& stream, const json::Value* plan);

}  // namespace tesk::ilst
