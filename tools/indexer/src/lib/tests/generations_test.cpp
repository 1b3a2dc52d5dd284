/*
 * Tests the writer lock and the life of index generations under an index root: a staging folder
 * under .staging, a build into it, publication that moves it under generations and points
 * current.txt at it, and clean-up or pruning of older generations and staging leftovers. The
 * fixture runs whole sweeps through acquire_writer_lock, create_staging_generation,
 * publish_generation and cleanup_index_root in that order, building real indexes from a walk that
 * invents tracks. RecordingOps replaces the process-wide file operations to log each call as an
 * operation and root-relative path and to fail one named call, so tests can check the order of
 * writes and syncs and what is undone after a failure. TearDown checks that the admission counter
 * is back where it started.
 */
#include "lib/generations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/bounded_read.hpp"
#include "lib/index_build.hpp"
#include "lib/index_open.hpp"
#include "support.hpp"

namespace tesk::indexer {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return test::text_of(test::read_file(path)); }

// Direct entries only, so a folder's contents are compared without its subfolders' files.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Records every file operation (paths relative to the root) and fails the ones a test names.
class RecordingOps : public GenerationFileOps {
 public:
  explicit RecordingOps(std::string root) : root_(std::move(root)) {}
  std::vector<std::string> calls;
  std::string fail_on;  // "op relative-path" of the call that fails

  Status make_directories(const std::string& path) override {
    return pass("mkdirs " + rel(path), [&] { return GenerationFileOps::make_directories(path); });
  }
  Status make_directory(const std::string& path) override {
    return pass("mkdir " + rel(path), [&] { return GenerationFileOps::make_directory(path); });
  }
  Status rename(const std::string& from, const std::string& to) override {
    return pass("rename " + rel(from) + " " + rel(to), [&] { return GenerationFileOps::rename(from, to); });
  }
  Status sync(const std::string& path) override {
    return pass("sync " + rel(path), [&] { return GenerationFileOps::sync(path); });
  }
  Status write_file(const std::string& path, std::string_view text) override {
    return pass("write " + rel(path), [&] { return GenerationFileOps::write_file(path, text); });
  }
  Status remove_tree(const std::string& path) override {
    return pass("rmtree " + rel(path), [&] { return GenerationFileOps::remove_tree(path); });
  }
  Status remove_file(const std::string& path, bool missing_ok) override {
    return pass("rm " + rel(path), [&] { return GenerationFileOps::remove_file(path, missing_ok); });
  }

 private:
  std::string root_;
  // The root itself comes out as "."; a path for which lexically_relative gives an empty result is
  // logged as given.
  std::string rel(const std::string& path) const {
    const std::string relative = fs::path(path).lexically_relative(root_).string();
    return relative.empty() ? path : relative;
  }
  template <class Op>
  Status pass(const std::string& call, Op op) {
    // The call is logged before the failure check, so a failed call is still the last entry of
    // calls.
    calls.push_back(call);
    // On the matching call the real operation is skipped, so nothing on disk changes for it.
    if (call == fail_on) return fail("injected failure");
    return op();
  }
};

