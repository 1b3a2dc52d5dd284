#pragma once
// Running the reader and the editor's inspection over in-memory bytes.

#include <string>
#include <vector>

#include "dff/dff.hpp"
#include "dff_fixture.hpp"
#include "fake_stream.hpp"

namespace tesk::dff::testing {

using test::Bytes;
using test::FakeStream;

inline Result<DffFile> parse_bytes(const Bytes& bytes) {
  FakeStream fake(bytes);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  return dff_parse(stream);
}

// The inspection report; also checks that the inspection neither wrote nor resized the stream.
inline Result<json::Object> inspect_bytes(const Bytes& bytes, bool* wrote = nullptr) {
  FakeStream fake(bytes);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  auto report = dff_container_edit(stream, nullptr);
  if (wrote != nullptr) {
    *wrote = fake.data() != bytes;
    for (const auto& call : fake.calls()) *wrote = *wrote || call.op == 1 || call.op == 4;
  }
  return report;
}

inline std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object) out.push_back(key);
  return out;
}

}  // namespace tesk::dff::testing
