// Minimal acyclic transducer construction from sorted keys: the nodes past the prefix a key shares with the one
// before are final and are frozen (written) in turn, equal frozen nodes are shared through a bounded registry,
// and values ride on the transitions, pushed as close to the root as the keys sharing a path allow.
#include <algorithm>
#include <array>
#include <cstring>

#include "fst/bytes.hpp"
#include "fst/fst.hpp"

namespace tesk::fst {
namespace {

constexpr std::string_view kOutOfOrder = "map key is not above the previous key";
constexpr std::string_view kFinished = "map builder is already finished";
constexpr std::size_t kFlushAt = std::size_t{1} << 16;
// Nodes more than this many bytes above the end of the key being frozen are written without entering the registry:
// a longer right part rarely recurs, and keeping them out spares the registry's memory traffic and its cells for
// the short endings that do recur.
constexpr std::size_t kRememberHeight = 12;

struct Transition {
  std::uint8_t label = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;
  bool operator==(const Transition&) const = default;
};

struct BuildNode {
  bool final = false;
  std::uint64_t final_output = 0;
  std::vector<Transition> transitions;

  void clear() {
    final = false;
    final_output = 0;
    transitions.clear();
  }
  bool operator==(const BuildNode&) const = default;
};

// A node on the path of the last key; its last transition still leads to an unfrozen node.
struct OpenNode {
  BuildNode node;
  bool has_last = false;
  std::uint8_t last_label = 0;
  std::uint64_t last_output = 0;
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDULL;
}

std::uint64_t hash_node(const BuildNode& node) {
  std::uint64_t h = mix(node.final ? 1 : 2, node.final_output);
  for (const Transition& t : node.transitions) h = mix(mix(mix(h, t.label), t.output), t.target);
  return h;
}

// Two cells per bucket, the most recent first. A miss only costs sharing. Nodes of at most one transition (most
// of them) are held inside the cell, so a probe reads one cache line; larger ones keep their transitions apart.
class Registry {
 public:
  explicit Registry(std::size_t cells)
      : small_buckets_(std::max<std::size_t>(cells / 2, 1)),
        large_buckets_(std::max<std::size_t>(cells / 16, 1)),
        small_(small_buckets_ * 2),
        large_(large_buckets_ * 2) {}

  std::uint64_t find(const BuildNode& node, std::uint64_t hash) {
    if (node.transitions.size() <= 1) {
      SmallCell* cell = &small_[(hash % small_buckets_) * 2];
      for (int i = 0; i < 2; ++i) {
        if (cell[i].address != 0 && cell[i].hash == hash && cell[i].holds(node)) {
          if (i == 1) std::swap(cell[0], cell[1]);
          return cell[0].address;
        }
      }
      return 0;
    }
    LargeCell* cell = &large_[(hash % large_buckets_) * 2];
    for (int i = 0; i < 2; ++i) {
      if (cell[i].address != 0 && cell[i].hash == hash && cell[i].node == node) {
        if (i == 1) std::swap(cell[0], cell[1]);
        return cell[0].address;
      }
    }
    return 0;
  }

  void add(const BuildNode& node, std::uint64_t hash, std::uint64_t address) {
    if (node.transitions.size() <= 1) {
      SmallCell* cell = &small_[(hash % small_buckets_) * 2];
      cell[1] = cell[0];
      SmallCell& c = cell[0];
      c.hash = hash;
      c.address = address;
      c.final_output = node.final_output;
      c.final = node.final;
      c.count = static_cast<std::uint8_t>(node.transitions.size());
      c.transition = c.count ? node.transitions[0] : Transition{};
      return;
    }
    LargeCell* cell = &large_[(hash % large_buckets_) * 2];
    std::swap(cell[0], cell[1]);
    cell[0].hash = hash;
    cell[0].address = address;
    cell[0].node.final = node.final;
    cell[0].node.final_output = node.final_output;
    cell[0].node.transitions.assign(node.transitions.begin(), node.transitions.end());
  }

 private:
  struct SmallCell {
    std::uint64_t hash = 0;
    std::uint64_t address = 0;  // 0: empty (no node lies inside the lead)
    std::uint64_t final_output = 0;
    Transition transition;
    bool final = false;
    std::uint8_t count = 0;

