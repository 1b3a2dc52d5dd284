#pragma once
// A JSON text in memory of its exact size: no zero fill before the writer overwrites it, and the Base64 pictures of
// a report encoded straight into it, never copied afterwards.

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace tesk::json {

class Text {
 public:
  Text() = default;
  // Room for size characters, not initialised.
  explicit Text(std::size_t size) : data_(size == 0 ? nullptr : new char[size]), size_(size) {}

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

// The same text as write(), in a Text.
Result<Text> write_text(const Value& value);

}  // namespace tesk::json
