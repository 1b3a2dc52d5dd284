// The GCF writer: one pass over the value, choosing per member the shortest of the line forms.

#include "gcf/gcf.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gcf/scalar.hpp"

namespace tesk::gcf {

using json::Array;
using json::Object;
using json::Value;

namespace {

bool is_container(const Value& v) { return v.is_array() || v.is_object(); }

bool all_scalars(const Array& a) {
  for (const Value& item : a) {
    if (is_container(item)) return false;
  }
  return true;
}

bool only_scalar_members(const Object& o) {
  for (const auto& member : o) {
    if (is_container(member.second)) return false;
  }
  return true;
}

// Every item an object, and at least one key among them.
bool is_tabular(const Array& a) {
  bool any_key = false;
  for (const Value& item : a) {
    if (!item.is_object()) return false;
    if (!item.as_object().empty()) any_key = true;
  }
  return any_key;
}

// At least two members, all objects, and at least one key of theirs without ">".
bool is_keyed_map(const Object& o) {
  if (o.size() < 2) return false;
  bool plain_key = false;
  for (const auto& member : o) {
    if (!member.second.is_object()) return false;
    if (plain_key) continue;
    for (const auto& inner : member.second.as_object()) {
      if (inner.first.find('>') == std::string::npos) {
        plain_key = true;
        break;
      }
    }
  }
  return plain_key;
}

Status check_numbers(const Value& v) {
  switch (v.kind()) {
    case json::Kind::UInt:
    case json::Kind::Float: return detail::check_number(v);
    case json::Kind::Array:
      for (const Value& item : v.as_array()) TESK_TRY(check_numbers(item));
      return {};
    case json::Kind::Object:
      for (const auto& member : v.as_object()) TESK_TRY(check_numbers(member.second));
      return {};
    default: return {};
  }
}

void append_count(std::size_t n, std::string& out) { out.append(std::to_string(n)); }

// Two scalars give the same constant text.
bool same_constant(const Value& a, const Value& b) {
  if (a == b) return true;
  if (!a.is_number() || !b.is_number()) return false;
  std::string ta, tb;
  detail::append_number(a, ta);
  detail::append_number(b, tb);
  return ta == tb;
}

void append_constant(const Value& v, std::string& out) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (!detail::needs_quotes(s) && s.find('}') == std::string::npos) {
      out.append(s);
    } else {
      json::write_string(s, out);
    }
    return;
  }
  detail::append_scalar(v, out);
}

struct TableRow {
  const json::Key* key;  // the member name of a keyed-map row
  const Object* object;
};

// A column whose object or array cells are written as compact lines in a fixed key order.
struct Schema {
  bool active = false;
  bool for_array = false;
  std::vector<std::string_view> keys;
};

// Keys of the objects of an array in first-met order; false when an item is not an object of scalars.
bool scalar_object_key_union(const Array& a, std::vector<std::string_view>& keys) {
  keys.clear();
  std::unordered_set<std::string_view> seen;
  for (const Value& item : a) {
    if (!item.is_object() || !only_scalar_members(item.as_object())) return false;
    for (const auto& member : item.as_object()) {
      if (seen.insert(member.first).second) keys.push_back(member.first);
    }
  }
  return true;
}

const Value* member_at(const Object& o, std::size_t position, std::string_view key) {
  if (position < o.size() && o.at(position).first == key) return &o.at(position).second;
  return o.find(key);
}

// A string that a bare line would begin with "." and so name an attachment of the row above it.
bool begins_with_dot(const Value& v) { return v.is_string() && v.as_string().rfind('.', 0) == 0; }

class Writer {
 public:
  explicit Writer(std::size_t limit) : limit_(limit) {}

  bool over() const { return out_.size() > limit_; }
  std::string& text() { return out_; }

