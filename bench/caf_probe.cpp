// A stand-in for the media probe driver in caf_bench.sh: inspects each named CAF file through the CAF editor
// over a read-only file callback and prints the report, one process per file, as the probe does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "caf/caf.hpp"
#include "lib/json.hpp"

namespace {

struct File {
  int fd = -1;
  std::int64_t position = 0;
};

// Read, seek and length only: an inspection never asks for more.
std::int64_t read_only_file(void* ctx, std::uint32_t op, std::int64_t offset, std::uint8_t* buffer,
                            std::int64_t len) {
  auto* file = static_cast<File*>(ctx);
  struct stat st {};
  switch (op) {
    case 0: {
      const ssize_t n = ::pread(file->fd, buffer, static_cast<std::size_t>(len), file->position);
      if (n < 0) return -1;
      file->position += n;
      return n;
    }
    case 2: {
      if (::fstat(file->fd, &st) != 0) return -1;
      const std::int64_t base = len == 0 ? 0 : len == 1 ? st.st_size : file->position;
      if (base + offset < 0) return -1;
      file->position = base + offset;
      return file->position;
    }
    case 3:
      return ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
    default:
      return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    File file;
    file.fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      std::fprintf(stderr, "%s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    tesk::stream::CallerStream stream(read_only_file, &file, false);
    auto report = tesk::caf::caf_container_edit(stream, nullptr);
    ::close(file.fd);
    if (!report) {
      std::fprintf(stderr, "%s: %s\n", argv[i], report.error().c_str());
      status = 1;
      continue;
    }
    const std::string text = tesk::json::to_text(tesk::json::Value(std::move(*report)));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  return status;
}
