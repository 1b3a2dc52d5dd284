/*
 * Keeps per-thread read options, set through set_read_options, that bound every item buffer.
 * item_buffer refuses a declared length over max_item_bytes before allocating anything.
 * plan_has_unlisted_key spots plan keys outside the canonical field catalog, ignoring the three
 * reserved keys.
 */
#include "rich/catalog.hpp"
#include "taglayer/taglayer.hpp"

namespace tesk::taglayer {

namespace {
thread_local ReadOptions t_options;
}

void set_read_options(const ReadOptions& options) { t_options = options; }

const ReadOptions& read_options() { return t_options; }

Result<std::vector<std::uint8_t>> item_buffer(std::uint64_t declared_length) {
  // The check comes before the allocation, so a huge declared length costs nothing.
  if (declared_length > t_options.max_item_bytes) return fail(kItemTooLarge);
  return std::vector<std::uint8_t>(static_cast<std::size_t>(declared_length));
}

bool plan_has_unlisted_key(const json::Object& plan) {
  for (const auto& [key, value] : plan) {
    (void)value;
    if (key == "__values" || key == "__custom" || key == "__artwork") continue;
    if (rich::find_canonical_field(key) == nullptr) return true;
  }
  return false;
}

}  // namespace tesk::taglayer
