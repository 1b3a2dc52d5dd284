#pragma once
// The JSON value model of every plan, request and report: three number kinds that survive a round trip, and
// objects that keep insertion order (a repeated key keeps its first place and takes the last value).

#include <cstdint>
#include <initializer_list>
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

class Object {
 public:
  using Member = std::pair<std::string, Value>;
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
  Value& set(std::string key, Value value);
  // Like set, but the caller guarantees the key is new (used by builders of fixed-order reports).
  Value& append(std::string key, Value value);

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
