#include "lib/json.hpp"
#include "lib/json_text.hpp"

#include "lib/base64.hpp"
#include "lib/utf8.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace tesk::json {

namespace {

constexpr std::size_t kIndexThreshold = 12;

std::size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

const Value& null_value() {
  static const Value kNull;
  return kNull;
}

}  // namespace

class Base64Payload {
 public:
  Base64Payload(const std::uint8_t* bytes, std::size_t size)
      : owned_(bytes, bytes + size), data_(owned_.data()), size_(size) {}
  Base64Payload(std::shared_ptr<const void> keeper, const std::uint8_t* bytes, std::size_t size)
      : keeper_(std::move(keeper)), data_(bytes), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool same_bytes(const Base64Payload& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
  }
  std::size_t text_size() const { return base64::encoded_size(size_); }
  // The text if a reader has made it already, else null.
  const std::string* made_text() const { return made_.load(std::memory_order_acquire) ? &text_ : nullptr; }
  const std::string& text() const {
    std::call_once(once_, [this] {
      text_.resize(text_size());
      base64::encode(data_, size_, text_.data());
      made_.store(true, std::memory_order_release);
    });
    return text_;
  }

 private:
  // Either the bytes of its own or a keeper of someone else's; data_ points at them.
  const std::vector<std::uint8_t> owned_;
  const std::shared_ptr<const void> keeper_;
  const std::uint8_t* const data_;
  const std::size_t size_;
  mutable std::once_flag once_;
  mutable std::string text_;
  mutable std::atomic<bool> made_{false};
};

struct ValueAccess {
  static const Base64Payload* payload(const Value& value) {
    const auto* held = std::get_if<Value::kBase64Index>(&value.data_);
    return held != nullptr ? held->get() : nullptr;
  }
};

Value Value::base64(const std::uint8_t* bytes, std::size_t size) {
  Value value;
  value.data_.emplace<kBase64Index>(std::make_shared<const Base64Payload>(bytes, size));
  return value;
}

Value Value::base64(std::shared_ptr<const void> keeper, const std::uint8_t* bytes, std::size_t size) {
  if (!keeper) return base64(bytes, size);
  Value value;
  value.data_.emplace<kBase64Index>(std::make_shared<const Base64Payload>(std::move(keeper), bytes, size));
  return value;
}

const std::string& Value::base64_text() const { return std::get<kBase64Index>(data_)->text(); }

void Key::assign_heap(std::string_view text) {
  char* heap = new char[text.size() + 1];
  std::memcpy(heap, text.data(), text.size());
  heap[text.size()] = '\0';
  std::memcpy(bytes_, &heap, sizeof heap);
  std::uint64_t size = text.size();
  for (std::size_t i = 0; i < 7; ++i) bytes_[8 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  bytes_[kInline] = static_cast<char>(kHeap);
}

void Key::release() noexcept {
  if (on_heap()) delete[] heap_data();
}

Key& Key::operator=(const Key& other) {
  if (this != &other) {
    Key copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_inline_size(0);
  }
  return *this;
}

std::ostream& operator<<(std::ostream& out, const Key& key) { return out << key.view(); }

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& m : members) set(m.first, m.second);
}

Object::Object(const Object& other) : members_(other.members_) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    table_.reset();
  }
  return *this;
}

void Object::rebuild_index() const {
  table_.reset();
  if (members_.size() <= kIndexThreshold) return;
  std::size_t capacity = 32;
  while (capacity < members_.size() * 2) capacity *= 2;
  table_ = std::make_unique<std::vector<std::uint32_t>>(capacity, 0);
  for (std::size_t i = 0; i < members_.size(); ++i) index_insert(i);
}