  void root(const Value& v) {
    out_.append("GCF profile=generic\n");
    if (v.is_array()) {
      out_.append("## ");
      array_section(v.as_array(), 0, true);
    } else if (v.is_object()) {
      if (is_keyed_map(v.as_object())) {
        out_.append("## ");
        keyed_section(v.as_object(), 0);
      } else {
        body(v.as_object(), 0);
      }
    } else {
      out_.push_back('=');
      detail::append_scalar(v, out_);
      out_.push_back('\n');
    }
  }

 private:
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  void body(const Object& o, int level) {
    for (const auto& [key, v] : o) {
      if (over()) return;
      indent(level);
      if (v.is_array()) {
        const Array& a = v.as_array();
        if (!a.empty() && all_scalars(a)) {
          detail::append_key(key, out_);
          scalar_list(a);
        } else {
          out_.append("## ");
          detail::append_key(key, out_);
          out_.push_back(' ');
          array_section(a, level, true);
        }
      } else if (v.is_object()) {
        out_.append("## ");
        detail::append_key(key, out_);
        if (is_keyed_map(v.as_object())) {
          out_.push_back(' ');
          keyed_section(v.as_object(), level);
        } else {
          out_.push_back('\n');
          body(v.as_object(), level + 1);
        }
      } else {
        detail::append_key(key, out_);
        out_.push_back('=');
        detail::append_scalar(v, out_);
        out_.push_back('\n');
      }
    }
  }

  void scalar_list(const Array& a) {
    out_.push_back('[');
    append_count(a.size(), out_);
    out_.append("]: ");
    bool first = true;
    for (const Value& item : a) {
      if (!first) out_.push_back(',');
      first = false;
      detail::append_scalar(item, out_);
    }
    out_.push_back('\n');
  }

  // The header line has been begun with its prefix; finishes it and writes the items or rows at level.
  void array_section(const Array& a, int level, bool constants) {
    if (a.empty()) {
      out_.append("[0]\n");
    } else if (all_scalars(a)) {
      scalar_list(a);
    } else if (is_tabular(a)) {
      std::vector<TableRow> rows;
      rows.reserve(a.size());
      for (const Value& item : a) rows.push_back(TableRow{nullptr, &item.as_object()});
      table(rows, false, level, constants);
    } else {
      out_.push_back('[');
      append_count(a.size(), out_);
      out_.append("]\n");
      items(a, level);
    }
  }

  void keyed_section(const Object& o, int level) {
    std::vector<TableRow> rows;
    rows.reserve(o.size());
    for (const auto& member : o) rows.push_back(TableRow{&member.first, &member.second.as_object()});
    table(rows, true, level, false);
  }

  // An object after an item or attachment prefix: a keyed map, or "{}" and its members, at level.
  void object_section(const Object& o, int level) {
    if (is_keyed_map(o)) {
      keyed_section(o, level);
    } else {
      out_.append("{}\n");
      body(o, level);
    }
  }

  void items(const Array& a, int level) {
    std::size_t index = 0;
    for (const Value& item : a) {
      if (over()) return;
      indent(level);
      out_.push_back('@');
      append_count(index++, out_);
      out_.push_back(' ');
      if (item.is_array()) {
        array_section(item.as_array(), level + 1, false);
      } else if (item.is_object()) {
        object_section(item.as_object(), level + 1);
      } else {
        out_.push_back('=');
        detail::append_scalar(item, out_);
        out_.push_back('\n');
      }
    }
  }

