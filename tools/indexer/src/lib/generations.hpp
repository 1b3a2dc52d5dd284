#pragma once
// An index root: generations built in .staging/, moved under generations/ once they open, and named by
// current.txt; one writer at a time, excluded by a lock on writer.lock. Readers never see half of a generation or
// of the pointer, and a power cut never leaves current.txt naming files that did not reach the disk.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tesk::indexer {

inline constexpr const char* kWriterBusy = "index writer is busy";
inline constexpr const char* kInvalidGenerationName = "invalid generation name";
inline constexpr const char* kInvalidStagingPath = "invalid staging path";
inline constexpr const char* kGenerationExists = "generation already exists";
inline constexpr const char* kMissingCurrentGeneration = "missing current generation";

inline constexpr std::string_view kWriterLockName = "writer.lock";
inline constexpr std::string_view kCurrentPointerName = "current.txt";
inline constexpr std::string_view kCurrentPointerTemp = "current.txt.tmp";
inline constexpr std::string_view kGenerationsName = "generations";
inline constexpr std::string_view kStagingName = ".staging";

// Every change the index root's operations make on disk goes through these, so that tests can fail any one of
// them and see the order they came in. Failures are the operating system's text.
class GenerationFileOps {
 public:
  virtual ~GenerationFileOps() = default;
  virtual Status make_directories(const std::string& path);  // with missing parents; an existing folder is fine
  virtual Status make_directory(const std::string& path);    // one new folder; an existing entry fails
  virtual Status rename(const std::string& from, const std::string& to);
  virtual Status sync(const std::string& path);  // a file or a folder, never through a link
  virtual Status write_file(const std::string& path, std::string_view text);  // created or truncated, no link
  virtual Status remove_tree(const std::string& path);  // links inside are removed, not followed
  // Removes one file; a missing file is fine when missing_ok is set.
  virtual Status remove_file(const std::string& path, bool missing_ok);
};

// The operations in use; tests put their own in place (nullptr: the system's). Returns the previous one.
GenerationFileOps* set_generation_file_ops(GenerationFileOps* ops);

// A held writer lock: the root's path and the open writer.lock. Closing it (or the end of the process) releases it.
class WriterLock {
 public:
  WriterLock(std::string root, int fd) : root_(std::move(root)), fd_(fd) {}
  ~WriterLock() { release(); }
  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  const std::string& root() const { return root_; }
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  std::string root_;
  int fd_ = -1;
};

// Non-empty and ASCII digits only.
bool is_generation_name(std::string_view name);

// Creates the root (with parents) and takes the exclusive lock on root/writer.lock without waiting.
Result<WriterLock> acquire_writer_lock(const std::string& root);
// Clears earlier staging folders and creates root/.staging/name.
Result<std::string> create_staging_generation(const WriterLock& lock, std::string_view name);
// Proves the staged index opens, makes it durable, moves it to root/generations/name and points current.txt at it.
Result<std::string> publish_generation(const WriterLock& lock, const std::string& staging, std::string_view name);
// Writes "generations/" + name + line feed to the temporary path, makes it durable and renames it over
// root/current.txt.
Status write_current_pointer(const std::string& temporary, std::string_view name, const WriterLock& lock);
// Once the current generation opens: removes every other generation, the staging leftovers and current.txt.tmp.
Status cleanup_index_root(const WriterLock& lock);
// Removes the folders of the directory named by ASCII digits only, except the one to keep; files and links stay.
Status remove_obsolete_generations(const std::string& directory, const std::optional<std::string>& keep);
// The clean-up under the root's own lock.
Status prune_index_root(const std::string& root);

}  // namespace tesk::indexer
