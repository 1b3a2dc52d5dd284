// Writes the starting corpus of the dsf_container_edit target and the DSF seeds of media_adapter_run ("dsf_*"),
// from the tests' DSF builder: a clean file with a hand-built tag and with tags ffmpeg wrote (ID3v2.3 and 2.4), no
// pointer, a legacy tag, a tag with a footer, zero bytes after the tag, and each read-only warning; each as an
// inspection and under edit plans ("plan\n--\nfile"). Build and run from the repository root:
//   c++ -std=c++20 -I tools/tesk-markwell/testsupport -I tools/tesk-markwell/include fuzz/seeds/dsf_seeds.cpp \
//     tools/tesk-markwell/testsupport/{dsf_fixture,id3_fixture,support}.cpp -lgtest -o /tmp/dsf_seeds && \
//     /tmp/dsf_seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dsf_fixture.hpp"
#include "id3_fixture.hpp"

namespace {

namespace fx = tesk::test::id3fx;
using tesk::test::Bytes;
using tesk::test::dsffx::DsfShape;

void put(const std::filesystem::path& folder, const std::string& name, const std::string& plan, const Bytes& file) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  if (!plan.empty()) out << plan << "\n--\n";
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

DsfShape small(Bytes tag) {
  DsfShape shape;
  shape.channels = 1;
  shape.samples = 32768;
  shape.tag = std::move(tag);
  return shape;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path corpus = argv[1];
  const Bytes tag = fx::tag(4, 0, fx::concat({fx::v24_frame("TIT2", fx::latin1_text("Title")),
                                              fx::v24_frame("TPE1", fx::latin1_text("Artist"))}));
  std::vector<std::pair<std::string, DsfShape>> files;
  files.emplace_back("clean", small(tag));
  const tesk::test::TempDir dir;
  for (int version : {3, 4}) {
    const Bytes made = tesk::test::dsffx::ffmpeg_tag(dir.path(), "-metadata title=Made -metadata MOOD=calm", version);
    if (!made.empty()) files.emplace_back("ffmpeg_v" + std::to_string(version), small(made));
  }
  files.emplace_back("pointer0", small({}));
  files.emplace_back("legacy", small(fx::tag(2, 0, fx::v22_frame("TT2", fx::latin1_text("Old")))));
  files.emplace_back("footer", small(fx::tag(4, 0x10, fx::v24_frame("TIT2", fx::latin1_text("F")), true)));
  DsfShape shape = small(tag);
  shape.after = Bytes(16, 0);
  files.emplace_back("zeros_after", shape);
  shape = small(tag);
  shape.totalSize = 1;
  files.emplace_back("warn_total", shape);
  shape = small(tag);
  shape.version = 2;
  files.emplace_back("warn_version", shape);
  shape = small(tag);
  shape.channelType = 5;
  files.emplace_back("warn_channel", shape);
  shape = small(tag);
  shape.between = {0};
  files.emplace_back("warn_outside", shape);
  shape = small({});
  shape.after = {0, 0};
  files.emplace_back("warn_outside_pointer0", shape);
  shape = small(tag);
  shape.after = {0, 1};
  files.emplace_back("warn_trailing", shape);

  const std::vector<std::pair<std::string, std::string>> plans = {
      {"inspect", ""},
      {"title", R"({"title":"New title"})"},
      {"same", R"({"title":"Title"})"},
      {"values", R"({"__values":{"artist":["One","Two"]},"__custom":{"MOOD":["bright"]}})"},
      {"lyrics", R"({"__lyrics":[{"kind":"plain","language":"eng","description":"d","text":"la"}]})"},
      {"chapters", R"({"__chapters":[{"kind":"chapter","elementId":"ch0","startTime":0,"endTime":1000,)"
                   R"("startOffset":null,"endOffset":null,"title":"Intro","titlePresent":true,"extraFrames":""}]})"},
      {"repair", R"({"__chapterRepair":{"reviewed":true,"source":[],"remove":[],"rebuildContents":false},)"
                 R"("__chapters":[]})"},
      {"fields", R"({"fields":{"title":"x"}})"},
  };
  for (const auto& [name, file_shape] : files) {
    const Bytes file = tesk::test::dsffx::dsf_file(file_shape);
    for (const auto& [plan_name, plan] : plans) {
      put(corpus / "dsf_container_edit", name + "_" + plan_name, plan, file);
      if (plan_name == "inspect" || plan_name == "title") {
        put(corpus / "media_adapter_run", "dsf_" + name + "_" + plan_name, plan, file);
      }
    }
  }
  return 0;
}
