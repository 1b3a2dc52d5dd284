// Reading a map without trusting it: the lead and trailer at open, each node as a lookup or a walk reaches it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "fst/bytes.hpp"
#include "fst/fst.hpp"
#include "fst/runs.hpp"

namespace tesk::fst {
namespace {

constexpr std::string_view kTooShort = "map is shorter than its lead and trailer";
constexpr std::string_view kBadMagic = "map does not begin with the map magic";
constexpr std::string_view kBadVersion = "map version is not supported";
constexpr std::string_view kRootOutside = "map root lies outside the map";
constexpr std::string_view kTooDeep = "map path is deeper than its longest key";
constexpr std::string_view kOverflow = "map output sum overflows";

Status node_fault(std::size_t address, std::string_view what) {
  return Status::fail("map node at " + std::to_string(address) + " " + std::string(what));
}

}  // namespace

// A field of 1 to 8 bytes inside a node, read as one 8-byte word: every node lies in the node area, which the
// 24-byte trailer follows, so the word never passes the end of the map's bytes.
static std::uint64_t read_node_field(const std::uint8_t* p, unsigned width) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return width >= 8 ? word : word & ((std::uint64_t{1} << (8 * width)) - 1);
}

std::size_t Node::target(std::size_t i) const {
  if (targets == nullptr) return one_target;
  return start - read_node_field(targets + i * target_width, target_width);
}

std::uint64_t Node::output(std::size_t i) const {
  return output_width == 0 ? 0 : read_node_field(outputs + i * output_width, output_width);
}

Result<Map> Map::open(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < format::kLeadSize + format::kTrailSize) return Result<Map>::fail(std::string(kTooShort));
  if (std::memcmp(bytes.data(), format::kMagic.data(), format::kMagic.size()) != 0) {
    return Result<Map>::fail(std::string(kBadMagic));
  }
  if (detail::read_le(bytes.data() + 4, 4) != format::kVersion) return Result<Map>::fail(std::string(kBadVersion));
  const std::uint8_t* trail = bytes.data() + bytes.size() - format::kTrailSize;
  const std::uint64_t keys = detail::read_le(trail, 8);
  const std::uint64_t longest = detail::read_le(trail + 8, 8);
  const std::uint64_t root = detail::read_le(trail + 16, 8);
  if (root < format::kLeadSize || root >= bytes.size() - format::kTrailSize) {
    return Result<Map>::fail(std::string(kRootOutside));
  }
  return Map(bytes, keys, longest, static_cast<std::size_t>(root));
}

static const char* check_transitions(const Node& node, std::size_t end);

Result<Node> Map::node(std::size_t address) const {
  Node node;
  if (const char* fault = decode(address, node)) return node_fault(address, fault);
  return node;
}

