// The CAF editor: every change is checked and applied to an in-memory copy of the Information entries first;
// only when the entries changed is one new Information chunk written, in place of the old one or directly before
// the audio data, and the file is parsed again to prove that exactly those entries came back.
#include <algorithm>

#include "caf/caf.hpp"
#include "checks/checks.hpp"

namespace tesk::caf {

namespace {

constexpr std::size_t kMaxFieldTextBytes = 65536;
constexpr std::size_t kMaxCustomEdits = 128;
constexpr std::uint64_t kChunkHeaderBytes = 12;
constexpr std::string_view kReadOnlySource = "CAF source is read only";

Status check_plan(const json::Value& plan) {
  if (!plan.is_object()) return fail("Edits must be an object");
  const json::Object& edits = plan.as_object();
  for (const auto& [key, value] : edits) {
    if (find_caf_field(key) == nullptr && key != "__values" && key != "__custom" && key != "__artwork") {
      return fail("Unknown CAF edit field");
    }
  }
  if (const json::Value* artwork = edits.find("__artwork")) {
    if (!artwork->is_array() || !artwork->as_array().empty()) {
      return fail("CAF has no standard embedded-picture field");
    }
  }
  for (const std::string_view member : {"__values", "__custom"}) {
    const json::Value* value = edits.find(member);
    if (value != nullptr && !value->is_object()) return fail(std::string(member) + " must be an object");
  }
  if (const json::Value* values = edits.find("__values")) {
    for (const auto& [name, list] : values->as_object()) {
      const CafField* field = find_caf_field(name);
      if (field == nullptr || !field->multi_value) return fail("Unknown CAF multiple-value field");
    }
  }
  return {};
}

struct FieldRequest {
  std::vector<std::string> values;
  bool from_value_list = false;
};

// The field's new values, or nothing when the plan leaves it alone.
Result<std::optional<FieldRequest>> requested_values(const json::Object& edits, const json::Object& shown_fields,
                                                     const CafField& field) {
  const json::Value* lists = edits.find("__values");
  if (const json::Value* list = lists != nullptr ? lists->as_object().find(field.name) : nullptr) {
    auto values = checks::parse_value_list(*list);
    if (!values) return values.failure();
    return std::optional<FieldRequest>(FieldRequest{std::move(*values), true});
  }
  const json::Value* text = edits.find(field.name);
  if (text == nullptr) return std::optional<FieldRequest>();
  if (!text->is_string()) return fail("CAF fields must be strings");
  const std::string& value = text->as_string();
  if (value.size() > kMaxFieldTextBytes || checks::contains_nul(value)) return fail("Invalid CAF field");
  // The report's own text coming back, as a whole-form editor sends it, changes nothing.
  if (value == shown_fields.get(field.name).as_string()) return std::optional<FieldRequest>();
  // A stored value over 4,096 characters could never be changed or cleared again: it would fail the check of
  // current values.
  if (!value.empty() && !checks::value_acceptable(value)) return fail(std::string(checks::kValueMessage));
  FieldRequest request;
  if (!value.empty()) request.values.push_back(value);
  return std::optional<FieldRequest>(std::move(request));
}

Status apply_field_edits(const json::Object& edits, const json::Object& report, const CafFile& file,
                         CafInformation& working) {
  const json::Object& shown_fields = report.get("fields").as_object();
  for (const auto& field : caf_field_table) {
    auto request = requested_values(edits, shown_fields, field);
    if (!request) return request.failure();
    if (!*request) continue;
    const std::vector<std::string>& wanted = (*request)->values;
    auto current = caf_field_values(working.entries, file.has_midi, field);
    if (!current) return current.failure();
    const auto found = caf_field_entries(working.entries, field);
    // An empty list removes entries that show no value, such as an entry holding "".
    const bool clears_empty_entry = (*request)->from_value_list && wanted.empty() && !found.empty();
    if (wanted == *current && !clears_empty_entry) continue;
    if (file.read_only) return fail(std::string(kReadOnlySource));
    std::string text;
    if (field.multi_value) {
      auto joined = caf_join_values(wanted);
      if (!joined) return joined.failure();
      text = std::move(*joined);
    } else if (!wanted.empty()) {
      text = wanted.front();
    }
    // An existing entry keeps its key, so an alias such as "date" stays what the file called it.
    const std::string key = found.empty() ? std::string(field.keys[0]) : found.front()->key;
    caf_set_entry(working, key, text);
  }
  return {};
}

Status apply_custom_edits(const json::Object& edits, const CafFile& file, CafInformation& working) {
  const json::Value* custom = edits.find("__custom");
  if (custom == nullptr) return {};
  const json::Object& names = custom->as_object();
  if (names.size() > kMaxCustomEdits) return fail("At most 128 CAF custom edits");
  for (const auto& [name, list] : names) {
    TESK_TRY(caf_check_custom_name(name));
    auto wanted = checks::parse_value_list(list);
    if (!wanted) return wanted.failure();
    const CafEntry* entry = caf_find_entry(working.entries, name);
    std::vector<std::string> current;
    if (entry != nullptr) {
      auto text = caf_decode_utf8(entry->value);
      if (!text) return text.failure();
      current = caf_split_value(*text, true);
    }
    if (*wanted == current && !(wanted->empty() && entry != nullptr)) continue;
    TESK_TRY(check_value_list(current));
    if (file.read_only) return fail(std::string(kReadOnlySource));
    auto joined = caf_join_values(*wanted);
    if (!joined) return joined.failure();
    caf_set_entry(working, name, *joined);
  }
  return {};
}

void append_be(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Writes the working entries as one Information chunk and proves they read back.
Result<json::Object> commit(stream::CallerStream& stream, const CafFile& file, const CafInformation& working) {
  if (working.entries.size() > kMaxEntries) return fail("CAF Information count exceeds bounds");
  std::uint64_t data_size = 4 + working.tail.size();
  for (const auto& entry : working.entries) data_size += entry.key.size() + entry.value.size() + 2;
  // The chunk with its header must fit in 16 MiB.
  if (data_size > kMaxInformationBytes - kChunkHeaderBytes) return fail("CAF Information exceeds 16 MiB");
  std::string chunk;
  chunk.reserve(kChunkHeaderBytes + data_size);
  chunk += "info";
  append_be(chunk, data_size, 8);
  append_information_data(working, chunk);

  std::uint64_t offset = 0;
  std::uint64_t replaced = 0;
  if (file.information) {
    const CafChunk& old = file.chunks[file.information->chunk_index];
    offset = old.offset;
    replaced = kChunkHeaderBytes + old.size;
  } else {
    // A new chunk in a file that already holds the most chunks a reader accepts would leave a file that no longer
    // reads back; refuse it before anything is written.
    if (file.chunks.size() >= kMaxChunks) return fail("CAF chunk count/extent exceeds bounds");
    const auto data = std::find_if(file.chunks.begin(), file.chunks.end(),
                                   [](const CafChunk& c) { return std::string_view(c.type.data(), 4) == "data"; });
    offset = data->offset;  // caf_parse guarantees an Audio Data chunk
  }
  TESK_TRY(stream::replace_stream_span(
      stream, offset, replaced,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size())));

  auto reread = caf_parse(stream);
  if (!reread) return reread.failure();
  if (!reread->information || !caf_same_content(reread->information->content, working)) {
    return fail("Complete CAF metadata readback failed");
  }
  return caf_report(*reread);
}

}  // namespace

const CafEntry* caf_find_entry(const std::vector<CafEntry>& entries, std::string_view name) {
  // Names are valid UTF-8, so a key equal to one byte for byte is a key that decodes to it.
  for (const auto& entry : entries) {
    if (entry.key == name) return &entry;
  }
  return nullptr;
}

void caf_set_entry(CafInformation& information, std::string_view key, std::string_view value) {
  auto& entries = information.entries;
  if (value.empty()) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const CafEntry& e) { return e.key == key; }),
                  entries.end());
    return;
  }
  for (auto& entry : entries) {
    if (entry.key == key) {
      entry.value = std::string(value);
      return;
    }
  }
  entries.push_back(CafEntry{std::string(key), std::string(value)});
}

