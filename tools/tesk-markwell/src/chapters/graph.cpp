// The table-of-contents graph rules, in three passes: identities, children, cycles. The cycle search keeps its
// own stack, so a chain of 512 nested tables costs no call depth.

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chapters/chapters.hpp"

namespace tesk::chapters {

namespace {

// Returns null for a non-object, a missing elementId or a non-string one. The protected records of
// collect_chapter_records have no ID, so any one of them blocks the graph.
const std::string* element_id_of(const json::Value& entry) {
  if (!entry.is_object()) return nullptr;
  const json::Value* id = entry.as_object().find("elementId");
  return id && id->is_string() ? &id->as_string() : nullptr;
}

// Assumes an object, which the first pass has already established for every record.
bool is_toc(const json::Value& entry) {
  const json::Value& kind = entry.as_object().get("kind");
  return kind.is_string() && kind.as_string() == "toc";
}

}  // namespace

Status validate_toc_graph(const json::Array& records) {
  // Most tags have no chapters: nothing to index or walk.
  if (records.empty()) return {};
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(records.size());
  const std::string* top_level = nullptr;

  // Pass one: every ID must be valid and unique across chapters and tables alike, and at most one
  // table may be flagged topLevel.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string* id = element_id_of(records[i]);
    if (id == nullptr) return fail("Opaque chapter identities prevent graph editing");
    TESK_TRY(validate_chapter_id(*id));
    if (!position.emplace(*id, i).second) return fail("Chapter and TOC IDs must be unique");
    if (is_toc(records[i]) && records[i].as_object().get("topLevel") == json::Value(true)) {
      if (top_level != nullptr) return fail("Only one top-level TOC is allowed");
      top_level = id;
    }
  }

  // Pass two turns each table's children into edges to record positions. A child may be a chapter
  // or another table, but never the top-level table, and never twice in one list.
  std::vector<std::vector<std::size_t>> edges(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!is_toc(records[i])) continue;
    const json::Value& children = records[i].as_object().get("children");
    if (!children.is_array()) return fail("TOC children must be an array");
    const json::Array& list = children.as_array();
    if (list.empty() || list.size() > kMaxChildren) return fail("Each TOC needs 1\u2013255 children");
    std::unordered_set<std::string_view> seen;
    seen.reserve(list.size());
    for (const json::Value& child : list) {
      if (!child.is_string()) return fail("TOC children must be IDs");
      const std::string& name = child.as_string();
      if (!seen.insert(name).second || (top_level != nullptr && name == *top_level)) {
        return fail("Repeated child or top-level TOC used as a child");
      }
      const auto target = position.find(name);
      if (target == position.end()) return fail("TOC references a missing chapter/TOC");
      edges[i].push_back(target->second);
    }
  }

  // Pass three is a depth-first search with three states. Reaching a node still on the current
  // path closes a cycle. Finished nodes are skipped, so a node reached from two tables is walked
  // only once.
  enum : std::uint8_t { kUnvisited, kOnPath, kFinished };
  std::vector<std::uint8_t> state(records.size(), kUnvisited);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // entry, next edge to follow
  for (std::size_t root = 0; root < records.size(); ++root) {
    if (state[root] != kUnvisited) continue;
    state[root] = kOnPath;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == edges[node].size()) {
        state[node] = kFinished;
        stack.pop_back();
        continue;
      }
      // The edge counter advances before any push, so when the search returns to this node it
      // continues after the edge it just followed.
      const std::size_t target = edges[node][next++];
      if (state[target] == kOnPath) return fail("TOC graph contains a cycle");
      if (state[target] == kUnvisited) {
        state[target] = kOnPath;
        stack.emplace_back(target, 0);
      }
    }
  }
  return {};
}

}  // namespace tesk::chapters