// Reads the node at `address` into `node`; the fault, if any, as the end of a sentence.
[[gnu::always_inline]] inline const char* Map::decode(std::size_t address, Node& node) const {
  const std::uint8_t* b = bytes_.data();
  // Fields lie below the flag byte; `low` is the lowest byte taken so far and never passes below the lead.
  std::size_t low = address;
  auto take = [&](std::size_t count) {
    if (low - format::kLeadSize < count) return false;
    low -= count;
    return true;
  };
  if (address < format::kLeadSize || address >= bytes_.size() - format::kTrailSize) {
    return "lies outside the map";
  }
  const std::uint8_t flag = b[address];
  // Every field, one by one: a whole-struct reset costs more than the read itself on a walk.
  node.address = address;
  node.start = 0;
  node.final = false;
  node.final_output = 0;
  node.count = 0;
  node.labels = nullptr;
  node.one_label = 0;
  node.one_target = 0;
  node.targets = nullptr;
  node.outputs = nullptr;
  node.target_width = 0;
  node.output_width = 0;
  node.run = nullptr;
  node.run_length = 0;
  node.run_pos = 0;
  if (flag & 0x80) {
    // One transition, not final, no output.
    node.count = 1;
    const unsigned code = flag & 0x3F;
    if (code != 0) {
      node.one_label = static_cast<std::uint8_t>(format::kCommonLabels[code - 1]);
    } else {
      if (!take(1)) return "runs past the start of the map";
      node.one_label = b[low];
    }
    std::uint64_t delta = 1;
    if ((flag & 0x40) == 0) {
      if (!take(1)) return "runs past the start of the map";
      const unsigned width = b[low];
      if (width < 1 || width > 8) return "has an invalid field width";
      if (!take(width)) return "runs past the start of the map";
      delta = read_node_field(b + low, width);
    }
    node.start = low;
    if (delta == 0) return "points at or above itself";
    if (delta > node.start - format::kLeadSize) return "points before the first node";
    node.one_target = node.start - static_cast<std::size_t>(delta);
    return nullptr;
  }
  if ((flag & 0x1F) == format::kRunFlag) {
    if (flag & 0x20) return "has an invalid flag";
    if (!take(1)) return "runs past the start of the map";
    const std::size_t length = b[low];
    if (length < 2) return "has an invalid label run";
    std::uint64_t delta = 1;
    if ((flag & 0x40) == 0) {
      if (!take(1)) return "runs past the start of the map";
      const unsigned width = b[low];
      if (width < 1 || width > 8) return "has an invalid field width";
      if (!take(width)) return "runs past the start of the map";
      delta = read_node_field(b + low, width);
    }
    if (!take((length + 2) / 3 * 2)) return "runs past the start of the map";
    node.start = low;
    if (delta == 0) return "points at or above itself";
    if (delta > node.start - format::kLeadSize) return "points before the first node";
    node.one_target = node.start - static_cast<std::size_t>(delta);
    node.run = b + low;
    node.run_length = length;
    node.count = 1;
    for (std::size_t i = 0; i < length; i += 3) {
      if (detail::read_le(node.run + i / 3 * 2, 2) >= detail::kRunTriples) return "has an invalid label run";
    }
    node.one_label = detail::run_label(node.run, 0);
    return nullptr;
  }
  node.final = (flag & 0x40) != 0;
  const bool has_final_output = (flag & 0x20) != 0;
  if (!take(1)) return "runs past the start of the map";
  const unsigned sizes = b[low];
  node.output_width = sizes >> 4;
  node.target_width = sizes & 0x0F;
  if (node.output_width > 8 || node.target_width < 1 || node.target_width > 8) {
    return "has an invalid field width";
  }
  const unsigned inline_count = flag & 0x1F;
  if (inline_count != 0) {
    node.count = inline_count - 1;
  } else {
    if (!take(1)) return "runs past the start of the map";
    node.count = std::size_t{b[low]} + 1;
  }
  if (has_final_output) {
    if (!node.final) return "has a final output but is not final";
    if (!take(1)) return "runs past the start of the map";
    const unsigned width = b[low];
    if (width < 1 || width > 8) return "has an invalid field width";
    if (!take(width)) return "runs past the start of the map";
    node.final_output = read_node_field(b + low, width);
  }
  if (!take(node.count * (1 + node.target_width + node.output_width))) {
    return "runs past the start of the map";
  }
  node.start = low;
  node.labels = b + low;
  node.targets = node.labels + node.count;
  node.outputs = node.targets + node.count * node.target_width;
  return nullptr;
}

[[gnu::always_inline]] inline const char* Map::follow(const Node& node, std::size_t i, Node& to) const {
  if (node.steps_within_run()) {
    to = node;
    ++to.run_pos;
    to.one_label = detail::run_label(to.run, to.run_pos);
    return nullptr;
  }
  return decode(node.target(i), to);
}

// The first of transitions [0, end) whose delta is 0 or passes `most`, or end; deltas `Width` bytes wide.
template <unsigned Width>
static std::size_t first_bad_delta(const std::uint8_t* targets, std::size_t end, std::uint64_t most) {
  for (std::size_t i = 0; i < end; ++i) {
    const std::uint64_t delta = detail::read_le(targets + i * Width, Width);
    if (delta == 0 || delta > most) return i;
  }
  return end;
}

