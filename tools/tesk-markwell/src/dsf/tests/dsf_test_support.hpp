#pragma once
// Running the reader and the editor over in-memory bytes, with every stream call recorded.

#include <string>
#include <vector>

#include "dsf/dsf.hpp"
#include "dsf_fixture.hpp"
#include "fake_stream.hpp"
#include "id3_fixture.hpp"
#include "lib/json.hpp"

namespace tesk::dsf::testing {

using test::Bytes;
using test::FakeStream;
using test::dsffx::DsfShape;

inline Result<DsfLayout> parse_bytes(const Bytes& bytes) {
  FakeStream fake(bytes);
  stream::CallerStream stream(FakeStream::callback, fake.context(), false);
  return parse_dsf(stream);
}

struct EditRun {
  Result<json::Object> report = fail("not run");
  Bytes bytes;       // the stream afterwards
  bool wrote = false;  // a write or a length change was made
  std::vector<test::Call> calls;
};

// plan_text == nullptr inspects over a read-only stream.
inline EditRun edit_bytes(const Bytes& bytes, const char* plan_text) {
  FakeStream fake(bytes);
  stream::CallerStream stream(FakeStream::callback, fake.context(), plan_text != nullptr);
  EditRun run;
  if (plan_text == nullptr) {
    run.report = dsf_container_edit(stream, nullptr);
  } else {
    auto plan = json::read(plan_text);
    if (!plan) {
      run.report = fail("test plan is not JSON: " + plan.error());
      return run;
    }
    run.report = dsf_container_edit(stream, &*plan);
  }
  run.bytes = fake.data();
  run.calls = fake.calls();
  for (const auto& call : run.calls) run.wrote = run.wrote || call.op == 1 || call.op == 4;
  return run;
}

inline std::string text(const json::Object& object) { return json::to_text(json::Value(object)); }

inline std::vector<std::string> keys_of(const json::Object& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object) out.push_back(key);
  return out;
}

// A v2.4 tag with a title, an artist and one custom TXXX field.
inline Bytes small_tag(const std::string& title = "Title") {
  namespace fx = test::id3fx;
  Bytes txxx{0};
  for (char c : std::string("MOOD")) txxx.push_back(static_cast<std::uint8_t>(c));
  txxx.push_back(0);
  for (char c : std::string("calm")) txxx.push_back(static_cast<std::uint8_t>(c));
  return fx::tag(4, 0,
                 fx::concat({fx::v24_frame("TIT2", fx::latin1_text(title)),
                             fx::v24_frame("TPE1", fx::latin1_text("Artist")), fx::v24_frame("TXXX", txxx)}));
}

inline DsfShape tagged(Bytes tag = small_tag()) {
  DsfShape shape;
  shape.tag = std::move(tag);
  return shape;
}

}  // namespace tesk::dsf::testing