class Generations : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string root;
  std::string media;
  // Owned by the fixture; TearDown clears the hook before deleting it.
  RecordingOps* recording = nullptr;
  std::uint64_t counter_before = 0;

  void SetUp() override {
    // canonical resolves links in the temporary path, so the published path can be compared with
    // these strings as text.
    root = (fs::canonical(tmp.path()) / "root").string();
    media = (fs::canonical(tmp.path()) / "media").string();
    fs::create_directories(media);
    // The process-wide counter is noted so TearDown can check that no test leaves a reservation
    // behind.
    counter_before = process_admission_counter().load();
  }
  void TearDown() override {
    set_generation_file_ops(nullptr);
    delete recording;
    EXPECT_EQ(process_admission_counter().load(), counter_before);
  }
  // Each call installs a new recorder; a test that calls it again must first clear the hook and
  // delete the old one, as the pointer-write test does.
  RecordingOps& record() {
    recording = new RecordingOps(root);
    set_generation_file_ops(recording);
    return *recording;
  }

  // A real index of the given titles built into the folder.
  void build_into(const std::string& dir, const std::vector<std::string>& titles) {
    // The walk ignores its arguments and turns each title into a track "<title>.mp3" by Queen.
    const RootWalk walk = [&](std::string_view, std::size_t, std::size_t, std::uint64_t,
                              ResourceAdmission&) -> Result<std::vector<TrackRecord>> {
      std::vector<TrackRecord> tracks;
      for (const std::string& title : titles) {
        TrackRecord track;
        track.media_path = title + ".mp3";
        track.artist = "Queen";
        track.title = title;
        tracks.push_back(track);
      }
      return tracks;
    };
    // The media folder stays empty; only the walk supplies tracks.
    const std::vector<std::string> roots = {media};
    auto stats = build_index(roots, dir, walk);
    ASSERT_TRUE(stats.ok()) << stats.error();
  }

  // One whole sweep: lock, staging, build, publication, clean-up, release.
  void sweep(const std::string& name, const std::vector<std::string>& titles = {"Bohemian Rhapsody"}) {
    // The lock lives to the end of sweep, covering staging, publication and clean-up, and is given
    // up on return so the next sweep can take it.
    auto lock = acquire_writer_lock(root);
    ASSERT_TRUE(lock.ok()) << lock.error();
    auto staging = create_staging_generation(*lock, name);
    ASSERT_TRUE(staging.ok()) << staging.error();
    build_into(*staging, titles);
    auto published = publish_generation(*lock, *staging, name);
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(*published, root + "/generations/" + name);
    const Status cleaned = cleanup_index_root(*lock);
    EXPECT_TRUE(cleaned.ok()) << cleaned.error();
  }
};

TEST_F(Generations, FirstPublicationLeavesOnePointerOneGenerationAndAnEmptyStaging) {
  RecordingOps& ops = record();
  // Generation names in these tests are strings of ASCII digits, used verbatim in every expected
  // path.
  sweep("1700000000000000001");
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/1700000000000000001\n");
  EXPECT_EQ(names_in(fs::path(root) / "generations"), std::set<std::string>{"1700000000000000001"});
  EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  EXPECT_FALSE(fs::exists(fs::path(root) / "current.txt.tmp"));
  // writer.lock stays in the root as an empty file.
  EXPECT_EQ(names_in(root), (std::set<std::string>{".staging", "current.txt", "generations", "writer.lock"}));
  EXPECT_EQ(fs::file_size(fs::path(root) / "writer.lock"), 0u);

  // Every index file and the generation's folder reach the disk before the move, the move before the pointer,
  // the pointer before its rename, and the rename before the root is synced.
  const std::string g = "1700000000000000001";
  const std::vector<std::string> expected = {
      "mkdirs .", "mkdirs .staging", "mkdir .staging/" + g,
      "sync .staging/" + g + "/manifest.json", "sync .staging/" + g + "/tracks.tsv",
      "sync .staging/" + g + "/postings.tsv", "sync .staging/" + g + "/keys.fst", "sync .staging/" + g,
      "mkdirs generations", "rename .staging/" + g + " generations/" + g, "sync generations",
      "write current.txt.tmp", "sync current.txt.tmp", "rename current.txt.tmp current.txt", "sync .",
      "rm current.txt.tmp"};
  // The final rm comes after the rename has already moved the temporary pointer away, and the
  // sweep still succeeds.
  EXPECT_EQ(ops.calls, expected);

  auto opened = open_index(root);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->tracks().size(), 1u);
}