// Transitions [0, end) of the node: labels strictly ascending, targets below the node and not below the lead.
[[gnu::always_inline]] static inline const char* check_transitions(const Node& node, std::size_t end) {
  if (node.targets == nullptr) return nullptr;
  // The labels first, then the deltas; the fault reported is the one of the lowest transition, as one pass in
  // transition order would find it.
  std::size_t unordered = end;
  for (std::size_t i = 1; i < end; ++i) {
    if (node.labels[i] <= node.labels[i - 1]) {
      unordered = i;
      break;
    }
  }
  const std::uint64_t most = node.start - format::kLeadSize;
  std::size_t bad = end;
  switch (node.target_width) {
    case 1: bad = first_bad_delta<1>(node.targets, unordered, most); break;
    case 2: bad = first_bad_delta<2>(node.targets, unordered, most); break;
    case 3: bad = first_bad_delta<3>(node.targets, unordered, most); break;
    case 4: bad = first_bad_delta<4>(node.targets, unordered, most); break;
    default:
      for (bad = 0; bad < unordered; ++bad) {
        const std::uint64_t delta = read_node_field(node.targets + bad * node.target_width, node.target_width);
        if (delta == 0 || delta > most) break;
      }
  }
  if (bad < unordered) {
    const std::uint64_t delta = detail::read_le(node.targets + bad * node.target_width, node.target_width);
    return delta == 0 ? "points at or above itself" : "points before the first node";
  }
  if (unordered < end) return "has labels out of order";
  return nullptr;
}

[[gnu::always_inline]] inline Status Map::enter(const Node& parent, std::size_t i, Node& child) const {
  // Entered in place, the parent is gone once follow has read the child over it: its target is taken first.
  const bool in_place = &parent == &child;
  const std::size_t target = in_place ? parent.target(i) : 0;
  if (const char* fault = follow(parent, i, child)) return node_fault(in_place ? target : parent.target(i), fault);
  if (const char* fault = check_transitions(child, child.count)) return node_fault(child.address, fault);
  return {};
}

Result<std::optional<std::uint64_t>> Map::get(std::string_view key) const {
  using Found = std::optional<std::uint64_t>;
  if (key.size() > longest_) return Found{};
  Node node;
  if (const char* fault = decode(root_, node)) return node_fault(root_, fault);
  std::uint64_t sum = 0;
  for (const char c : key) {
    const auto label = static_cast<std::uint8_t>(c);
    std::size_t i = 0;
    while (i < node.count && node.label(i) < label) ++i;
    // Only the transitions read are checked: the labels passed over and the one taken.
    if (const char* fault = check_transitions(node, std::min(i + 1, node.count))) {
      return node_fault(node.address, fault);
    }
    if (i == node.count || node.label(i) != label) return Found{};
    if (__builtin_add_overflow(sum, node.output(i), &sum)) return Status::fail(std::string(kOverflow));
    const std::size_t target = node.target(i);
    if (const char* fault = follow(node, i, node)) return node_fault(target, fault);
  }
  if (!node.final) return Found{};
  if (__builtin_add_overflow(sum, node.final_output, &sum)) return Status::fail(std::string(kOverflow));
  return Found{sum};
}

template <class A>
void BasicStream<A>::enter(Frame& frame) const {
  frame.next = 0;
  frame.end = frame.node.count;
  frame.picked = false;
  if constexpr (requires(const A& a, std::uint8_t* out) { a.live_bytes(Automaton::State{}, out); }) {
    // A wide node whose other bytes all lead to the dead state: only the labels among the few live bytes are
    // tried. The labels were checked ascending when the node was entered, so a search finds them.
    static_assert(A::kMaxLiveBytes <= std::tuple_size_v<decltype(frame.picks)>);
    if (frame.node.labels == nullptr || frame.node.count < 3) return;
    std::uint8_t bytes[A::kMaxLiveBytes];
    const std::size_t live = automaton_.live_bytes(frame.state, bytes);
    if (live == A::kAnyByte) return;
    const std::uint8_t* labels = frame.node.labels;
    const std::uint8_t* const last = labels + frame.node.count;
    std::size_t found = 0;
    for (std::size_t k = 0; k < live && labels != last; ++k) {
      labels = std::lower_bound(labels, last, bytes[k]);
      if (labels != last && *labels == bytes[k]) {
        frame.picks[found++] = static_cast<std::uint8_t>(labels - frame.node.labels);
      }
    }
    frame.picked = true;
    frame.end = found;
  }
}

