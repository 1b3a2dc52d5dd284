#pragma once
// A map from byte-string keys to unsigned 64-bit values, stored as a minimal acyclic finite-state transducer.
// MapBuilder writes the bytes (FORMAT.md) from keys given in ascending order; Map reads them without trusting
// them; stream() walks the keys an automaton accepts, in ascending order, under a caller's work budget.
// Failures are values carrying a sentence; no exception leaves this library for a refused input.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::fst {

// Either nothing (success) or the sentence that says why not.
class Status {
 public:
  Status() = default;
  static Status fail(std::string message) { return Status(std::move(message)); }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

// A value or the sentence that says why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts to a successful result
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: only failed statuses are passed here
  static Result fail(std::string message) { return Result(Status::fail(std::move(message))); }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return status_.message(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

// The fixed parts of the byte format; FORMAT.md describes the whole of it.
namespace format {
inline constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'F', 'S', 'T'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kLeadSize = 8;    // magic, version
inline constexpr std::size_t kTrailSize = 24;  // key count, longest key length, root address
// Labels a one-byte chain node can carry inside its flag byte: code c (1..63) stands for kCommonLabels[c - 1].
inline constexpr std::string_view kCommonLabels =
    " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// A run node packs a chain of labels from the first kRunRadix common labels, three to two bytes.
inline constexpr unsigned kRunRadix = 37;
inline constexpr std::uint8_t kRunFlag = 0x1F;
inline constexpr std::size_t kMaxRun = 255;
}  // namespace format

// Where the builder's bytes go. A write takes all the bytes or fails with a sentence, which the builder returns
// to its caller unchanged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// A sink that keeps every byte in memory.
class VectorSink final : public Sink {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct BuilderOptions {
  // Cells of the registry that finds equal frozen nodes. A smaller registry misses some sharing (a larger map);
  // the map it writes is correct either way.
  std::size_t registry_cells = std::size_t{1} << 16;
};

// Builds a map from keys inserted in strictly ascending byte order. It holds the path of the last key and the
// registry, never the keys already written. After the first refusal every call returns the same sentence and
// nothing more reaches the sink.
class MapBuilder {
 public:
  explicit MapBuilder(Sink& sink, BuilderOptions options = {});
  ~MapBuilder();
  MapBuilder(const MapBuilder&) = delete;
  MapBuilder& operator=(const MapBuilder&) = delete;

  Status insert(std::string_view key, std::uint64_t value);
  // Writes what is left and the trailer. The builder takes no more keys afterwards.
  Status finish();
  std::uint64_t len() const;
  std::uint64_t bytes_written() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds a whole map in memory from (key, value) pairs already in strictly ascending key order.
Result<std::vector<std::uint8_t>> build_map(std::span<const std::pair<std::string, std::uint64_t>> entries,
                                            BuilderOptions options = {});

// One node as read from the bytes, its fields checked; its transitions are checked as a reader uses them.
struct Node {
  std::size_t address = 0;
  std::size_t start = 0;  // lowest byte of the node; every target lies below it
  bool final = false;
  std::uint64_t final_output = 0;
  std::size_t count = 0;
  // Transition i: label, target address, output.
  const std::uint8_t* labels = nullptr;
  std::uint8_t one_label = 0;
  std::size_t one_target = 0;
  const std::uint8_t* targets = nullptr;
  const std::uint8_t* outputs = nullptr;
  unsigned target_width = 0;
  unsigned output_width = 0;

  // A run node: `run_length` labels packed at `run`; this is the position `run_pos` inside it.
  const std::uint8_t* run = nullptr;
  std::size_t run_length = 0;
  std::size_t run_pos = 0;

  std::uint8_t label(std::size_t i) const { return labels ? labels[i] : one_label; }
  // Whether the transition leads to the next place of the same run rather than to the node at its target.
  bool steps_within_run() const { return run != nullptr && run_pos + 1 < run_length; }
  std::size_t target(std::size_t i) const;
  std::uint64_t output(std::size_t i) const;
};

// A map over bytes the caller keeps alive. open() checks only the lead, the trailer and the root's place, in
// constant time; every node is checked when a lookup or a walk reads it.
class Map {
 public:
  static Result<Map> open(std::span<const std::uint8_t> bytes);
  static Result<Map> open(std::vector<std::uint8_t>&&) = delete;  // the map would outlive its bytes

  std::uint64_t len() const { return keys_; }
  std::uint64_t longest_key() const { return longest_; }
  std::size_t root() const { return root_; }
  // The key's value, nothing for a key not in the map, or the sentence of the damage met on the way.
  Result<std::optional<std::uint64_t>> get(std::string_view key) const;
  Result<Node> node(std::size_t address) const;

 private:
  template <class A>
  friend class BasicStream;
  template <class A>
  friend class UnionStream;
  friend class SortedLookup;
  const char* decode(std::size_t address, Node& node) const;
  // `to` becomes where transition i of `node` leads: the next place inside a run, or the node at the target.
  // `to` may be `node` itself.
  const char* follow(const Node& node, std::size_t i, Node& to) const;
  // `child` becomes where transition i of `parent` leads, with the checks of every node a walk enters. `child` may
  // be `parent` itself.
  Status enter(const Node& parent, std::size_t i, Node& child) const;
  Map(std::span<const std::uint8_t> bytes, std::uint64_t keys, std::uint64_t longest, std::size_t root)
      : bytes_(bytes), keys_(keys), longest_(longest), root_(root) {}
  std::span<const std::uint8_t> bytes_;
  std::uint64_t keys_ = 0;
  std::uint64_t longest_ = 0;
  std::size_t root_ = 0;
};

// A deterministic automaton over bytes. A walk descends into a transition only when the state it reaches
// can_match, and yields a key when that state is_match.
class Automaton {
 public:
  using State = std::uint64_t;
  virtual ~Automaton() = default;
  virtual State start() const = 0;
  virtual bool is_match(State state) const = 0;
  virtual bool can_match(State state) const = 0;
  virtual State accept(State state, std::uint8_t byte) const = 0;
};

// Every key.
class AllKeysAutomaton final : public Automaton {
 public:
  State start() const override { return 0; }
  bool is_match(State) const override { return true; }
  bool can_match(State) const override { return true; }
  State accept(State, std::uint8_t) const override { return 0; }
};

// Keys that begin with the given bytes, the bytes themselves included.
class PrefixAutomaton final : public Automaton {
 public:
  explicit PrefixAutomaton(std::string prefix) : prefix_(std::move(prefix)) {}
  State start() const override { return 0; }
  bool is_match(State state) const override { return state == prefix_.size(); }
  bool can_match(State state) const override { return state <= prefix_.size(); }
  State accept(State state, std::uint8_t byte) const override;
  // Every byte not in it moves any state alike.
  std::string_view text() const { return prefix_; }

 private:
  std::string prefix_;
};

namespace detail {
// The transitions of every Levenshtein window at one distance, whatever the text: a window is the run of edit
// distances within the distance, and its move on a byte depends only on which of its places hold that byte and on
// how much text is left. Built once per distance and never changed.
struct LevenshteinWindows {
  unsigned distance = 0;
  unsigned width = 0;                      // 2 × distance + 1: the widest window
  std::vector<std::uint8_t> length;        // per window: its places
  std::vector<std::uint8_t> match_mask;    // per window: bit k when place k is within the distance
  std::vector<std::uint32_t> start;        // the window of the start for a text of m bytes, m = 0..distance
  // Entry ((window × (distance + 2) + room) << width) | places: 0 when nothing is left within the distance, else
  // (shift << 16) | (next window + 1). room is min(text left, length + distance) − (length − 1). Bits of `places`
  // past the window's length are ignored, so a caller may pass the text's next `width` places unmasked.
  std::vector<std::uint32_t> next;
  // Per window and text left (up to width + distance, more counted as that): its base in `next`, room included.
  std::vector<std::uint32_t> base;
};
}  // namespace detail

// Keys within `distance` single-byte insertions, deletions and substitutions of a text. Up to distance 3 a state
// is a text position and a window of the shared tables above, so nothing is built per text beyond a bit set per
// byte; the states the DFA would need are still counted against `max_states` when they might pass it. Larger
// distances build the DFA up front.
class LevenshteinAutomaton final : public Automaton {
 public:
  static constexpr std::size_t kDefaultMaxStates = 10'000;
  static Result<LevenshteinAutomaton> build(std::string_view text, unsigned distance,
                                            std::size_t max_states = kDefaultMaxStates);

  // The states of the DFA, the dead one included.
  std::size_t state_count() const;
  State start() const override { return start_; }
  bool is_match(State state) const override {
    if (windows_ == nullptr) return matches_[state] != 0;
    if (state == kDead) return false;
    const std::size_t room = length_ - (state >> 16);
    const unsigned window = static_cast<unsigned>(state & 0xFFFF) - 1;
    return room < 8 && ((windows_->match_mask[window] >> room) & 1) != 0;
  }
  bool can_match(State state) const override { return state != kDead; }
  // Every byte not in it moves any state alike.
  std::string_view text() const { return text_; }
  State accept(State state, std::uint8_t byte) const override {
    if (windows_ == nullptr) return next_[state * class_count_ + byte_class_[byte]];
    return window_move(state, byte_class_[byte]);
  }

  // live_bytes returns this when a byte outside the text near the state may still lead somewhere.
  static constexpr std::size_t kAnyByte = SIZE_MAX;
  static constexpr std::size_t kMaxLiveBytes = 8;
  // When every byte but the text's bytes under the state's window leads to the dead state: those bytes in `out`,
  // ascending and distinct (at most 2 × distance + 1), and their number. Otherwise kAnyByte. Only a hint of which
  // moves need trying: the moves themselves are still made by accept.
  std::size_t live_bytes(State state, std::uint8_t* out) const {
    if (windows_ == nullptr || !has_other_ || state == kDead || window_move(state, 0) != kDead) return kAnyByte;
    const std::size_t low = state >> 16;
    const unsigned window = static_cast<unsigned>(state & 0xFFFF) - 1;
    const std::size_t end = std::min<std::size_t>(low + windows_->length[window], length_);
    std::size_t count = 0;
    for (std::size_t at = low; at < end; ++at) {
      const auto byte = static_cast<std::uint8_t>(text_[at]);
      std::size_t k = count;
      while (k > 0 && out[k - 1] > byte) --k;
      if (k > 0 && out[k - 1] == byte) continue;
      for (std::size_t j = count; j > k; --j) out[j] = out[j - 1];
      out[k] = byte;
      ++count;
    }
    return count;
  }
  // As live_bytes, the bytes added to a set of 256 bits instead, in no order; false for kAnyByte.
  bool add_live_bytes(State state, std::array<std::uint64_t, 4>& set) const {
    if (windows_ == nullptr || !has_other_ || state == kDead || window_move(state, 0) != kDead) return false;
    const std::size_t low = state >> 16;
    const unsigned window = static_cast<unsigned>(state & 0xFFFF) - 1;
    const std::size_t end = std::min<std::size_t>(low + windows_->length[window], length_);
    for (std::size_t at = low; at < end; ++at) {
      const auto byte = static_cast<std::uint8_t>(text_[at]);
      set[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
    return true;
  }

 private:
  static constexpr State kDead = 0;
  LevenshteinAutomaton() = default;
  // The move of a windowed state on any byte of class `cls`.
  State window_move(State state, std::size_t cls) const {
    if (state == kDead) return kDead;
    const std::size_t low = state >> 16;
    const std::size_t window = (state & 0xFFFF) - 1;
    const std::size_t left = std::min<std::size_t>(length_ - low, span_);
    const std::size_t held = held_[cls * (length_ + 1) + low];
    const std::uint32_t entry = moves_[bases_[window * (span_ + 1) + left] | held];
    const State moved = (state & ~State{0xFFFF}) + entry;
    return entry == 0 ? kDead : moved;
  }
  std::size_t count_window_states(std::size_t limit) const;

  std::array<std::uint16_t, 256> byte_class_{};  // class 0: the bytes the text does not hold
  std::size_t class_count_ = 0;
  bool has_other_ = false;                        // some byte is not in the text
  // Windowed form: state = (text position << 16) | (window + 1).
  const detail::LevenshteinWindows* windows_ = nullptr;
  // The shared tables' arrays, read by every move.
  const std::uint32_t* moves_ = nullptr;
  const std::uint32_t* bases_ = nullptr;
  std::size_t span_ = 0;  // width + distance: text left beyond it moves a window as it does
  std::size_t length_ = 0;
  std::string text_;
  // Per class, per text position p: bit k when the text's byte p + k is of the class, k below the widest window.
  std::vector<std::uint8_t> held_;
  State start_ = 1;
  // DFA form.
  std::vector<std::uint32_t> next_;
  std::vector<std::uint8_t> matches_;
};

enum class StreamStep { key, done, exhausted };

// The walk of the keys an automaton accepts, in ascending key order. Each transition the walk follows costs one
// unit of the caller's counter; a transition that finds it at 0 ends the walk as exhausted. `A` is the automaton's
// type: Automaton for any, or a final automaton class whose moves the walk then calls directly.
template <class A>
class BasicStream {
 public:
  using Step = StreamStep;
  BasicStream(const Map& map, const A& automaton, std::uint64_t& units)
      : map_(map), automaton_(automaton), units_(units) {}
  // The next key (then key() and value() hold it), the end, the end of the budget, or the damage met.
  Result<Step> next();
  std::string_view key() const { return key_; }
  std::uint64_t value() const { return value_; }

 private:
  struct Frame {
    Node node;
    std::size_t next = 0;
    Automaton::State state = 0;
    std::uint64_t output = 0;
    // The transitions to try: [next, end) of the node's, or of `picks` when `picked`.
    std::size_t end = 0;
    bool picked = false;
    std::array<std::uint8_t, 8> picks{};
  };
  // Sets the frame, its node and state already in place, to try its first transition.
  void enter(Frame& frame) const;
  const Map& map_;
  const A& automaton_;
  std::uint64_t& units_;
  std::vector<Frame> frames_;  // the path; frames at and past depth_ are spare
  std::size_t depth_ = 0;
  std::string key_;
  std::uint64_t value_ = 0;
  Status failure_;
  bool started_ = false;
  bool ended_ = false;
  bool exhausted_ = false;
};

using Stream = BasicStream<Automaton>;
extern template class BasicStream<Automaton>;
extern template class BasicStream<PrefixAutomaton>;
extern template class BasicStream<LevenshteinAutomaton>;

// One walk for several automata of one type: the keys any of them accepts, each once, in ascending key order. A
// transition costs one unit for every automaton that follows it, as their walks one by one would charge, so a walk
// that ends has spent what those walks would have spent together. Nodes are read and checked as a single walk
// reads them; which sentence ends a walk over a damaged map, or whether the counter runs out first, may differ
// from the walks one by one, whose order of work differs.
//
// The automata still live at a node, each in its state, are one joint state of the walk. The walk meets the same
// joint states again and again (every number of a title leaves the automata where the last one left them), so it
// numbers each the first time it meets it and keeps its moves, one per byte class of the automata's texts, as it
// learns them: a step is then one table read, whatever the number of automata. A walk whose joint states would
// hold more than kMaxJointMembers automata in all, or more moves than the options allow, ends with the sentence
// kTooManyJointStates.
//
// A map shares the common tails of its keys: a node written long before the node that leads to it is most likely
// reached by many paths, and the walk below it depends only on the node and the joint state there. The walk keeps
// what it met below such a node (its keys, units, depth and output sums) and, when it arrives there again in the
// same joint state, gives the same keys again without reading the nodes, as long as the units left, the longest key
// and the output sums allow every step the walk below would take; otherwise it walks them. Its steps, keys, units
// and sentences are those of the walk that keeps nothing, when both have room for their joint states.
inline constexpr std::string_view kTooManyJointStates = "map walk needs more automaton states than it may hold";

struct UnionOptions {
  // False: the walk gives values only (key() is then empty), and keeps no key bytes for the walks it gives again.
  bool keys = true;
  // How far below its parent, in bytes, a node must lie for the walk below it to be kept; the tests lower it to
  // keep every node.
  std::size_t reuse_below = std::size_t{1} << 16;
  // The moves of joint states the walk may hold; the tests lower it.
  std::size_t max_joint_moves = std::size_t{1} << 21;
};

template <class A>
class UnionStream {
 public:
  using Step = StreamStep;
  static constexpr std::size_t kMaxJointMembers = std::size_t{1} << 18;
  UnionStream(const Map& map, std::span<const A* const> automata, std::uint64_t& units, UnionOptions options = {})
      : map_(map),
        automata_(automata),
        units_(units),
        keys_(options.keys),
        reuse_below_(std::max<std::size_t>(options.reuse_below, 1)),
        max_joint_moves_(options.max_joint_moves) {}
  Result<Step> next();
  std::string_view key() const { return keys_ ? std::string_view(key_.data(), key_length_) : std::string_view(); }
  std::uint64_t value() const { return value_; }

 private:
  struct Live {
    const A* automaton;
    Automaton::State state;
  };
  // A joint state: the automata live in it, members_[at, at + count), in the order of the walk's automata; whether
  // one of them matches; whether the bytes that can lead anywhere from it are known (kLiveUnknown), any (kLiveAny)
  // or those of live_sets_[its number] (kLiveSet). Joint state 0 is the one where no automaton lives.
  struct Joint {
    std::uint32_t at = 0;
    std::uint32_t count = 0;
    bool match = false;
    std::uint8_t live = 0;
  };
  static constexpr std::uint8_t kLiveUnknown = 0;
  static constexpr std::uint8_t kLiveAny = 1;
  static constexpr std::uint8_t kLiveSet = 2;
  static constexpr std::uint32_t kFull = UINT32_MAX;
  struct Frame {
    Node node;
    std::size_t next = 0;
    std::uint32_t joint = 0;  // the joint state of the walk at the node
    std::size_t key_bytes = 0;  // the key bytes that led here from the frame below
    std::uint64_t output = 0;
    bool picked = false;                 // only the transitions set in `picks` can lead anywhere
    std::array<std::uint64_t, 4> picks{};
  };
  // A walk below a node, kept: the node, the joint state on arrival, the key length and output sum on arrival, the
  // keys it gave (log_[log_begin, log_end)), the units it spent, how many bytes its deepest key byte lies below the
  // node's and how far its largest output sum lies above the sum on arrival.
  struct Kept {
    std::size_t address = 0;
    std::uint32_t joint = 0;
    std::size_t key_length = 0;
    std::uint64_t sum = 0;
    std::size_t log_begin = 0;
    std::size_t log_end = 0;
    std::uint64_t units = 0;
    std::size_t depth = 0;
    std::uint64_t rise = 0;
    bool complete = false;
  };
  // A key given while some walk is being kept: its value and its bytes, log_keys_[key_at, + key_length).
  struct Logged {
    std::uint64_t value;
    std::size_t key_at;
    std::size_t key_length;
  };
  // A walk being kept: it ends when the frame at `depth` is left.
  struct Keeping {
    std::size_t depth;
    std::size_t kept;
    std::uint64_t units;
    std::size_t outer_deepest;
    std::uint64_t outer_highest;
  };
  static constexpr std::size_t kNone = SIZE_MAX;
  // At most this many walks are kept: a walk keeps a few thousand, and the memory of a walk over a map of millions
  // of nodes stays small.
  static constexpr std::size_t kMaxKept = std::size_t{1} << 16;
  std::uint32_t start_joint();
  void enter(Frame& frame);
  // The joint state that `joint` moves to on `label`, or kFull.
  std::uint32_t move(std::uint32_t joint, std::uint8_t label) {
    const std::size_t slot = std::size_t{joint} * classes_ + class_of_[label];
    if (const std::uint32_t known = moves_[slot]; known != 0) return known - 1;
    return learn_move(slot, joint, label);
  }
  std::uint32_t learn_move(std::size_t slot, std::uint32_t joint, std::uint8_t label);
  std::uint32_t joint_of(std::span<const Live> members);
  const std::array<std::uint64_t, 4>* live_bytes(std::uint32_t joint);
  static std::uint64_t kept_hash(std::size_t address, std::uint32_t joint);
  std::size_t find_kept(std::uint64_t hash, std::size_t address, std::uint32_t joint) const;
  std::size_t add_kept(std::uint64_t hash, std::size_t address, std::uint32_t joint, std::size_t key_length,
                       std::uint64_t sum);
  void log_key();
  void end_keeping();
  void give_kept();
  const Map& map_;
  std::span<const A* const> automata_;
  std::uint64_t& units_;
  bool keys_;
  std::size_t reuse_below_;
  std::size_t max_joint_moves_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::string key_;  // the key is its first key_length_ bytes; the rest is room to grow into
  std::size_t key_length_ = 0;
  std::uint64_t value_ = 0;
  // The joint states met, found by their members' hash (slot k holds 0 or a number plus one), and their moves:
  // moves_[joint × classes_ + class] is 0 while unknown, else the joint state moved to plus one. Class 0 holds the
  // bytes in none of the automata's texts, which move every state alike; every other byte is a class of its own.
  std::array<std::uint16_t, 256> class_of_{};
  std::size_t classes_ = 0;
  std::vector<Joint> joints_;
  std::vector<std::uint64_t> joint_hashes_;
  std::vector<std::uint32_t> joint_slots_;
  std::vector<Live> members_;
  std::vector<std::uint32_t> moves_;
  std::vector<std::array<std::uint64_t, 4>> live_sets_;
  std::vector<Live> scratch_;
  // The walks kept, found by their hash: slot k holds 0 or a place in kept_ plus one.
  std::vector<Kept> kept_;
  std::vector<std::size_t> kept_slots_;
  std::vector<Logged> log_;
  std::string log_keys_;
  std::vector<Keeping> keeping_;
  // The deepest key length and the largest output sum met since the innermost walk being kept began.
  std::size_t deepest_ = 0;
  std::uint64_t highest_ = 0;
  // A kept walk given again: its keys log_[give_at_, give_end_), which had `give_from_` key bytes and the output
  // sum `give_old_sum_` at its node; here they have `give_to_` and `give_new_sum_`.
  bool giving_ = false;
  std::size_t give_at_ = 0;
  std::size_t give_end_ = 0;
  std::size_t give_from_ = 0;
  std::size_t give_to_ = 0;
  std::uint64_t give_old_sum_ = 0;
  std::uint64_t give_new_sum_ = 0;
  Status failure_;
  bool started_ = false;
  bool ended_ = false;
  bool exhausted_ = false;
};

extern template class UnionStream<PrefixAutomaton>;
extern template class UnionStream<LevenshteinAutomaton>;

inline Stream stream(const Map& map, const Automaton& automaton, std::uint64_t& units) {
  return Stream(map, automaton, units);
}
// The stream keeps references: a temporary map or automaton would end before it.
Stream stream(const Map&&, const Automaton&, std::uint64_t&) = delete;
Stream stream(const Map&, const Automaton&&, std::uint64_t&) = delete;

}  // namespace tesk::fst