TEST_F(Generations, SecondPublicationRemovesTheFirstAndLeavesForeignEntries) {
  sweep("100");
  const fs::path generations = fs::path(root) / "generations";
  // Foreign entries: non-digit names, a plain file named with digits, and a digit-named link
  // leading out of the root; all four must survive, and so must the file behind the link.
  fs::create_directories(generations / "notes");
  fs::create_directories(generations / "12a");
  test::write_file(generations / "123", "a file");
  const fs::path elsewhere = fs::canonical(tmp.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "keep.txt", "kept");
  fs::create_directory_symlink(elsewhere, generations / "456");
  // An interrupted sweep's staging folder, and a link inside it that leads out of the root.
  fs::create_directories(fs::path(root) / ".staging" / "999");
  fs::create_directory_symlink(elsewhere, fs::path(root) / ".staging" / "999" / "out");
  test::write_file(fs::path(root) / "current.txt.tmp", "generations/1\n");

  // Of the generations, only the digit-named directory 100 is removed, along with the interrupted
  // staging folder and the stray temporary pointer.
  sweep("200", {"Bohemian Rhapsody", "Under Pressure"});
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/200\n");
  EXPECT_EQ(names_in(generations), (std::set<std::string>{"200", "notes", "12a", "123", "456"}));
  EXPECT_TRUE(names_in(fs::path(root) / ".staging").empty());
  EXPECT_FALSE(fs::exists(fs::path(root) / "current.txt.tmp"));
  EXPECT_EQ(text_of(elsewhere / "keep.txt"), "kept");
  auto opened = open_index(root);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->tracks().size(), 2u);
}

TEST_F(Generations, StagingLeftoversGoWithTheNextStagingAndWithPrune) {
  sweep("100");
  // Making a new staging folder removes the digit-named leftover 999 with everything in it and
  // leaves keepme.
  fs::create_directories(fs::path(root) / ".staging" / "999" / "deep");
  fs::create_directories(fs::path(root) / ".staging" / "keepme");
  {
    auto lock = acquire_writer_lock(root);
    ASSERT_TRUE(lock.ok());
    auto staging = create_staging_generation(*lock, "300");
    ASSERT_TRUE(staging.ok()) << staging.error();
    EXPECT_EQ(names_in(fs::path(root) / ".staging"), (std::set<std::string>{"300", "keepme"}));
  }
  const Status pruned = prune_index_root(root);
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  EXPECT_EQ(names_in(fs::path(root) / ".staging"), std::set<std::string>{"keepme"});
  // Pruning leaves the pointer unchanged.
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/100\n");
}

TEST_F(Generations, NamesAndStagingPathsAreChecked) {
  auto lock = acquire_writer_lock(root);
  ASSERT_TRUE(lock.ok());
  // Empty, non-digit, signed, spaced and full-width digit names all get the same refusal.
  for (const std::string name : {"", "12a", "-1", "1 2", "１２"}) {
    auto staging = create_staging_generation(*lock, name);
    ASSERT_FALSE(staging.ok()) << name;
    EXPECT_EQ(staging.error(), "invalid generation name");
  }
  auto staging = create_staging_generation(*lock, "500");
  ASSERT_TRUE(staging.ok());
  build_into(*staging, {"Song"});
  // Each row must be refused: the name does not match the folder, the folder is not this root's
  // .staging/<name>, or the path goes through .. or another root's .staging.
  const struct {
    std::string path;
    std::string name;
  } refused[] = {{*staging, "12a"},
                 {*staging, ""},
                 {*staging, "501"},
                 {root + "/generations/500", "500"},
                 {root + "/.staging/500/..", "500"},
                 {(fs::canonical(tmp.path()) / "elsewhere" / ".staging" / "500").string(), "500"}};
  for (const auto& row : refused) {
    auto published = publish_generation(*lock, row.path, row.name);
    ASSERT_FALSE(published.ok()) << row.path << " " << row.name;
    EXPECT_EQ(published.error(), "invalid staging path");
  }
  // No refused publication wrote a pointer.
  EXPECT_FALSE(fs::exists(fs::path(root) / "current.txt"));
  // Separators written differently still name the same staging folder.
  auto published = publish_generation(*lock, root + "//.staging///500", "500");
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/500\n");
}

TEST_F(Generations, AStagedIndexThatDoesNotOpenIsNotPublished) {
  sweep("100");
  auto lock = acquire_writer_lock(root);
  ASSERT_TRUE(lock.ok());
  auto staging = create_staging_generation(*lock, "200");
  ASSERT_TRUE(staging.ok());
  build_into(*staging, {"Song"});
  // Without its manifest the staged index fails to open, and publication returns that ENOENT
  // error.
  fs::remove(fs::path(*staging) / "manifest.json");
  auto published = publish_generation(*lock, *staging, "200");
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), os_error_text(ENOENT));
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/100\n");
  // The staging folder stays in place and nothing appears under generations.
  EXPECT_TRUE(fs::exists(*staging));
  EXPECT_FALSE(fs::exists(fs::path(root) / "generations" / "200"));
}