template <class A>
Result<StreamStep> BasicStream<A>::next() {
  if (!failure_.ok()) return failure_;
  if (ended_) return exhausted_ ? Step::exhausted : Step::done;
  auto fail = [&](Status status) -> Result<Step> {
    failure_ = std::move(status);
    frames_.clear();
    depth_ = 0;
    return failure_;
  };
  if (!started_) {
    started_ = true;
    const Automaton::State state = automaton_.start();
    if (!automaton_.can_match(state)) {
      ended_ = true;
      return Step::done;
    }
    Result<Node> root = map_.node(map_.root());
    if (!root) return fail(Status::fail(root.message()));
    if (const char* fault = check_transitions(*root, root->count)) return fail(node_fault(root->address, fault));
    frames_.push_back({*root, 0, state, 0});
    enter(frames_.back());
    depth_ = 1;
    if (root->final && automaton_.is_match(state)) {
      value_ = root->final_output;
      return Step::key;
    }
  }
  while (depth_ != 0) {
    Frame& top = frames_[depth_ - 1];
    if (top.next == top.end) {
      if (--depth_ != 0) key_.pop_back();
      continue;
    }
    const std::size_t i = top.picked ? top.picks[top.next++] : top.next++;
    const std::uint8_t label = top.node.label(i);
    const Automaton::State state = automaton_.accept(top.state, label);
    if (!automaton_.can_match(state)) continue;
    if (units_ == 0) {
      ended_ = exhausted_ = true;
      frames_.clear();
      depth_ = 0;
      return Step::exhausted;
    }
    --units_;
    if (key_.size() >= map_.longest_key()) return fail(Status::fail(std::string(kTooDeep)));
    std::uint64_t sum = top.output;
    if (__builtin_add_overflow(sum, top.node.output(i), &sum)) return fail(Status::fail(std::string(kOverflow)));
    // Frames past the depth are kept for reuse; the child is read straight into its frame, and the parent is found
    // again after the list may have grown.
    if (depth_ == frames_.size()) frames_.emplace_back();
    const Frame& parent = frames_[depth_ - 1];
    Frame& child = frames_[depth_];
    if (Status entered = map_.enter(parent.node, i, child.node); !entered.ok()) return fail(std::move(entered));
    ++depth_;
    child.state = state;
    child.output = sum;
    enter(child);
    key_.push_back(static_cast<char>(label));
    if (child.node.final && automaton_.is_match(state)) {
      if (__builtin_add_overflow(sum, child.node.final_output, &sum)) {
        return fail(Status::fail(std::string(kOverflow)));
      }
      value_ = sum;
      return Step::key;
    }
  }
  ended_ = true;
  return Step::done;
}

// Asks for the node at `address` to be brought near: a walk that branches reads its children far apart in the map.
static void prefetch_node(const std::uint8_t* bytes, std::size_t address) {
  __builtin_prefetch(bytes + address);
  if (address >= 64) __builtin_prefetch(bytes + address - 64);
}

// The first of transitions [from, count) whose bit is set in `picks`, or count.
static std::size_t next_pick(const std::array<std::uint64_t, 4>& picks, std::size_t from, std::size_t count) {
  std::size_t word = from >> 6;
  if (word >= picks.size()) return count;
  std::uint64_t bits = picks[word] & (~std::uint64_t{0} << (from & 63));
  while (bits == 0) {
    if (++word == picks.size()) return count;
    bits = picks[word];
  }
  return std::min<std::size_t>(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)), count);
}

// The walk's tables of joint states and of kept walks hold numbers plus one (0: empty), found by hash with linear
// probing, a power of two long and at most half full. The empty slot where an entry with this hash goes:
template <class Slot>
static std::size_t empty_slot(const std::vector<Slot>& slots, std::uint64_t hash) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash >> 20) & mask;
  while (slots[at] != 0) at = (at + 1) & mask;
  return at;
}

