#pragma once
// The JSON value model of every plan, request and report: three number kinds that survive a round trip, and
// objects that keep insertion order (a repeated key keeps its first place and takes the last value).

#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/result.hpp"

namespace tesk::json {

class Value;
using Array = std::vector<Value>;

enum class Kind { Null, Bool, UInt, NegInt, Float, String, Array, Object };

// An object member's key: its bytes in 16 bytes when they fit (15 or fewer), else on the heap. Keys are many and
// short, so a member is half the size a std::string key would make it. Reads as a string_view (and converts to a
// std::string where one is needed); the bytes are always followed by a NUL, so c_str() holds.
class Key {
 public:
  Key() noexcept { set_inline_size(0); }
  Key(const char* text) : Key(std::string_view(text)) {}
  Key(const std::string& text) : Key(std::string_view(text)) {}
  // Inline, so a short literal key is copied without a call.
  Key(std::string_view text) {
    if (text.size() <= kInline) {
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      set_inline_size(text.size());
    } else {
      assign_heap(text);
    }
  }
  Key(const Key& other) : Key(other.view()) {}
  Key(Key&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_inline_size(0);
  }
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept;
  ~Key() { release(); }

  const char* data() const noexcept { return on_heap() ? heap_data() : bytes_; }
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return on_heap() ? heap_size() : kInline - static_cast<unsigned char>(bytes_[kInline]); }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }

  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  std::size_t find(std::string_view what, std::size_t pos = 0) const noexcept { return view().find(what, pos); }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::size_t rfind(std::string_view what, std::size_t pos = std::string_view::npos) const noexcept {
    return view().rfind(what, pos);
  }
  std::size_t rfind(char c, std::size_t pos = std::string_view::npos) const noexcept { return view().rfind(c, pos); }
  int compare(std::string_view other) const noexcept { return view().compare(other); }

  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(const Key& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(std::string_view a, const Key& b) { return std::string(a).append(b.view()); }

 private:
  // bytes_[15]: for an inline key, 15 minus its size (so a 15-byte key's NUL is that byte); kHeap for a heap key,
  // whose pointer is in bytes 0-7 and size in bytes 8-14.
  static constexpr std::size_t kInline = 15;
  static constexpr unsigned char kHeap = 0xFF;

  bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[kInline]) == kHeap; }
  void set_inline_size(std::size_t size) noexcept {
    bytes_[size] = '\0';
    bytes_[kInline] = static_cast<char>(kInline - size);
  }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t heap_size() const noexcept {
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 7; ++i) size |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[8 + i])) << (8 * i);
    return static_cast<std::size_t>(size);
  }
  // A key longer than the inline room.
  void assign_heap(std::string_view text);
  void release() noexcept;

  char bytes_[16];
};

std::ostream& operator<<(std::ostream& out, const Key& key);

class Object {
 public:
  using Member = std::pair<Key, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);
  Object(const Object& other);
  Object(Object&& other) noexcept = default;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept = default;

  std::size_t size() const;
  bool empty() const;

  // Inserts at the end, or replaces the value in place when the key is already there.
  Value& set(Key key, Value value);
  // Like set, but the caller guarantees the key is new (used by builders of fixed-order reports).
  Value& append(Key key, Value value);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value of a key, or a null value when absent.
  const Value& get(std::string_view key) const;

  // Removes a key keeping the order of the others. Returns whether the key was there.
  bool erase(std::string_view key);
  // Removes a key by moving the last member into its place (the order of the rest changes accordingly).
  bool erase_swap_last(std::string_view key);

  const Member& at(std::size_t index) const;
  Member& at(std::size_t index);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  void reserve(std::size_t n);
  // Gives back the room that growing by appends left unused.
  void shrink_to_fit();

 private:
  std::ptrdiff_t index_of(std::string_view key) const;
  // Enters the last member into the table of a large object.
  void index_appended();
  void index_insert(std::size_t position) const;
  void rebuild_index() const;

  std::vector<Member> members_;
  // Open-addressing table of member positions + 1 (0 = empty slot), kept only for larger objects, so small
  // objects stay cheap (one pointer) and a report with many keys stays linear to build.
  mutable std::unique_ptr<std::vector<std::uint32_t>> table_;
};

// The bytes behind a Base64 string value. Shared between copies of the value and never changed; the text is made
// once, by the first reader that asks for it.
class Base64Payload;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>,
                                      int> = 0>
  Value(I u) : data_(static_cast<std::uint64_t>(u)) {}
  template <class I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  Value(I i) {
    if (i >= 0) {
      data_ = static_cast<std::uint64_t>(i);
    } else {
      data_ = static_cast<std::int64_t>(i);
    }
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  // A string holding the Base64 text (standard alphabet, "=" padding) of the bytes. The writer encodes the bytes
  // straight into its output without an escaping scan; as_string() makes the text on first use.
  static Value base64(const std::uint8_t* bytes, std::size_t size);
  // The same, without a copy: the bytes belong to what keeper keeps alive, which the value shares. A null keeper
  // copies the bytes as above.
  static Value base64(std::shared_ptr<const void> keeper, const std::uint8_t* bytes, std::size_t size);

  Kind kind() const {
    const std::size_t index = data_.index();
    return index == kBase64Index ? Kind::String : static_cast<Kind>(index);
  }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_negint() const { return kind() == Kind::NegInt; }
  bool is_integer() const { return is_uint() || is_negint(); }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  // A negative integer's value.
  std::int64_t as_negint() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const {
    if (data_.index() == kBase64Index) return base64_text();
    return std::get<std::string>(data_);
  }
  // A Base64 value becomes a plain string here, so a caller's change never reaches the shared bytes.
  std::string& as_string() {
    if (data_.index() == kBase64Index) data_ = std::string(base64_text());
    return std::get<std::string>(data_);
  }

  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Typed equality: same kind and equal contents; 1 and 1.0 differ; object key order is ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend struct ValueAccess;
  static constexpr std::size_t kBase64Index = 8;
  const std::string& base64_text() const;

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object,
               std::shared_ptr<const Base64Payload>>
      data_;
};

bool operator==(const Object& a, const Object& b);

// Defined here, where Value is complete.
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline const Object::Member& Object::at(std::size_t index) const { return members_[index]; }
inline Object::Member& Object::at(std::size_t index) { return members_[index]; }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
// Inline, so a builder's member is moved into place without going through a call by value.
inline Value& Object::append(Key key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
  if (table_) index_appended();
  return members_.back().second;
}

// Compact JSON: no spaces, raw UTF-8, escapes only where JSON requires them, floats in the shortest form that
// reads back as the same float (and as a float: "1.0", never "1"). Fails only on a non-finite float.
Result<std::string> write(const Value& value);
Status write_to(const Value& value, std::string& out);
// For reports the library builds itself, where a non-finite float cannot occur; throws if it does.
std::string to_text(const Value& value);

// Appends a string as a quoted JSON string literal.
void write_string(std::string_view text, std::string& out);

enum class Expect { Any, Object };

// The JSON reader. The text must already be valid UTF-8. Failures are the reader's message followed by
// " at line L column C" (line 1-based; column = bytes consumed on that line).
Result<Value> read(std::string_view text, Expect expect = Expect::Any);

}  // namespace tesk::json