void Object::index_insert(std::size_t position) const {
  std::vector<std::uint32_t>& table = *table_;
  const std::size_t mask = table.size() - 1;
  std::size_t slot = hash_key(members_[position].first) & mask;
  while (table[slot] != 0) slot = (slot + 1) & mask;
  table[slot] = static_cast<std::uint32_t>(position + 1);
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
  if (!table_) {
    if (members_.size() > kIndexThreshold) {
      rebuild_index();
    } else {
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
      }
      return -1;
    }
  }
  const std::vector<std::uint32_t>& table = *table_;
  const std::size_t mask = table.size() - 1;
  std::size_t slot = hash_key(key) & mask;
  while (table[slot] != 0) {
    const std::size_t position = table[slot] - 1;
    if (members_[position].first == key) return static_cast<std::ptrdiff_t>(position);
    slot = (slot + 1) & mask;
  }
  return -1;
}

Value& Object::set(Key key, Value value) {
  const std::ptrdiff_t found = index_of(key);
  if (found >= 0) {
    members_[static_cast<std::size_t>(found)].second = std::move(value);
    return members_[static_cast<std::size_t>(found)].second;
  }
  return append(std::move(key), std::move(value));
}

void Object::shrink_to_fit() {
  if (members_.capacity() != members_.size()) members_.shrink_to_fit();
}

void Object::index_appended() {
  if (members_.size() * 2 > table_->size()) {
    rebuild_index();
  } else {
    index_insert(members_.size() - 1);
  }
}

const Value* Object::find(std::string_view key) const {
  const std::ptrdiff_t found = index_of(key);
  return found < 0 ? nullptr : &members_[static_cast<std::size_t>(found)].second;
}

Value* Object::find(std::string_view key) {
  const std::ptrdiff_t found = index_of(key);
  return found < 0 ? nullptr : &members_[static_cast<std::size_t>(found)].second;
}

const Value& Object::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : null_value();
}

bool Object::erase(std::string_view key) {
  const std::ptrdiff_t found = index_of(key);
  if (found < 0) return false;
  members_.erase(members_.begin() + found);
  rebuild_index();
  return true;
}

bool Object::erase_swap_last(std::string_view key) {
  const std::ptrdiff_t found = index_of(key);
  if (found < 0) return false;
  const auto position = static_cast<std::size_t>(found);
  if (position + 1 != members_.size()) members_[position] = std::move(members_.back());
  members_.pop_back();
  rebuild_index();
  return true;
}

bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key);
    if (!other || !(value == *other)) return false;
  }
  return true;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::UInt: return a.as_uint() == b.as_uint();
    case Kind::NegInt: return a.as_negint() == b.as_negint();
    case Kind::Float: return a.as_float() == b.as_float();
    case Kind::String: {
      const Base64Payload* pa = ValueAccess::payload(a);
      const Base64Payload* pb = ValueAccess::payload(b);
      if (pa != nullptr && pb != nullptr) return pa == pb || pa->same_bytes(*pb);
      return a.as_string() == b.as_string();
    }
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Writer

namespace {

// Whether none of the eight bytes of a word needs an escape: none below 0x20, no quotation mark, no reverse solidus.
bool plain_bits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
  const std::uint64_t special =
      ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
  return (special & kHigh) == 0;
}

bool plain_word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return plain_bits(word);
}

bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether none of the bytes of a text shorter than a word needs an escape, in one test of a word: four to seven
// bytes as their first four and last four (which overlap), fewer as their first, middle and last byte among spaces.
// Most keys and values of a report are that short.
bool plain_short(const char* text, std::size_t size) {
  if (size >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + size - 4, 4);
    return plain_bits(head | (std::uint64_t{tail} << 32));
  }
  if (size == 0) return true;
  const auto byte = [text](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(text[at])}; };
  return plain_bits(byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16) | 0x2020202020000000ULL);
}

// Copies a text shorter than a word the same way, in overlapping pieces.
void copy_short(char* out, const char* text, std::size_t size) {
  if (size >= 4) {
    std::memcpy(out, text, 4);
    std::memcpy(out + size - 4, text + size - 4, 4);
  } else if (size != 0) {
    out[0] = text[0];
    out[size / 2] = text[size / 2];
    out[size - 1] = text[size - 1];
  }
}