TEST_F(Generations, AnExistingGenerationOfTheSameNameIsNotReplaced) {
  sweep("100");
  auto lock = acquire_writer_lock(root);
  ASSERT_TRUE(lock.ok());
  // A folder already at generations/200 makes publication refuse instead of replacing it.
  fs::create_directories(fs::path(root) / "generations" / "200");
  auto staging = create_staging_generation(*lock, "200");
  ASSERT_TRUE(staging.ok());
  build_into(*staging, {"Song"});
  auto published = publish_generation(*lock, *staging, "200");
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "generation already exists");
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/100\n");
}

TEST_F(Generations, AFailedPointerWriteTakesBackTheNewGeneration) {
  sweep("100");
  // Each step of the pointer write in turn fails; the new generation and the temporary pointer go, the old
  // pointer stays.
  for (const std::string step :
       {"write current.txt.tmp", "sync current.txt.tmp", "rename current.txt.tmp current.txt"}) {
    // A new recorder for each step; the body unhooks and deletes it at the end and nulls the
    // pointer, so TearDown deletes nothing.
    RecordingOps& ops = record();
    ops.fail_on = step;
    auto lock = acquire_writer_lock(root);
    ASSERT_TRUE(lock.ok());
    auto staging = create_staging_generation(*lock, "200");
    ASSERT_TRUE(staging.ok());
    build_into(*staging, {"Song"});
    auto published = publish_generation(*lock, *staging, "200");
    ASSERT_FALSE(published.ok()) << step;
    EXPECT_EQ(published.error(), "injected failure");
    EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/100\n");
    EXPECT_FALSE(fs::exists(fs::path(root) / "current.txt.tmp")) << step;
    EXPECT_FALSE(fs::exists(fs::path(root) / "generations" / "200")) << step;
    // Whichever step failed, removing the moved generation is the last logged call.
    EXPECT_EQ(ops.calls.back(), "rmtree generations/200");
    set_generation_file_ops(nullptr);
    delete recording;
    recording = nullptr;
    // The old generation still opens through the unchanged pointer.
    auto opened = open_index(root);
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
}

TEST_F(Generations, AFailedSyncBeforeTheMoveKeepsThePointer) {
  sweep("100");
  RecordingOps& ops = record();
  // This sync comes before the move, so the staged folder stays and the pointer keeps naming 100.
  ops.fail_on = "sync .staging/200/keys.fst";
  auto lock = acquire_writer_lock(root);
  ASSERT_TRUE(lock.ok());
  auto staging = create_staging_generation(*lock, "200");
  ASSERT_TRUE(staging.ok());
  build_into(*staging, {"Song"});
  auto published = publish_generation(*lock, *staging, "200");
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/100\n");
  EXPECT_TRUE(fs::exists(*staging));
}

TEST_F(Generations, CleanupNeedsACurrentGenerationThatOpens) {
  const Status fresh = prune_index_root(root);
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error(), "missing current generation");
  // The lock file exists even though nothing was pruned.
  EXPECT_TRUE(fs::exists(fs::path(root) / "writer.lock"));

  sweep("100");
  sweep("200");
  // An older generation and staging leftovers that a failed clean-up must not touch.
  fs::create_directories(fs::path(root) / "generations" / "100");
  fs::create_directories(fs::path(root) / ".staging" / "300");
  // Damaging the current generation's track table makes it fail to open; prune must return that
  // same error and leave the older generation and staging leftovers alone.
  test::write_file(fs::path(root) / "generations" / "200" / "tracks.tsv", "damaged\n");
  const Status damaged = prune_index_root(root);
  ASSERT_FALSE(damaged.ok());
  auto opened = open_index(root);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(damaged.error(), opened.error());
  EXPECT_TRUE(fs::exists(fs::path(root) / "generations" / "100"));
  EXPECT_TRUE(fs::exists(fs::path(root) / ".staging" / "300"));

  // A pointer naming a non-digit generation gets its own message.
  test::write_file(fs::path(root) / "current.txt", "generations/12a\n");
  const Status bad_pointer = prune_index_root(root);
  ASSERT_FALSE(bad_pointer.ok());
  EXPECT_EQ(bad_pointer.error(), "invalid current index pointer");
}