// Room in the table for one more beside its `count` entries: past half full it grows, and entry k (hash_of(k)) is
// placed again.
template <class Slot, class HashOf>
static void make_room(std::vector<Slot>& slots, std::size_t count, HashOf hash_of) {
  if (2 * (count + 1) <= slots.size()) return;
  slots.assign(std::max<std::size_t>(256, 2 * slots.size()), 0);
  for (std::size_t k = 0; k < count; ++k) slots[empty_slot(slots, hash_of(k))] = static_cast<Slot>(k + 1);
}

// The number of the joint state whose members are `members`, numbered now when it is new; kFull when a new one
// would pass the limits.
template <class A>
std::uint32_t UnionStream<A>::joint_of(std::span<const Live> members) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ULL;
  for (const Live& live : members) {
    hash ^= reinterpret_cast<std::uintptr_t>(live.automaton) + live.state * 0xBF58476D1CE4E5B9ULL;
    hash *= 0x94D049BB133111EBULL;
    hash ^= hash >> 29;
  }
  if (!joint_slots_.empty()) {
    const std::size_t mask = joint_slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash >> 20) & mask; joint_slots_[at] != 0; at = (at + 1) & mask) {
      const std::uint32_t joint = joint_slots_[at] - 1;
      if (joint_hashes_[joint] != hash || joints_[joint].count != members.size()) continue;
      const Live* was = members_.data() + joints_[joint].at;
      bool same = true;
      for (std::size_t k = 0; k < members.size() && same; ++k) {
        same = was[k].automaton == members[k].automaton && was[k].state == members[k].state;
      }
      if (same) return joint;
    }
  }
  if (members_.size() + members.size() > kMaxJointMembers || joints_.size() + 1 > max_joint_moves_ / classes_) {
    return kFull;
  }
  make_room(joint_slots_, joints_.size(), [&](std::size_t joint) { return joint_hashes_[joint]; });
  const auto joint = static_cast<std::uint32_t>(joints_.size());
  joint_slots_[empty_slot(joint_slots_, hash)] = joint + 1;
  Joint& added = joints_.emplace_back();
  added.at = static_cast<std::uint32_t>(members_.size());
  added.count = static_cast<std::uint32_t>(members.size());
  for (const Live& live : members) added.match = added.match || live.automaton->is_match(live.state);
  joint_hashes_.push_back(hash);
  members_.insert(members_.end(), members.begin(), members.end());
  moves_.resize(joints_.size() * classes_, 0);
  return joint;
}

// The move of `joint` on `label`, met for the first time: each member moved, those that live kept in order.
template <class A>
std::uint32_t UnionStream<A>::learn_move(std::size_t slot, std::uint32_t joint, std::uint8_t label) {
  const Joint from = joints_[joint];
  scratch_.clear();
  for (std::size_t k = from.at; k < from.at + from.count; ++k) {
    const Live live = members_[k];
    const Automaton::State state = live.automaton->accept(live.state, label);
    if (live.automaton->can_match(state)) scratch_.push_back({live.automaton, state});
  }
  const std::uint32_t to = joint_of(scratch_);
  if (to != kFull) moves_[slot] = to + 1;
  return to;
}

// The classes of bytes, the joint state where no automaton lives (0) and the one of the automata's start states.
template <class A>
std::uint32_t UnionStream<A>::start_joint() {
  classes_ = 1;
  for (const A* automaton : automata_) {
    for (const char c : automaton->text()) {
      const auto byte = static_cast<std::uint8_t>(c);
      if (class_of_[byte] == 0) class_of_[byte] = static_cast<std::uint16_t>(classes_++);
    }
  }
  if (joint_of({}) == kFull) return kFull;
  scratch_.clear();
  for (const A* automaton : automata_) {
    const Automaton::State state = automaton->start();
    if (automaton->can_match(state)) scratch_.push_back({automaton, state});
  }
  return joint_of(scratch_);
}