// How many leading bytes of a text need no escape, looked at a word at a time: all of them (the text's size) when
// none does, the last word of a text of a word or more being its last eight bytes; else at least the whole words
// before the first that has such a byte.
std::size_t plain_prefix(const char* text, std::size_t size) {
  if (size < 8) return plain_short(text, size) ? size : 0;
  std::size_t i = 0;
  while (i + 8 <= size && plain_word(text + i)) i += 8;
  if (i != size && size - i < 8 && plain_word(text + size - 8)) return size;
  return i;
}

// The escape of a byte that needs one, at out (six bytes of room); returns its end.
char* put_escape(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char letter = 0;
  switch (c) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      std::memcpy(out, escape, 6);
      return out + 6;
    }
  }
  out[0] = '\\';
  out[1] = letter;
  return out + 2;
}

// The escaping of a string literal, for any output with push_back and append (a std::string, or the writer's
// buffered sink).
template <class Out>
void put_string(std::string_view text, Out& out) {
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i + 8 <= n && plain_word(text.data() + i)) i += 8;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain_byte(c)) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    char escape[6];
    out.append(escape, static_cast<std::size_t>(put_escape(c, escape) - escape));
    ++i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Collects the text in a buffer on the stack and appends it to the output a buffer at a time: the output's own
// capacity checks and calls are paid per buffer instead of per character. The owner flushes it at the end.
class Sink {
 public:
  static constexpr std::size_t kSize = 16384;

  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void push_back(char c) {
    if (at_ == end()) flush();
    *at_++ = c;
  }
  void append(const char* text, std::size_t size) {
    if (size > room()) {
      flush();
      if (size > kSize) {
        out_.append(text, size);
        return;
      }
    }
    std::memcpy(at_, text, size);
    at_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  static constexpr bool stopped() { return false; }
  // Room for size characters (at most kSize) at the returned place; advance() then counts those written.
  char* space(std::size_t size) {
    if (size > room()) flush();
    return at_;
  }
  void advance(std::size_t size) { at_ += size; }
  void flush() {
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
  }

 private:
  char* end() { return buffer_ + kSize; }
  std::size_t room() const { return static_cast<std::size_t>(buffer_ + kSize - at_); }

  std::string& out_;
  char buffer_[kSize];
  char* at_ = buffer_;
};

// Writes into a buffer already of the text's exact size, so it needs no checks of its own.
class Cursor {
 public:
  static constexpr std::size_t kSize = std::numeric_limits<std::size_t>::max();

  explicit Cursor(char* at) : at_(at) {}

  void push_back(char c) { *at_++ = c; }
  void append(const char* text, std::size_t size) {
    std::memcpy(at_, text, size);
    at_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  char* space(std::size_t) { return at_; }
  void advance(std::size_t size) { at_ += size; }
  static constexpr bool stopped() { return false; }
  char* at() const { return at_; }

 private:
  char* at_;
};

// Writes a text that fits a buffer on the stack, all but its Base64 strings, whose places it notes: a text of the
// usual size is written once, without being measured first, and its pictures are then encoded straight into the
// text's own memory. A text that outgrows the buffer, or has more Base64 strings than it notes, stops the writing
// (what was written is dropped, and the rest goes over the buffer's start until the writer sees the stop).
class Gather {
 public:
  static constexpr std::size_t kSize = 16384;
  static constexpr std::size_t kMaxHoles = 8;
  struct Hole {
    std::size_t at;
    const Base64Payload* payload;
  };

  Gather() = default;
  Gather(const Gather&) = delete;
  Gather& operator=(const Gather&) = delete;

