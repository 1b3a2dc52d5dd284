// The DSF report: the rich report of the tag (an empty tag when the pointer is 0), or the legacy review when the
// tag is not a plain ID3v2.3/2.4 tag, with the container's keys set and everything locked when the file holds
// bytes the editor does not model.

#include "dsf/dsf.hpp"
#include "id3/id3.hpp"
#include "legacy/legacy.hpp"
#include "rich/rich.hpp"

namespace tesk::dsf {

namespace {

constexpr const char* kWarnLegacy = "Older/special DSF ID3 is read only; container conversion review remains pending";

json::Array& array_member(json::Object& report, std::string_view key) {
  json::Value* value = report.find(key);
  if (value == nullptr || !value->is_array()) value = &report.set(std::string(key), json::Array{});
  return value->as_array();
}

void lock_entries(json::Object& report, std::string_view key) {
  json::Value* list = report.find(key);
  if (list == nullptr || !list->is_array()) return;
  for (auto& record : list->as_array()) {
    if (record.is_object()) record.as_object().set("readOnly", true);
  }
}

}  // namespace

Result<json::Object> build_dsf_report(const DsfLayout& layout) {
  auto contained = legacy::contained_tag_report(id3::view(layout.metadata));
  if (!contained) return contained.failure();
  json::Object report = std::move(contained->report);
  const bool legacy = contained->legacy;

  const bool read_only = legacy || layout.readOnly;
  report.set("format", "Dsf");
  report.set("tagType", "Id3v2");
  report.set("sourceReadOnly", read_only);
  report.set("requiresConversion", false);
  report.set("artworkWritable", !read_only);
  report.erase_swap_last("audioOffset");

  json::Array& warnings = array_member(report, "warnings");
  for (const auto& warning : layout.warnings) warnings.emplace_back(warning);
  if (legacy) warnings.emplace_back(kWarnLegacy);

  if (read_only) {
    report.set("writableFields", json::Array{});
    report.set("multiWritableFields", json::Array{});
    report.set("customWritable", false);
    report.set("lyricsWritable", false);
    report.set("chaptersWritable", false);
    lock_entries(report, "artwork");
    lock_entries(report, "custom");
  }
  return report;
}

}  // namespace tesk::dsf
