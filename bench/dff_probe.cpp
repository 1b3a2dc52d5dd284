// A plain program, not a benchmark: inspects one DSDIFF file through the DSDIFF editor's entry, as the media
// probe does, and prints the report (one line of JSON) or the error. dff_bench.sh times it one process per file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dff/dff.hpp"

namespace {

struct ReadOnlyFile {
  int fd = -1;
  std::int64_t position = 0;
};

std::int64_t serve(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer, std::int64_t len) {
  auto* file = static_cast<ReadOnlyFile*>(ctx);
  struct stat st {};
  switch (op) {
    case 0: {
      if (len < 0) return -1;
      const ssize_t done = ::pread(file->fd, buffer, static_cast<std::size_t>(len), file->position);
      if (done < 0) return -1;
      file->position += done;
      return done;
    }
    case 2:
      if (len != 0 || offset < 0) return -1;  // the editors seek from the start only
      file->position = offset;
      return offset;
    case 3:
      return ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
    default:
      return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dff_probe FILE\n", stderr);
    return 2;
  }
  ReadOnlyFile file;
  file.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  tesk::stream::CallerStream stream(serve, &file, false);
  auto report = tesk::dff::dff_container_edit(stream, nullptr);
  ::close(file.fd);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  std::puts(tesk::json::to_text(tesk::json::Value(std::move(*report))).c_str());
  return 0;
}