  void push_back(char c) {
    if (at_ == buffer_ + kSize) stop();
    *at_++ = c;
  }
  void append(const char* text, std::size_t size) {
    if (size > room()) {
      stop();
      if (size > kSize) return;
    }
    std::memcpy(at_, text, size);
    at_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  char* space(std::size_t size) {
    if (size > room()) stop();
    return at_;
  }
  void advance(std::size_t size) { at_ += size; }
  bool stopped() const { return stopped_; }

  void note(const Base64Payload& payload) {
    if (holes_size_ == kMaxHoles) {
      stop();
      return;
    }
    holes_[holes_size_++] = Hole{size(), &payload};
  }
  const char* data() const { return buffer_; }
  std::size_t size() const { return static_cast<std::size_t>(at_ - buffer_); }
  const Hole* holes_begin() const { return holes_.data(); }
  const Hole* holes_end() const { return holes_.data() + holes_size_; }

 private:
  std::size_t room() const { return static_cast<std::size_t>(buffer_ + kSize - at_); }
  void stop() {
    stopped_ = true;
    at_ = buffer_;
  }

  char buffer_[kSize];
  char* at_ = buffer_;
  std::array<Hole, kMaxHoles> holes_{};
  std::size_t holes_size_ = 0;
  bool stopped_ = false;
};

// A string that fits the buffer even if every byte needs the longest escape is written in place; a longer one goes
// through the sink's appends.
template <class Out>
void put_string_in_place(std::string_view text, Out& out) {
  const std::size_t n = text.size();
  if (n > (Out::kSize - 2) / 6) {
    put_string<Out>(text, out);
    return;
  }
  char* const start = out.space(n * 6 + 2);
  *start = '"';
  char* const body = start + 1;
  std::size_t i = 0;
  if (n < 8) {
    if (plain_short(text.data(), n)) {
      copy_short(body, text.data(), n);
      i = n;
    }
  } else {
    for (; i + 8 <= n && plain_word(text.data() + i); i += 8) std::memcpy(body + i, text.data() + i, 8);
    if (i != n && n - i < 8 && plain_word(text.data() + n - 8)) {
      std::memcpy(body + n - 8, text.data() + n - 8, 8);
      i = n;
    }
  }
  // Up to here each byte was copied as it is; the rest, from the first word with a byte to escape, byte by byte.
  char* o = body + i;
  while (i < n) {
    for (; i + 8 <= n && plain_word(text.data() + i); i += 8, o += 8) std::memcpy(o, text.data() + i, 8);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i++]);
    if (plain_byte(c)) {
      *o++ = static_cast<char>(c);
    } else {
      o = put_escape(c, o);
    }
  }
  *o++ = '"';
  out.advance(static_cast<std::size_t>(o - start));
}

}  // namespace

void write_string(std::string_view text, std::string& out) { put_string(text, out); }

namespace {

template <class Unsigned, class Out>
void append_integer(Unsigned value, bool negative, Out& out) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// The float's text at out (32 bytes of room); returns its length, or 0 for a non-finite float.
std::size_t format_float(double d, char* out) {
  if (!std::isfinite(d)) return 0;
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  if (ec != std::errc()) return 0;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  char* o = out;
  const auto put = [&o](std::string_view part) {
    std::memcpy(o, part.data(), part.size());
    o += part.size();
  };
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    put(text);
    // A float must read back as a float, so a whole number keeps a fraction.
    if (text.find_first_of(".n") == std::string_view::npos) put(".0");
    return static_cast<std::size_t>(o - out);
  }
  // The exponent without "+" or leading zeros: "1e5", "1.5e-7".
  put(text.substr(0, e + 1));
  std::size_t digits = e + 1;
  if (text[digits] == '-') *o++ = text[digits++];
  else if (text[digits] == '+') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  put(text.substr(digits));
  return static_cast<std::size_t>(o - out);
}

template <class Out>
bool append_float(double d, Out& out) {
  char buffer[32];
  const std::size_t size = format_float(d, buffer);
  if (size == 0) return false;
  out.append(buffer, size);
  return true;
}

std::size_t digit_count(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The size of a string's literal: its bytes, their escapes and the quotation marks.
std::size_t string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  std::size_t i = plain_prefix(text.data(), text.size());
  while (i < text.size()) {
    while (i + 8 <= text.size() && plain_word(text.data() + i)) i += 8;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i++]);
    if (plain_byte(c)) continue;
    char escape[6];
    size += static_cast<std::size_t>(put_escape(c, escape) - escape) - 1;
  }
  return size;
}