    bool holds(const BuildNode& node) const {
      return final == node.final && final_output == node.final_output && count == node.transitions.size() &&
             (count == 0 || transition == node.transitions[0]);
    }
  };
  struct LargeCell {
    std::uint64_t hash = 0;
    std::uint64_t address = 0;
    BuildNode node;
  };
  std::size_t small_buckets_;
  std::size_t large_buckets_;
  std::vector<SmallCell> small_;
  std::vector<LargeCell> large_;
};

constexpr std::array<std::uint8_t, 256> common_codes() {
  std::array<std::uint8_t, 256> codes{};
  for (std::size_t i = 0; i < format::kCommonLabels.size(); ++i) {
    codes[static_cast<std::uint8_t>(format::kCommonLabels[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return codes;
}
constexpr std::array<std::uint8_t, 256> kCommonCode = common_codes();

// Symbol + 1 of the bytes a run node can carry, 0 for the others.
constexpr std::array<std::uint8_t, 256> run_symbols() {
  std::array<std::uint8_t, 256> symbols{};
  for (std::size_t i = 0; i < format::kRunRadix; ++i) {
    symbols[static_cast<std::uint8_t>(format::kCommonLabels[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return symbols;
}
constexpr std::array<std::uint8_t, 256> kRunSymbol = run_symbols();

}  // namespace

struct MapBuilder::Impl {
  Impl(Sink& s, BuilderOptions options) : sink(s), registry(options.registry_cells) {
    pending.reserve(kFlushAt + 4096);
    pending.insert(pending.end(), format::kMagic.begin(), format::kMagic.end());
    put(format::kVersion, 4);
    written = format::kLeadSize;
    path.resize(1);
  }

  Sink& sink;
  Registry registry;
  std::vector<std::uint8_t> pending;  // bytes not yet given to the sink
  std::uint64_t written = 0;          // address of the next byte
  std::vector<OpenNode> path;         // path[0] is the root; only the first `depth + 1` are in use
  std::size_t depth = 0;
  std::string last_key;
  std::uint64_t keys = 0;
  std::uint64_t longest = 0;
  Status failure;
  bool finished = false;

  void put(std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) pending.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  void flush() {
    if (pending.empty() || !failure.ok()) return;
    Status status = sink.write(pending);
    pending.clear();
    if (!status.ok()) failure = std::move(status);
  }

  // Writes the node (or finds an equal one already written) and returns its address: the address of its flag
  // byte, the last byte of the node.
  // `fresh_below`: a node just below was written new, so no node written before can equal this one.
  // `remember`: whether the node enters the registry.
  std::uint64_t freeze(const BuildNode& node, bool& fresh_below, bool remember = true) {
    const std::uint64_t hash = hash_node(node);
    if (!fresh_below) {
      if (const std::uint64_t found = registry.find(node, hash)) return found;
      fresh_below = true;
    }
    const std::size_t before = pending.size();
    const std::uint64_t start = written;
    const std::size_t n = node.transitions.size();
    if (!node.final && n == 1 && node.transitions[0].output == 0) {
      const Transition& t = node.transitions[0];
      const std::uint8_t code = kCommonCode[t.label];
      const bool next = t.target + 1 == start;
      if (!next) {
        const std::uint64_t delta = start - t.target;
        const unsigned w = detail::width_of(delta);
        put(delta, w);
        pending.push_back(static_cast<std::uint8_t>(w));
      }
      if (code == 0) pending.push_back(t.label);
      pending.push_back(static_cast<std::uint8_t>(0x80 | (next ? 0x40 : 0) | code));
    } else {
      unsigned dw = 1;
      unsigned ow = 0;
      for (const Transition& t : node.transitions) {
        dw = std::max(dw, detail::width_of(start - t.target));
        ow = std::max(ow, detail::width_of(t.output));
      }
      for (const Transition& t : node.transitions) pending.push_back(t.label);
      for (const Transition& t : node.transitions) put(start - t.target, dw);
      for (const Transition& t : node.transitions) put(t.output, ow);
      const bool has_final_output = node.final && node.final_output != 0;
      if (has_final_output) {
        const unsigned fw = detail::width_of(node.final_output);
        put(node.final_output, fw);
        pending.push_back(static_cast<std::uint8_t>(fw));
      }
      const bool inline_count = n <= 29;
      if (!inline_count) pending.push_back(static_cast<std::uint8_t>(n - 1));
      pending.push_back(static_cast<std::uint8_t>(ow << 4 | dw));
      pending.push_back(static_cast<std::uint8_t>((node.final ? 0x40 : 0) | (has_final_output ? 0x20 : 0) |
                                                  (inline_count ? n + 1 : 0)));
    }
    written += pending.size() - before;
    const std::uint64_t address = written - 1;
    if (remember) registry.add(node, hash, address);
    if (pending.size() >= kFlushAt) flush();
    return address;
  }

  // Freezes the path below `keep`, so that path[keep] is the deepest open node left.
  bool remembered(std::size_t at) const { return last_key.size() - at <= kRememberHeight; }

  // A node that can join a run: one transition, no output, not final, a packable label, out of the registry.
  bool runnable(std::size_t at) const {
    const OpenNode& open = path[at];
    return open.node.transitions.empty() && !open.node.final && open.last_output == 0 &&
           kRunSymbol[open.last_label] != 0 && !remembered(at);
  }

  // Writes path[top .. bottom] as one run node leading to `target` and returns its address.
  std::uint64_t write_run(std::size_t top, std::size_t bottom, std::uint64_t target) {
    const std::size_t before = pending.size();
    const std::uint64_t start = written;
    const std::size_t length = bottom - top + 1;
    for (std::size_t i = 0; i < length; i += 3) {
      unsigned triple = 0;
      for (std::size_t j = i; j < i + 3; ++j) {
        triple = triple * format::kRunRadix + (j < length ? kRunSymbol[path[top + j].last_label] - 1u : 0u);
      }
      put(triple, 2);
    }
    const bool next = target + 1 == start;
    if (!next) {
      const std::uint64_t delta = start - target;
      const unsigned w = detail::width_of(delta);
      put(delta, w);
      pending.push_back(static_cast<std::uint8_t>(w));
    }
    pending.push_back(static_cast<std::uint8_t>(length));
    pending.push_back(static_cast<std::uint8_t>(format::kRunFlag | (next ? 0x40 : 0)));
    written += pending.size() - before;
    if (pending.size() >= kFlushAt) flush();
    return written - 1;
  }

  // Freezes the path below `keep`, so that path[keep] is the deepest open node left. Above a node written new,
  // two or more runnable nodes in a row become one run node: nothing outside the path can point between them.
  void freeze_below(std::size_t keep) {
    bool fresh = false;
    while (depth > keep) {
      std::uint64_t address = freeze(path[depth].node, fresh, remembered(depth));
      --depth;
      if (fresh) {
        std::size_t top = depth + 1;
        while (top - 1 > keep && depth + 2 - top <= format::kMaxRun && runnable(top - 1)) --top;
        if (top + 1 <= depth) {
          address = write_run(top, depth, address);
          depth = top - 1;
        }
      }
      OpenNode& parent = path[depth];
      parent.node.transitions.push_back({parent.last_label, parent.last_output, address});
      parent.has_last = false;
    }
  }

  OpenNode& open_child() {
    ++depth;
    if (path.size() <= depth) path.resize(depth + 1);
    OpenNode& child = path[depth];
    child.node.clear();
    child.has_last = false;
    child.last_output = 0;
    return child;
  }

  Status insert(std::string_view key, std::uint64_t value) {
    if (!failure.ok()) return failure;
    if (finished) return Status::fail(std::string(kFinished));
    if (keys != 0 && !(std::string_view(last_key) < key)) {
      failure = Status::fail(std::string(kOutOfOrder));
      return failure;
    }
    const std::size_t limit = std::min(last_key.size(), key.size());
    std::size_t prefix = 0;
    if (keys != 0) {
      while (prefix < limit && last_key[prefix] == key[prefix]) ++prefix;
    }
    freeze_below(prefix);
    // Along the shared prefix each transition keeps what the new value and the old outputs have in common (the
    // smaller); the rest moves one node down, onto everything leaving it.
    std::uint64_t rest = value;
    for (std::size_t i = 0; i < prefix; ++i) {
      OpenNode& node = path[i];
      const std::uint64_t common = std::min(node.last_output, rest);
      const std::uint64_t moved = node.last_output - common;
      node.last_output = common;
      rest -= common;
      if (moved != 0) {
        OpenNode& below = path[i + 1];
        for (Transition& t : below.node.transitions) t.output += moved;
        if (below.node.final) below.node.final_output += moved;
        if (below.has_last) below.last_output += moved;
      }
    }
    if (key.size() == prefix) {
      // Only the empty key, given first, ends at a node already on the path.
      path[depth].node.final = true;
      path[depth].node.final_output = rest;
    } else {
      for (std::size_t i = prefix; i < key.size(); ++i) {
        OpenNode& node = path[depth];
        node.has_last = true;
        node.last_label = static_cast<std::uint8_t>(key[i]);
        node.last_output = i == prefix ? rest : 0;
        open_child();
      }
      path[depth].node.final = true;
    }
    last_key.assign(key);
    ++keys;
    longest = std::max<std::uint64_t>(longest, key.size());
    return failure;
  }

  Status finish() {
    if (!failure.ok()) return failure;
    if (finished) return Status::fail(std::string(kFinished));
    finished = true;
    freeze_below(0);
    bool fresh = false;
    const std::uint64_t root = freeze(path[0].node, fresh);
    put(keys, 8);
    put(longest, 8);
    put(root, 8);
    written += format::kTrailSize;
    flush();
    return failure;
  }
};

MapBuilder::MapBuilder(Sink& sink, BuilderOptions options) : impl_(std::make_unique<Impl>(sink, options)) {}
MapBuilder::~MapBuilder() = default;

Status MapBuilder::insert(std::string_view key, std::uint64_t value) { return impl_->insert(key, value); }
Status MapBuilder::finish() { return impl_->finish(); }
std::uint64_t MapBuilder::len() const { return impl_->keys; }
std::uint64_t MapBuilder::bytes_written() const { return impl_->written; }

Result<std::vector<std::uint8_t>> build_map(std::span<const std::pair<std::string, std::uint64_t>> entries,
                                            BuilderOptions options) {
  VectorSink sink;
  MapBuilder builder(sink, options);
  for (const auto& [key, value] : entries) {
    if (Status status = builder.insert(key, value); !status.ok()) return status;
  }
  if (Status status = builder.finish(); !status.ok()) return status;
  return sink.take();
}

}  // namespace tesk::fst
