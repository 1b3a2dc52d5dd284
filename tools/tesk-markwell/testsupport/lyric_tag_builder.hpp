#pragma once
// Frame-by-frame assembly of v2.3/v2.4 tag fixtures on top of the independent ID3 byte builder.

#include <array>
#include <cstdint>
#include <string_view>

#include "id3_fixture.hpp"
#include "support.hpp"

namespace tesk::test {

using id3fx::be32;
using id3fx::concat;

class TagBuilder {
 public:
  explicit TagBuilder(int version) : version_(static_cast<std::uint8_t>(version)) {}

  TagBuilder& frame(std::string_view id, const Bytes& body, std::array<std::uint8_t, 2> flags = {0, 0}) {
    const Bytes f = version_ == 4 ? id3fx::v24_frame(id, body, flags[0], flags[1])
                                  : id3fx::v23_frame(id, body, flags[0], flags[1]);
    frames_.insert(frames_.end(), f.begin(), f.end());
    return *this;
  }

  // The tag with the given number of zero padding bytes after the frames.
  Bytes build(std::size_t padding = 0) const {
    Bytes body = frames_;
    body.insert(body.end(), padding, 0);
    return id3fx::tag(version_, 0, body);
  }

 private:
  std::uint8_t version_;
  Bytes frames_;
};

}  // namespace tesk::test