// The exact size of the text, so the writer sizes its output once.
std::size_t text_size(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return value.as_bool() ? 4 : 5;
    case Kind::UInt: return digit_count(value.as_uint());
    case Kind::NegInt:
      return 1 + digit_count(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value.as_negint()));
    case Kind::Float: {
      char buffer[32];
      return format_float(value.as_float(), buffer);
    }
    case Kind::String: {
      const Base64Payload* payload = ValueAccess::payload(value);
      return payload != nullptr ? 2 + payload->text_size() : string_size(value.as_string());
    }
    case Kind::Array: {
      const Array& items = value.as_array();
      std::size_t size = items.empty() ? 2 : 1 + items.size();
      for (const Value& item : items) size += text_size(item);
      return size;
    }
    case Kind::Object: {
      const Object& members = value.as_object();
      std::size_t size = members.empty() ? 2 : 1 + members.size();
      for (const auto& [key, item] : members) size += string_size(key) + 1 + text_size(item);
      return size;
    }
  }
  return 0;
}

// Base64 text can never need escaping: the bytes are encoded straight into the writer's buffer, a slice at a
// time, unless a reader has already made the text.
template <class Out>
void append_base64(const Base64Payload& payload, Out& out) {
  out.push_back('"');
  if (const std::string* text = payload.made_text()) {
    out.append(*text);
  } else {
    // A whole number of three-byte groups per slice, so the slices' texts join without padding between them.
    // (A buffer of the exact size takes the whole text in one slice.)
    constexpr std::size_t kSlice = Out::kSize / 4 * 3;
    const std::uint8_t* bytes = payload.data();
    for (std::size_t at = 0; at < payload.size(); at += kSlice) {
      const std::size_t size = std::min(kSlice, payload.size() - at);
      const std::size_t text_size = base64::encoded_size(size);
      base64::encode(bytes + at, size, out.space(text_size));
      out.advance(text_size);
    }
  }
  out.push_back('"');
}

void append_base64(const Base64Payload& payload, Gather& out) { out.note(payload); }