// The bytes that can lead anywhere from `joint`, or nothing when any byte may.
template <class A>
const std::array<std::uint64_t, 4>* UnionStream<A>::live_bytes(std::uint32_t joint) {
  if (joints_[joint].live == kLiveUnknown) {
    std::array<std::uint64_t, 4> bytes{};
    std::uint8_t live = kLiveAny;
    if constexpr (requires(const A& a) { a.add_live_bytes(Automaton::State{}, bytes); }) {
      live = kLiveSet;
      const Joint& at = joints_[joint];
      for (std::size_t k = at.at; k < at.at + at.count && live == kLiveSet; ++k) {
        if (!members_[k].automaton->add_live_bytes(members_[k].state, bytes)) live = kLiveAny;
      }
    }
    if (live == kLiveSet) {
      if (live_sets_.size() <= joint) live_sets_.resize(joints_.size());
      live_sets_[joint] = bytes;
    }
    joints_[joint].live = live;
  }
  return joints_[joint].live == kLiveSet ? &live_sets_[joint] : nullptr;
}

template <class A>
[[gnu::always_inline]] inline void UnionStream<A>::enter(Frame& frame) {
  frame.next = 0;
  frame.picked = false;
  const Node& node = frame.node;
  if (node.targets == nullptr) return;
  if (node.count >= 3) {
    if (const std::array<std::uint64_t, 4>* bytes = live_bytes(frame.joint)) {
      // The walk then steps from one picked transition to the next without reading the others' labels.
      frame.picked = true;
      frame.picks = {};
      for (std::size_t i = 0; i < node.count; ++i) {
        const std::uint8_t label = node.labels[i];
        if (((*bytes)[label >> 6] >> (label & 63)) & 1) {
          frame.picks[i >> 6] |= std::uint64_t{1} << (i & 63);
          prefetch_node(map_.bytes_.data(), node.target(i));
        }
      }
      return;
    }
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(node.count, 16); ++i) {
    prefetch_node(map_.bytes_.data(), node.target(i));
  }
}

template <class A>
std::uint64_t UnionStream<A>::kept_hash(std::size_t address, std::uint32_t joint) {
  std::uint64_t hash = (std::uint64_t{address} + 1) * 0x9E3779B97F4A7C15ULL;
  hash ^= (std::uint64_t{joint} + 1) * 0xBF58476D1CE4E5B9ULL;
  hash *= 0x94D049BB133111EBULL;
  return hash ^ (hash >> 29);
}

// The kept walk below `address` in joint state `joint`, or kNone.
template <class A>
std::size_t UnionStream<A>::find_kept(std::uint64_t hash, std::size_t address, std::uint32_t joint) const {
  if (kept_slots_.empty()) return kNone;
  const std::size_t mask = kept_slots_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash >> 20) & mask; kept_slots_[at] != 0; at = (at + 1) & mask) {
    const std::size_t place = kept_slots_[at] - 1;
    const Kept& kept = kept_[place];
    if (kept.address == address && kept.joint == joint) return place;
  }
  return kNone;
}

// A walk below `address` begins to be kept: the walk arrived there in joint state `joint` with `key_length` key
// bytes and the output sum `sum`. Its place in kept_.
template <class A>
std::size_t UnionStream<A>::add_kept(std::uint64_t hash, std::size_t address, std::uint32_t joint,
                                     std::size_t key_length, std::uint64_t sum) {
  make_room(kept_slots_, kept_.size(),
            [&](std::size_t place) { return kept_hash(kept_[place].address, kept_[place].joint); });
  kept_slots_[empty_slot(kept_slots_, hash)] = kept_.size() + 1;
  Kept& kept = kept_.emplace_back();
  kept.address = address;
  kept.joint = joint;
  kept.key_length = key_length;
  kept.sum = sum;
  kept.log_begin = log_.size();
  return kept_.size() - 1;
}

// The key just given, for the walks being kept.
template <class A>
void UnionStream<A>::log_key() {
  log_.push_back({value_, log_keys_.size(), key_length_});
  if (keys_) log_keys_.append(key_.data(), key_length_);
}

// The innermost walk being kept has ended: what it met is kept, and the walk around it takes in its depth and sums.
template <class A>
void UnionStream<A>::end_keeping() {
  const Keeping keeping = keeping_.back();
  keeping_.pop_back();
  Kept& kept = kept_[keeping.kept];
  kept.log_end = log_.size();
  kept.units = keeping.units - units_;
  kept.depth = deepest_ - kept.key_length;
  kept.rise = highest_ - kept.sum;
  kept.complete = true;
  deepest_ = std::max(deepest_, keeping.outer_deepest);
  highest_ = std::max(highest_, keeping.outer_highest);
}