TEST_F(Generations, AFailedRemovalEndsTheCleanupAndKeepsTheCurrentGeneration) {
  sweep("100");
  {
    auto lock = acquire_writer_lock(root);
    ASSERT_TRUE(lock.ok());
    auto staging = create_staging_generation(*lock, "200");
    ASSERT_TRUE(staging.ok());
    build_into(*staging, {"Song"});
    ASSERT_TRUE(publish_generation(*lock, *staging, "200").ok());
    // The recorder goes in only after publication, so only the clean-up's calls are logged, and
    // removing the old generation fails.
    RecordingOps& ops = record();
    ops.fail_on = "rmtree generations/100";
    const Status cleaned = cleanup_index_root(*lock);
    ASSERT_FALSE(cleaned.ok());
    EXPECT_EQ(cleaned.error(), "injected failure");
  }
  // The publication of 200 stands although the clean-up failed.
  EXPECT_EQ(text_of(fs::path(root) / "current.txt"), "generations/200\n");
  EXPECT_TRUE(fs::exists(fs::path(root) / "generations" / "100"));
  ASSERT_TRUE(open_index(root).ok());
}

// A process of its own that holds the lock through flock(1) until it is killed.
class FlockHolder {
 public:
  // Child and parent both put the child in its own process group, whichever runs first, so flock
  // and the shell it starts can be killed together.
  FlockHolder(const fs::path& lock, const fs::path& ready) : lock_(lock) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // The shell writes the ready file once flock holds the lock, then becomes a sleep that keeps
      // it held.
      const std::string script = "echo > '" + ready.string() + "'; exec sleep 30";
      // -o: only flock itself holds the lock, so once it has been waited for the lock is free (its command, killed
      // with it, may linger a moment longer).
      ::execlp("flock", "flock", "-n", "-o", lock.c_str(), "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // Waits up to about 5 s (500 × 10 ms) for the ready file; the test then asserts that it
    // exists.
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FlockHolder() { stop(); }
  // Ends the holder: flock(1) and the command it started, which holds the lock too and may outlive flock's reaping
  // for a moment; the holder has ended once its lock is free.
  void stop() {
    // stop runs from the test and again from the destructor; pid_ of -1 makes the second call
    // return at once.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Tries a non-blocking lock of its own for up to about 5 s until it succeeds; closing the
    // descriptor then drops that lock.
    const int fd = ::open(lock_.c_str(), O_RDONLY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < 500 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path lock_;
  pid_t pid_ = -1;
};

TEST_F(Generations, ASecondWriterIsRefusedAtOnceAndAnEndedOneDoesNotBlock) {
  if (!test::have_tool("flock")) GTEST_SKIP() << "flock(1) is not installed";
  sweep("100");
  FlockHolder holder(fs::path(root) / "writer.lock", fs::canonical(tmp.path()) / "ready");
  ASSERT_TRUE(fs::exists(fs::canonical(tmp.path()) / "ready"));
  const auto start = std::chrono::steady_clock::now();
  auto busy = acquire_writer_lock(root);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "index writer is busy");
  // The refusal must not wait for the holder: it has to come within two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const Status pruned = prune_index_root(root);
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error(), "index writer is busy");

  holder.stop();
  auto free = acquire_writer_lock(root);
  ASSERT_TRUE(free.ok()) << free.error();
  // Within one process, a second open of the file is a second writer too.
  auto second = acquire_writer_lock(root);
  ASSERT_FALSE(second.ok());
  // After release, the same process can take the lock again.
  free->release();
  EXPECT_TRUE(acquire_writer_lock(root).ok());
}

TEST_F(Generations, ALinkInPlaceOfTheLockFileIsRefused) {
  fs::create_directories(root);
  const fs::path target = fs::canonical(tmp.path()) / "target";
  test::write_file(target, "x");
  // A link standing in for writer.lock makes the open fail with ELOOP instead of locking the
  // target.
  fs::create_symlink(target, fs::path(root) / "writer.lock");
  auto lock = acquire_writer_lock(root);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), os_error_text(ELOOP));
}

}  // namespace
}  // namespace tesk::indexer