  void table(const std::vector<TableRow>& rows, bool keyed, int level, bool constants) {
    // Columns: the union of the rows' keys in first-met order. Rows usually repeat one key order, so a key is
    // first compared with the column at its own position before the index is asked.
    std::vector<std::string_view> columns;
    std::unordered_map<std::string_view, std::size_t> column_index;
    for (const TableRow& row : rows) {
      std::size_t position = 0;
      for (const auto& member : *row.object) {
        const std::string_view key = member.first;
        if (!(position < columns.size() && columns[position] == key) && column_index.emplace(key, columns.size()).second) {
          columns.push_back(key);
        }
        ++position;
      }
    }
    const std::size_t width = columns.size();
    auto cell = [&](const TableRow& row, std::size_t c) { return member_at(*row.object, c, columns[c]); };

    std::vector<char> constant(width, 0);
    if (constants && rows.size() >= 2) {
      std::size_t constant_count = 0;
      for (std::size_t c = 0; c < width; ++c) {
        const Value* first = cell(rows.front(), c);
        if (first == nullptr || is_container(*first)) continue;
        bool same = true;
        for (std::size_t r = 1; r < rows.size() && same; ++r) {
          const Value* v = cell(rows[r], c);
          same = v != nullptr && !is_container(*v) && same_constant(*first, *v);
        }
        if (same) {
          constant[c] = 1;
          ++constant_count;
        }
      }
      if (width > 0 && constant_count == width) constant[width - 1] = 0;
    }

    std::vector<Schema> schemas(width);
    for (std::size_t c = 0; c < width; ++c) {
      if (!constant[c]) find_schema(rows, c, columns[c], schemas[c]);
    }

    // Header.
    out_.push_back('[');
    append_count(rows.size(), out_);
    out_.append(keyed ? ":]{" : "]{");
    if (keyed) {
      std::string key_column = "key";
      while (column_index.count(key_column) != 0) key_column.insert(0, 1, '_');
      detail::append_key(key_column, out_);
      if (width > 0) out_.push_back(',');
    }
    for (std::size_t c = 0; c < width; ++c) {
      if (c > 0) out_.push_back(',');
      detail::append_key(columns[c], out_);
      if (constant[c]) {
        out_.push_back('=');
        append_constant(*cell(rows.front(), c), out_);
      }
    }
    out_.append("}\n");

    // Rows and their attachments. A row after one with attachments must not begin with a bare ".", which
    // would name one more attachment of the row before: such a first cell is quoted.
    bool after_attachments = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (over()) return;
      const TableRow& row = rows[r];
      const bool quote_first = after_attachments;
      bool attached = false;
      for (std::size_t c = 0; c < width && !attached; ++c) {
        const Value* v = constant[c] ? nullptr : cell(row, c);
        attached = v != nullptr && is_container(*v);
      }
      indent(level);
      if (attached) {
        out_.push_back('@');
        append_count(r, out_);
        out_.push_back(' ');
      }
      after_attachments = attached;
      bool first = true;
      if (keyed) {
        if (quote_first && row.key->rfind('.', 0) == 0) {
          json::write_string(*row.key, out_);
        } else {
          detail::append_string(*row.key, out_);
        }
        first = false;
      }
      for (std::size_t c = 0; c < width; ++c) {
        if (constant[c]) continue;
        const bool quote = first && quote_first;
        if (!first) out_.push_back('|');
        first = false;
        const Value* v = cell(row, c);
        if (v == nullptr) {
          out_.push_back('~');
        } else if (quote && begins_with_dot(*v)) {
          json::write_string(v->as_string(), out_);
        } else if (!is_container(*v)) {
          detail::append_scalar(*v, out_);
        } else if (schemas[c].active && r == 0) {
          out_.append("^{");
          for (std::size_t k = 0; k < schemas[c].keys.size(); ++k) {
            if (k > 0) out_.push_back(',');
            detail::append_key(schemas[c].keys[k], out_);
          }
          out_.push_back('}');
        } else {
          out_.push_back('^');
        }
      }
      out_.push_back('\n');
      if (!attached) continue;
      for (std::size_t c = 0; c < width; ++c) {
        const Value* v = constant[c] ? nullptr : cell(row, c);
        if (v != nullptr && is_container(*v)) attachment(columns[c], *v, schemas[c], level);
      }
    }
  }

  static void find_schema(const std::vector<TableRow>& rows, std::size_t c, std::string_view column, Schema& schema) {
    const Value* first = member_at(*rows.front().object, c, column);
    if (first == nullptr) return;
    if (first->is_object()) {
      const Object& o = first->as_object();
      if (o.size() < 3 || !only_scalar_members(o)) return;
      for (const auto& member : o) schema.keys.push_back(member.first);
      for (const TableRow& row : rows) {
        const Value* v = member_at(*row.object, c, column);
        if (v == nullptr || v->is_null()) continue;
        if (!v->is_object() || v->as_object().size() != schema.keys.size()) return;
        const Object& other = v->as_object();
        for (std::size_t k = 0; k < schema.keys.size(); ++k) {
          if (other.at(k).first != schema.keys[k] || is_container(other.at(k).second)) return;
        }
      }
      schema.active = true;
    } else if (first->is_array()) {
      // An empty key list would give blank item lines, which a reader skips; such arrays keep the general form.
      if (first->as_array().empty() || !scalar_object_key_union(first->as_array(), schema.keys) ||
          schema.keys.empty()) {
        return;
      }
      std::vector<std::string_view> keys;
      for (const TableRow& row : rows) {
        const Value* v = member_at(*row.object, c, column);
        if (v == nullptr || v->is_null()) continue;
        if (!v->is_array() || v->as_array().empty() || !scalar_object_key_union(v->as_array(), keys) ||
            keys != schema.keys) {
          return;
        }
      }
      schema.active = true;
      schema.for_array = true;
    }
  }

  void attachment(std::string_view name, const Value& v, const Schema& schema, int level) {
    indent(level);
    if (schema.active && !schema.for_array) {
      // One line of cells in schema order. A bare first cell beginning with "." would read as a named
      // attachment, so it is written quoted.
      const Object& o = v.as_object();
      for (std::size_t k = 0; k < o.size(); ++k) {
        if (k > 0) out_.push_back('|');
        const Value& item = o.at(k).second;
        if (k == 0 && begins_with_dot(item)) {
          json::write_string(item.as_string(), out_);
        } else {
          detail::append_scalar(item, out_);
        }
      }
      out_.push_back('\n');
      return;
    }
    out_.push_back('.');
    detail::append_key(name, out_);
    out_.push_back(' ');
    if (schema.active) {
      const Array& a = v.as_array();
      out_.push_back('[');
      append_count(a.size(), out_);
      out_.append("]\n");
      for (const Value& item : a) {
        indent(level + 2);
        const Object& o = item.as_object();
        for (std::size_t k = 0; k < schema.keys.size(); ++k) {
          if (k > 0) out_.push_back('|');
          const Value* cell = member_at(o, k, schema.keys[k]);
          if (cell == nullptr) {
            out_.push_back('~');
          } else {
            detail::append_scalar(*cell, out_);
          }
        }
        out_.push_back('\n');
      }
    } else if (v.is_object()) {
      object_section(v.as_object(), level + 2);
    } else {
      array_section(v.as_array(), level + 2, false);
    }
  }

  std::size_t limit_;
  std::string out_;
};

}  // namespace

Result<std::optional<std::string>> write_bounded(const Value& value, std::size_t limit, std::size_t expected_size) {
  TESK_TRY(check_numbers(value));
  Writer writer(limit);
  // Room made once for the size the caller expects spares the text its regrowths, each of which briefly holds
  // the old text beside the new.
  if (expected_size > 0) writer.text().reserve(std::min(expected_size, limit));
  writer.root(value);
  if (writer.over()) return std::optional<std::string>();
  // The text is usually kept while it is read back; the slack of its last growth is returned first.
  std::string& text = writer.text();
  if (expected_size == 0 && text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
  return std::optional<std::string>(std::move(text));
}

Result<std::string> write(const Value& value) {
  auto text = write_bounded(value, std::numeric_limits<std::size_t>::max());
  if (!text.ok()) return text.failure();
  return std::move(**text);
}

}  // namespace tesk::gcf