// The next key of the kept walk being given again, its bytes below the node and its value moved to this arrival.
template <class A>
void UnionStream<A>::give_kept() {
  const Logged logged = log_[give_at_++];
  const std::size_t below = logged.key_length - give_from_;
  if (keys_) {
    if (key_.size() < give_to_ + below) key_.resize(2 * (give_to_ + below) + 32);
    std::memcpy(key_.data() + give_to_, log_keys_.data() + logged.key_at + give_from_, below);
  }
  key_length_ = give_to_ + below;
  value_ = logged.value - give_old_sum_ + give_new_sum_;
  if (!keeping_.empty()) log_key();
}

template <class A>
Result<StreamStep> UnionStream<A>::next() {
  if (!failure_.ok()) return failure_;
  if (ended_) return exhausted_ ? Step::exhausted : Step::done;
  auto fail = [&](Status status) -> Result<Step> {
    failure_ = std::move(status);
    frames_.clear();
    keeping_.clear();
    depth_ = 0;
    return failure_;
  };
  auto run_out = [&]() -> Result<Step> {
    units_ = 0;
    ended_ = exhausted_ = true;
    frames_.clear();
    keeping_.clear();
    depth_ = 0;
    return Step::exhausted;
  };
  if (giving_) {
    if (give_at_ < give_end_) {
      give_kept();
      return Step::key;
    }
    giving_ = false;
    key_length_ = give_to_ - 1;
  }
  if (!started_) {
    started_ = true;
    const std::uint32_t start = start_joint();
    if (start == kFull) return fail(Status::fail(std::string(kTooManyJointStates)));
    if (joints_[start].count == 0) {
      ended_ = true;
      return Step::done;
    }
    Result<Node> root = map_.node(map_.root());
    if (!root) return fail(Status::fail(root.message()));
    if (const char* fault = check_transitions(*root, root->count)) return fail(node_fault(root->address, fault));
    Frame& frame = frames_.emplace_back();
    frame.node = *root;
    frame.joint = start;
    frame.key_bytes = 0;
    enter(frame);
    depth_ = 1;
    if (root->final && joints_[start].match) {
      value_ = root->final_output;
      return Step::key;
    }
  }
  while (depth_ != 0) {
    Frame& top = frames_[depth_ - 1];
    if (top.next == top.node.count) {
      deepest_ = std::max(deepest_, key_length_);
      highest_ = std::max(highest_, top.output);
      key_length_ -= top.key_bytes;
      --depth_;
      while (!keeping_.empty() && keeping_.back().depth > depth_) end_keeping();
      continue;
    }
    // A chain node whose target is a one-byte chain node too (the unshared tail of a key): the walk steps down
    // the chain here, each frame's automata moved in place, with the charges and checks of a step below. Any other
    // target, and the last step of the chain, are taken below.
    if (top.next == 0 && top.node.targets == nullptr && top.node.run == nullptr) {
      const std::uint8_t* const bytes = map_.bytes_.data();
      for (;;) {
        const std::size_t target = top.node.one_target;
        const std::uint8_t flag = bytes[target];
        if ((flag & 0xC0) != 0xC0 || (flag & 0x3F) == 0 || target <= format::kLeadSize) break;
        const std::uint8_t label = top.node.one_label;
        const std::uint32_t to = move(top.joint, label);
        if (to == kFull) return fail(Status::fail(std::string(kTooManyJointStates)));
        const std::size_t following = joints_[to].count;
        if (following == 0) {
          top.next = 1;
          break;
        }
        if (units_ < following) return run_out();
        units_ -= following;
        if (key_length_ >= map_.longest_key()) return fail(Status::fail(std::string(kTooDeep)));
        top.joint = to;
        top.node.address = target;
        top.node.start = target;
        top.node.one_label = static_cast<std::uint8_t>(format::kCommonLabels[(flag & 0x3F) - 1]);
        top.node.one_target = target - 1;
        ++top.key_bytes;
        if (key_length_ == key_.size()) key_.resize(2 * key_.size() + 32);
        key_[key_length_++] = static_cast<char>(label);
      }
      if (top.next == top.node.count) continue;
    }
    std::size_t i = top.next;
    if (top.picked) {
      i = next_pick(top.picks, i, top.node.count);
      if (i == top.node.count) {
        top.next = i;
        continue;
      }
    }
    top.next = i + 1;
    const std::uint8_t label = top.node.label(i);
    // The joint state below this transition.
    const std::uint32_t to = move(top.joint, label);
    if (to == kFull) return fail(Status::fail(std::string(kTooManyJointStates)));
    const std::size_t following = joints_[to].count;
    if (following == 0) continue;
    if (units_ < following) return run_out();
    units_ -= following;
    if (key_length_ >= map_.longest_key()) return fail(Status::fail(std::string(kTooDeep)));
    std::uint64_t sum = top.output;
    if (__builtin_add_overflow(sum, top.node.output(i), &sum)) return fail(Status::fail(std::string(kOverflow)));
    // A node far below its parent: its walk may have been kept, or is kept now.
    std::size_t keep_at = kNone;
    std::uint64_t hash = 0;
    if (!top.node.steps_within_run()) {
      const std::size_t target = top.node.target(i);
      if (top.node.start - target >= reuse_below_) {
        hash = kept_hash(target, to);
        const std::size_t found = find_kept(hash, target, to);
        if (found == kNone) {
          if (kept_.size() < kMaxKept) keep_at = target;
        } else if (const Kept& kept = kept_[found];
                   kept.complete && kept.units <= units_ && kept.depth <= map_.longest_key() - (key_length_ + 1) &&
                   kept.rise <= ~std::uint64_t{0} - sum) {
          units_ -= kept.units;
          deepest_ = std::max(deepest_, key_length_ + 1 + kept.depth);
          highest_ = std::max(highest_, sum + kept.rise);
          if (kept.log_begin == kept.log_end) continue;
          if (key_length_ == key_.size()) key_.resize(2 * key_.size() + 32);
          key_[key_length_++] = static_cast<char>(label);
          giving_ = true;
          give_at_ = kept.log_begin;
          give_end_ = kept.log_end;
          give_from_ = kept.key_length;
          give_to_ = key_length_;
          give_old_sum_ = kept.sum;
          give_new_sum_ = sum;
          give_kept();
          return Step::key;
        }
      }
    }
    // A frame's last transition leads to a child that takes the frame's place, as nothing is left to try there:
    // a chain of one-way nodes, the common tail of keys, stays one frame.
    const bool in_place = !top.picked && i + 1 == top.node.count;
    if (!in_place) {
      if (depth_ == frames_.size()) frames_.emplace_back();
      frames_[depth_].key_bytes = 0;
      ++depth_;
    }
    Frame& child = frames_[depth_ - 1];
    const Node& from = in_place ? child.node : frames_[depth_ - 2].node;
    if (Status entered = map_.enter(from, i, child.node); !entered.ok()) return fail(std::move(entered));
    child.joint = to;
    child.output = sum;
    ++child.key_bytes;
    enter(child);
    if (key_length_ == key_.size()) key_.resize(2 * key_.size() + 32);
    key_[key_length_++] = static_cast<char>(label);
    if (keep_at != kNone) {
      const std::size_t place = add_kept(hash, keep_at, to, key_length_, sum);
      keeping_.push_back({depth_, place, units_, deepest_, highest_});
      deepest_ = key_length_;
      highest_ = sum;
    }
    if (child.node.final && joints_[to].match) {
      if (__builtin_add_overflow(sum, child.node.final_output, &sum)) {
        return fail(Status::fail(std::string(kOverflow)));
      }
      value_ = sum;
      highest_ = std::max(highest_, sum);
      if (!keeping_.empty()) log_key();
      return Step::key;
    }
  }
  ended_ = true;
  return Step::done;
}

template class UnionStream<PrefixAutomaton>;
template class UnionStream<LevenshteinAutomaton>;
template class BasicStream<Automaton>;
template class BasicStream<PrefixAutomaton>;
template class BasicStream<LevenshteinAutomaton>;

}  // namespace tesk::fst