Result<std::string> caf_join_values(const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].find(',') != std::string::npos) {
      return fail("CAF list values cannot contain commas; commas separate native values");
    }
    if (i > 0) joined.push_back(',');
    joined += values[i];
  }
  return joined;
}

bool caf_same_content(const CafInformation& a, const CafInformation& b) {
  return a.entries == b.entries && a.tail == b.tail;
}

void append_information_data(const CafInformation& information, std::string& data) {
  append_be(data, information.entries.size(), 4);
  for (const auto& entry : information.entries) {
    data += entry.key;
    data.push_back('\0');
    data += entry.value;
    data.push_back('\0');
  }
  data += information.tail;
}

Result<json::Object> caf_container_edit(stream::CallerStream& stream, const json::Value* plan) {
  auto parsed = caf_parse(stream);
  if (!parsed) return parsed.failure();
  const CafFile& file = *parsed;
  if (plan == nullptr) return caf_report(file);
  TESK_TRY(check_plan(*plan));
  const json::Object& edits = plan->as_object();
  json::Object report = caf_report(file);

  const CafInformation original = file.information ? file.information->content : CafInformation{};
  CafInformation working = original;
  TESK_TRY(apply_field_edits(edits, report, file, working));
  TESK_TRY(apply_custom_edits(edits, file, working));
  // Nothing has been written so far: every refusal above leaves the file as it was.
  if (caf_same_content(working, original)) return report;
  return commit(stream, file, working);
}

}  // namespace tesk::caf
