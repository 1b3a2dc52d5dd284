// media_adapter_core: limits, recognition and routing, in a fixed order. The plan is decoded at most once and
// only when the container is known, so a file no editor takes never pays for a large plan.
#include <cstring>

#include "ape/ape.hpp"
#include "asf/asf.hpp"
#include "caf/caf.hpp"
#include "dff/dff.hpp"
#include "dsf/dsf.hpp"
#include "ilst/ilst.hpp"
#include "lib/entry.hpp"
#include "media/media.hpp"
#include "stream/stream.hpp"
#include "structured/structured.hpp"
#include "taglayer/generic_path.hpp"
#include "taglayer/taglayer.hpp"
#include "vorbis/vorbis.hpp"

namespace tesk::media {

namespace {

bool starts_with(const std::array<std::uint8_t, 16>& head, std::size_t at, const char (&text)[5]) {
  return std::memcmp(head.data() + at, text, 4) == 0;
}

// The caller's plan text, decoded on first use.
class PlanText {
 public:
  PlanText(const std::uint8_t* data, std::uint64_t length) : span_{data, length} {}

  bool present() const { return span_.present(); }

  // The decoded plan, or null for an inspection.
  Result<const json::Value*> decoded() {
    if (!present()) return static_cast<const json::Value*>(nullptr);
    if (!value_) {
      auto value = structured_decode(span_.text(), kMediaPlanCap);
      if (!value) return value.failure();
      value_ = std::move(value).value();
    }
    return &*value_;
  }

 private:
  Span span_;
  std::optional<json::Value> value_;
};

// The plan of a file edited through its generic or Vorbis tag: an object whose keys are all accepted.
Result<const json::Object*> probed_plan(PlanText& plan) {
  auto decoded = plan.decoded();
  if (!decoded) return decoded.failure();
  if (!(*decoded)->is_object()) return fail(kEditsMustBeObject);
  const json::Object& object = (*decoded)->as_object();
  if (taglayer::plan_has_unlisted_key(object)) return fail(kUnknownField);
  return &object;
}

constexpr const char* kReadbackMismatch = "ID3v2 tag readback mismatch; staged stream must not be published";

// Applies the plan to the primary tag in memory, saves it (always, even when nothing changed), reads the tags back
// from the stream and reports them; a report that differs from the tags as edited is a failure.
Result<json::Object> generic_edit(stream::CallerStream& stream, taglayer::FileTags& file, const json::Object& plan) {
  const taglayer::TagType primary = taglayer::primary_tag_type(file.type);
  taglayer::GenericTag* tag = file.find(primary);
  if (tag == nullptr) {
    taglayer::GenericTag fresh;
    fresh.type = primary;
    // A WAV or AIFF file reported through its INFO or text chunks keeps what that report showed.
    const taglayer::GenericTag* shown = file.report_tag();
    if (shown != nullptr && (shown->type == taglayer::TagType::RiffInfo || shown->type == taglayer::TagType::AiffText)) {
      TESK_TRY(taglayer::seed_fields(fresh, taglayer::canonical_field_values(*shown)));
    }
    file.tags.insert(file.tags.begin(), std::move(fresh));
    tag = &file.tags.front();
  }
  TESK_TRY(taglayer::apply_generic_plan(*tag, plan));
  TESK_TRY(taglayer::save_id3_tag(stream, file, *tag));
  auto report = taglayer::generic_report(file.type, file.report_tag());
  if (!report) return report;
  auto written = taglayer::read_file_tags(stream, file.type);
  if (!written) return written.failure();
  auto again = taglayer::generic_report(file.type, written->report_tag());
  if (!again) return again.failure();
  if (!(*again == *report)) return fail(kReadbackMismatch);
  return report;
}

Result<json::Object> route_by_magic(Container container, stream::CallerStream& stream, PlanText& plan) {
  auto decoded = plan.decoded();
  if (!decoded) return decoded.failure();
  switch (container) {
    case Container::Asf: return asf::asf_container_edit(stream, *decoded);
    case Container::Caf: return caf::caf_container_edit(stream, *decoded);
    case Container::Dsf: return dsf::dsf_container_edit(stream, *decoded);
    case Container::Dff: return dff::dff_container_edit(stream, *decoded);
    case Container::Tak: break;
  }
  auto report = ape::ape_container_edit(stream, "Tak", *decoded);
  if (!report) return report;
  return ape::tak_read_and_summary(stream, std::move(report).value());
}

Result<json::Object> route_by_type(taglayer::FileType type, stream::CallerStream& stream, PlanText& plan) {
  if (type == taglayer::FileType::Mp4) {
    auto decoded = plan.decoded();
    if (!decoded) return decoded.failure();
    return ilst::ilst_container_edit(stream, *decoded);
  }
  switch (taglayer::primary_tag_type(type)) {
    case taglayer::TagType::Ape: {
      auto decoded = plan.decoded();
      if (!decoded) return decoded.failure();
      return ape::ape_container_edit(stream, taglayer::file_type_name(type), *decoded);
    }
    case taglayer::TagType::VorbisComments: {
      // The comment block is read before the plan is looked at: a file the strict reading refuses fails first.
      auto block = vorbis::read_for_dispatch(stream, type);
      if (!block) return block.failure();
      if (!plan.present()) return vorbis::vorbis_inspect(stream, type, *block);
      auto object = probed_plan(plan);
      if (!object) return object.failure();
      return vorbis::vorbis_edit(stream, type, std::move(block).value(), **object);
    }
    default:
      break;
  }
  // Files edited through their ID3v2 tag: every tag is read before the plan is looked at.
  auto file = taglayer::read_file_tags(stream, type);
  if (!file) return file.failure();
  if (!plan.present()) return taglayer::generic_report(type, file->report_tag());
  auto object = probed_plan(plan);
  if (!object) return object.failure();
  return generic_edit(stream, *file, **object);
}

}  // namespace

std::optional<Container> match_container_magic(const std::array<std::uint8_t, 16>& head) {
  if (head == kAsfHeaderGuid) return Container::Asf;
  if (starts_with(head, 0, "FRM8") && starts_with(head, 12, "DSD ")) return Container::Dff;
  if (starts_with(head, 0, "caff")) return Container::Caf;
  if (starts_with(head, 0, "DSD ")) return Container::Dsf;
  if (starts_with(head, 0, "tBaK")) return Container::Tak;
  return std::nullopt;
}

Result<json::Object> media_adapter_core(const std::uint8_t* plan_data, std::uint64_t plan_len,
                                        StreamCallback callback, void* stream_context) {
  if (plan_len > kMediaPlanCap || (plan_data == nullptr && plan_len != 0)) return fail(kInvalidEditSpan);
  taglayer::set_read_options(taglayer::ReadOptions{});
  PlanText plan(plan_data, plan_len);
  stream::CallerStream stream(callback, stream_context, plan.present());

  auto size = stream.stream_len();
  if (!size) return size.failure();
  if (*size > kLargestAudioStream) return fail(kStreamTooLarge);
  TESK_TRY(stream.rewind());
  std::array<std::uint8_t, 16> head{};
  // A stream shorter than 16 bytes, or a failing read, only means that no magic matches.
  const bool have_head = stream.read_exact(head.data(), head.size()).ok();
  TESK_TRY(stream.rewind());

  if (have_head) {
    if (const auto container = match_container_magic(head)) return route_by_magic(*container, stream, plan);
  }
  auto type = taglayer::identify_file_type(stream);
  if (!type) return type.failure();
  return route_by_type(*type, stream, plan);
}

}  // namespace tesk::media