template <class Out>
bool write_value(const Value& value, Out& out) {
  switch (value.kind()) {
    case Kind::Null: out.append("null", 4); return true;
    case Kind::Bool:
      if (value.as_bool()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      return true;
    case Kind::UInt: append_integer(value.as_uint(), false, out); return true;
    case Kind::NegInt:
      append_integer(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value.as_negint()), true, out);
      return true;
    case Kind::Float: return append_float(value.as_float(), out);
    case Kind::String:
      if (const Base64Payload* payload = ValueAccess::payload(value)) {
        append_base64(*payload, out);
      } else {
        put_string_in_place(value.as_string(), out);
      }
      return true;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(item, out) || out.stopped()) return false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        put_string_in_place(key, out);
        out.push_back(':');
        if (!write_value(item, out) || out.stopped()) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

Status write_to(const Value& value, std::string& out) {
  // One byte more than the text: most callers end it with a line feed, which must not regrow a large text.
  out.reserve(out.size() + text_size(value) + 1);
  Sink sink(out);
  const bool written = write_value(value, sink);
  sink.flush();
  if (!written) return fail("float must be finite");
  return {};
}

namespace {

// The gathered text with its Base64 strings encoded into their places.
Text gathered_text(const Gather& gather) {
  std::size_t size = gather.size();
  for (const Gather::Hole* hole = gather.holes_begin(); hole != gather.holes_end(); ++hole) {
    size += 2 + hole->payload->text_size();
  }
  Text text(size);
  Cursor cursor(text.data());
  std::size_t from = 0;
  for (const Gather::Hole* hole = gather.holes_begin(); hole != gather.holes_end(); ++hole) {
    cursor.append(gather.data() + from, hole->at - from);
    append_base64(*hole->payload, cursor);
    from = hole->at;
  }
  cursor.append(gather.data() + from, gather.size() - from);
  if (cursor.at() != text.data() + size) throw std::logic_error("JSON text size mismatch");
  return text;
}

}  // namespace

Result<Text> write_text(const Value& value) {
  {
    Gather gather;
    const bool written = write_value(value, gather);
    if (!gather.stopped()) {
      if (!written) return fail("float must be finite");
      return gathered_text(gather);
    }
  }
  // Too long for the buffer: measured first, then written once into memory of its size.
  const std::size_t size = text_size(value);
  Text text(size);
  Cursor cursor(text.data());
  if (!write_value(value, cursor)) return fail("float must be finite");
  if (cursor.at() != text.data() + size) throw std::logic_error("JSON text size mismatch");
  return text;
}

Result<std::string> write(const Value& value) {
  std::string out;
  TESK_TRY(write_to(value, out));
  return out;
}

std::string to_text(const Value& value) {
  auto text = write(value);
  if (!text.ok()) throw std::logic_error(text.error());
  return std::move(text).value();
}

// ---------------------------------------------------------------------------------------------------------------
// Reader

namespace {

constexpr int kMaxDepth = 128;

// " at line L column C" for a position (bytes consumed) of text: lines count from 1, the column is the number of
// bytes consumed on its line.
std::string position_text(std::string_view text, std::size_t position) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(position - line_start);
}

struct ReadError {
  const char* message;
  std::size_t position;  // bytes consumed when the error was found
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool parse_document(Value& out) {
    skip_ws();
    if (!parse_value(out, 0)) return false;
    skip_ws();
    if (pos_ != text_.size()) return error_at("trailing characters", pos_ + 1);
    return true;
  }

  std::string failure_message() const { return error_.message + position_text(text_, error_.position); }

 private:
  bool error_at(const char* message, std::size_t position) {
    error_ = ReadError{message, std::min(position, text_.size())};
    return false;
  }
  bool eof_error(const char* message) { return error_at(message, text_.size()); }

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool parse_value(Value& out, int depth) {
    if (pos_ >= text_.size()) return eof_error("EOF while parsing a value");
    const char c = text_[pos_];
    switch (c) {
      case 'n': return parse_literal("null", Value(), out);
      case 't': return parse_literal("true", Value(true), out);
      case 'f': return parse_literal("false", Value(false), out);
      case '"': {
        std::string s;
        ++pos_;
        if (!parse_string_body(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return error_at("expected value", pos_ + 1);
    }
  }

  bool parse_literal(std::string_view word, Value value, Value& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) return eof_error("EOF while parsing a value");
      if (text_[pos_ + i] != word[i]) return error_at("expected ident", pos_ + i + 1);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool parse_array(Value& out, int depth) {
    if (depth >= kMaxDepth) return error_at("recursion limit exceeded", pos_ + 1);
    ++pos_;
    Array items;
    skip_ws();
    if (pos_ >= text_.size()) return eof_error("EOF while parsing a list");
    if (text_[pos_] == ']') {
      ++pos_;
      out = Value(std::move(items));
      return true;
    }
    while (true) {
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
      skip_ws();
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a list");
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        break;
      }
      if (c != ',') return error_at("expected `,` or `]`", pos_ + 1);
      ++pos_;
      skip_ws();
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a value");
      if (text_[pos_] == ']') return error_at("trailing comma", pos_ + 1);
    }
    // A decoded text is kept whole, so the slack of growing is given back once each container is complete.
    if (items.capacity() != items.size()) items.shrink_to_fit();
    out = Value(std::move(items));
    return true;
  }

  bool parse_object(Value& out, int depth) {
    if (depth >= kMaxDepth) return error_at("recursion limit exceeded", pos_ + 1);
    ++pos_;
    Object object;
    skip_ws();
    if (pos_ >= text_.size()) return eof_error("EOF while parsing an object");
    if (text_[pos_] == '}') {
      ++pos_;
      out = Value(std::move(object));
      return true;
    }
    // One buffer for every key of the object: the member keeps only the key's bytes.
    std::string key;
    while (true) {
      if (pos_ >= text_.size()) return eof_error("EOF while parsing an object");
      if (text_[pos_] != '"') return error_at("key must be a string", pos_ + 1);
      ++pos_;
      key.clear();
      if (!parse_string_body(key)) return false;
      skip_ws();
      if (pos_ >= text_.size()) return eof_error("EOF while parsing an object");
      if (text_[pos_] != ':') return error_at("expected `:`", pos_ + 1);
      ++pos_;
      skip_ws();
      Value item;
      if (!parse_value(item, depth)) return false;
      object.set(key, std::move(item));
      skip_ws();
      if (pos_ >= text_.size()) return eof_error("EOF while parsing an object");
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        break;
      }
      if (c != ',') return error_at("expected `,` or `}`", pos_ + 1);
      ++pos_;
      skip_ws();
      if (pos_ >= text_.size()) return eof_error("EOF while parsing an object");
      if (text_[pos_] == '}') return error_at("trailing comma", pos_ + 1);
    }
    object.shrink_to_fit();
    out = Value(std::move(object));
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u".
  bool read_hex4(unsigned& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a string");
      const int d = hex_digit(text_[pos_]);
      if (d < 0) return error_at("unexpected end of hex escape", pos_ + 1);
      unit = unit * 16 + static_cast<unsigned>(d);
      ++pos_;
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    if (pos_ >= text_.size()) return eof_error("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': {
        unsigned unit = 0;
        if (!read_hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return error_at("invalid unicode code point", pos_);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() && pos_ < text_.size() && text_[pos_] == '\\') {
            return eof_error("EOF while parsing a string");
          }
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= text_.size()) return eof_error("EOF while parsing a string");
            return error_at("lone leading surrogate in hex escape", pos_);
          }
          pos_ += 2;
          unsigned low = 0;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_);
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(static_cast<char32_t>(unit), out);
        return true;
      }
      default: return error_at("invalid escape", pos_);
    }
  }

  // After the opening quotation mark.
  bool parse_string_body(std::string& out) {
    while (true) {
      const std::size_t start = pos_;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.data() + start, pos_ - start);
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!parse_escape(out)) return false;
        continue;
      }
      return error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size()) return eof_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return error_at("invalid number", pos_ + 1);
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && is_digit(text_[pos_])) return error_at("invalid number", pos_ + 1);
    } else {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a value");
      if (!is_digit(text_[pos_])) return error_at("invalid number", pos_ + 1);
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size()) return eof_error("EOF while parsing a value");
      if (!is_digit(text_[pos_])) return error_at("invalid number", pos_ + 1);
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (!is_float) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (std::size_t i = int_start; i < int_end; ++i) {
        const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      if (!overflow) {
        if (!negative) {
          out = Value(magnitude);
          return true;
        }
        // "-0" and integers below the signed 64-bit range read as floats.
        if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          out = Value(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    return parse_float(start, out);
  }

  bool parse_float(std::size_t start, Value& out) {
    double d = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small underflows towards zero; too large is refused.
      const std::string copy(first, last);
      const double approx = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(approx)) return error_at("number out of range", pos_);
      d = approx;
    } else if (ec != std::errc() || ptr != last) {
      return error_at("invalid number", pos_);
    }
    if (std::isinf(d)) return error_at("number out of range", pos_);
    out = Value(d);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  ReadError error_{"", 0};
};

const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::UInt:
    case Kind::NegInt: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace

Result<Value> read(std::string_view text, Expect expect) {
  Reader reader(text);
  Value value;
  if (!reader.parse_document(value)) return fail(reader.failure_message());
  if (expect == Expect::Object && !value.is_object()) {
    std::string message = "invalid type: ";
    message.append(kind_name(value));
    if (value.is_bool()) message.append(value.as_bool() ? " `true`" : " `false`");
    message.append(", expected a map");
    // The position is that of the end of the value, after any leading whitespace.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r')) {
      --end;
    }
    message.append(position_text(text, end));
    return fail(std::move(message));
  }
  return value;
}

}  // namespace tesk::json
