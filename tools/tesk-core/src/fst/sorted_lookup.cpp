// Lookups that share the walked part of the previous key's path.
#include "fst/sorted_lookup.hpp"

#include "fst/bytes.hpp"
#include "fst/runs.hpp"

namespace tesk::fst {

bool SortedLookup::read(std::size_t address, Place& place) const {
  const std::uint8_t* b = map_.bytes_.data();
  if (address < format::kLeadSize || address >= map_.bytes_.size() - format::kTrailSize) return false;
  // Fields lie below the flag byte; `low` is the lowest byte taken so far and never passes below the lead.
  std::size_t low = address;
  auto take = [&](std::size_t count) {
    if (low - format::kLeadSize < count) return false;
    low -= count;
    return true;
  };
  // The distance to the one target of a chain or run node: 1 (the node just below) or a field of 1 to 8 bytes.
  auto one_delta = [&](std::uint8_t flag, std::uint64_t& delta) {
    delta = 1;
    if ((flag & 0x40) == 0) {
      if (!take(1)) return false;
      const unsigned width = b[low];
      if (width < 1 || width > 8 || !take(width)) return false;
      delta = detail::read_le(b + low, width);
    }
    return true;
  };
  const std::uint8_t flag = b[address];
  place.labels = nullptr;
  place.taken = 0;
  place.checked = 0;
  place.run = nullptr;
  place.final = false;
  place.final_output = 0;
  place.count = 1;
  if ((flag & 0x80) || (flag & 0x1F) == format::kRunFlag) {
    const bool chain = (flag & 0x80) != 0;
    std::size_t length = 0;
    if (chain) {
      const unsigned code = flag & 0x3F;
      if (code == 0 && !take(1)) return false;
      place.one_label = code != 0 ? static_cast<std::uint8_t>(format::kCommonLabels[code - 1]) : b[low];
    } else {
      if ((flag & 0x20) || !take(1)) return false;
      length = b[low];
      if (length < 2) return false;
    }
    std::uint64_t delta = 0;
    if (!one_delta(flag, delta)) return false;
    if (!chain && !take((length + 2) / 3 * 2)) return false;
    if (delta == 0 || delta > low - format::kLeadSize) return false;
    place.start = low;
    place.one_target = low - static_cast<std::size_t>(delta);
    if (!chain) {
      place.run = b + low;
      place.run_length = length;
      place.run_pos = 0;
      for (std::size_t i = 0; i < length; i += 3) {
        if (detail::read_le(place.run + i / 3 * 2, 2) >= detail::kRunTriples) return false;
      }
      place.one_label = detail::run_label(place.run, 0);
    }
    return true;
  }
  place.final = (flag & 0x40) != 0;
  if (!take(1)) return false;
  const unsigned sizes = b[low];
  place.output_width = sizes >> 4;
  place.target_width = sizes & 0x0F;
  if (place.output_width > 8 || place.target_width < 1 || place.target_width > 8) return false;
  if ((flag & 0x1F) != 0) {
    place.count = (flag & 0x1F) - 1u;
  } else {
    if (!take(1)) return false;
    place.count = std::size_t{b[low]} + 1;
  }
  if (flag & 0x20) {
    if (!place.final || !take(1)) return false;
    const unsigned width = b[low];
    if (width < 1 || width > 8 || !take(width)) return false;
    place.final_output = detail::read_le(b + low, width);
  }
  if (!take(place.count * (1 + place.target_width + place.output_width))) return false;
  place.start = low;
  place.labels = b + low;
  return true;
}

std::optional<std::uint64_t> SortedLookup::find(std::string_view key) {
  if (key.size() > map_.longest_key()) return std::nullopt;
  if (path_.empty()) {
    path_.resize(1);
    if (!read(map_.root(), path_[0])) {
      path_.clear();
      return std::nullopt;
    }
    path_[0].sum = 0;
  }
  std::size_t depth = 0;
  const std::size_t shared = std::min(key.size(), walked_.size());
  while (depth < shared && key[depth] == walked_[depth]) ++depth;
  walked_.resize(depth);
  // Places are written over, never made afresh: path_ only grows, to the longest key met so far.
  if (path_.size() <= key.size()) path_.resize(key.size() + 1);

  for (; depth < key.size(); ++depth) {
    Place& here = path_[depth];
    Place& next = path_[depth + 1];
    const auto label = static_cast<std::uint8_t>(key[depth]);
    if (here.labels == nullptr) {
      if (here.one_label != label) return std::nullopt;
      if (here.run != nullptr && here.run_pos + 1 < here.run_length) {
        // Onwards inside the run: only the fields a run uses are carried, one by one (a copy of the whole place
        // would read back the fields just written, narrower than its own reads).
        next.labels = nullptr;
        next.final = false;
        next.final_output = 0;
        next.count = 1;
        next.start = here.start;
        next.one_target = here.one_target;
        next.run = here.run;
        next.run_length = here.run_length;
        next.run_pos = here.run_pos + 1;
        next.one_label = detail::run_label(here.run, next.run_pos);
      } else if (!read(here.one_target, next)) {
        return std::nullopt;
      }
      next.sum = here.sum;
    } else {
      // The labels passed over and the one taken must be in order, and their targets below the node and above the
      // lead, as a lookup from the root requires of them. Keys come in ascending order, so the search starts at
      // the transition the previous key took here, and each transition is checked once.
      const std::uint8_t* targets = here.labels + here.count;
      const std::size_t room = here.start - format::kLeadSize;
      std::size_t i = here.taken;
      for (;; ++i) {
        if (i == here.count) return std::nullopt;
        if (i == here.checked) {
          if (i > 0 && here.labels[i] <= here.labels[i - 1]) return std::nullopt;
          const std::uint64_t delta = detail::read_le(targets + i * here.target_width, here.target_width);
          if (delta == 0 || delta > room) return std::nullopt;
          here.checked = i + 1;
        }
        if (here.labels[i] >= label) break;
      }
      here.taken = i;
      if (here.labels[i] != label) return std::nullopt;
      const std::uint64_t delta = detail::read_le(targets + i * here.target_width, here.target_width);
      const std::uint64_t output =
          here.output_width == 0
              ? 0
              : detail::read_le(targets + here.count * here.target_width + i * here.output_width, here.output_width);
      std::uint64_t sum = 0;
      if (__builtin_add_overflow(here.sum, output, &sum)) return std::nullopt;
      if (!read(here.start - static_cast<std::size_t>(delta), next)) return std::nullopt;
      next.sum = sum;
    }
    walked_.push_back(key[depth]);
  }
  const Place& end = path_[key.size()];
  std::uint64_t value = 0;
  if (!end.final || __builtin_add_overflow(end.sum, end.final_output, &value)) return std::nullopt;
  return value;
}

}  // namespace tesk::fst
