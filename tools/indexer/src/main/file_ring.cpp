#include "main/file_ring.hpp"

#include <utility>

#ifdef TESK_HAVE_URING

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <algorithm>
#include <cstdlib>

namespace tesk::indexer {

namespace {

// The tag of a close, whose answer nobody waits for.
constexpr std::uint64_t kCloseTag = ~std::uint64_t{0};
// Room for one batch of opens (or metadata looks, or reads) beside a batch of closes.
constexpr unsigned kRingEntries = 4 * FileRing::kMaxBatch;

}  // namespace

struct FileRing::State {
  io_uring ring{};
  std::array<struct statx, kMaxBatch> looks{};
  std::array<int, kMaxBatch> descriptors{};
  std::uint64_t closes = 0;  // handed to the system, not answered yet

  // Every call hands its closes over and waits for them, so nothing is under way here (a close cancelled with the
  // ring would leave its file open). The ring may go away on another thread than the one that used it.
  ~State() { io_uring_queue_exit(&ring); }

  io_uring_sqe* entry() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    // The ring holds a batch and the closes of one; a full queue would be handed to the system first.
    while (sqe == nullptr) {
      submit(0);
      sqe = io_uring_get_sqe(&ring);
    }
    return sqe;
  }

  // Hands what is queued to the system and, with `wait`, waits for that many answers; a wait cut short is finished
  // answer by answer by the caller.
  void submit(unsigned wait) {
    if (wait && io_uring_submit_and_wait(&ring, wait) >= 0) return;
    while (true) {
      const int sent = io_uring_submit(&ring);
      if (sent >= 0) return;
      if (sent != -EINTR && sent != -EAGAIN && sent != -EBUSY) std::abort();  // a ring set up wrongly
    }
  }

  // Takes the answers that are there; `each` sees those of the batch, closes are dropped. The number taken.
  template <class Each>
  unsigned take_ready(Each* each) {
    unsigned head = 0;
    unsigned seen = 0;
    unsigned batch = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      if (cqe->user_data == kCloseTag) {
        --closes;
        continue;
      }
      if (each) (*each)(cqe->user_data, cqe->res);
      ++batch;
    }
    io_uring_cq_advance(&ring, seen);
    return batch;
  }

  // Sends what is queued and waits for `count` answers of the batch and for every close.
  template <class Each>
  void run(unsigned count, Each each) {
    if (count == 0 && closes == 0) return;
    submit(count + static_cast<unsigned>(closes));
    unsigned answered = take_ready(&each);
    while (answered < count || closes > 0) {
      io_uring_cqe* cqe = nullptr;
      const int waited = io_uring_wait_cqe(&ring, &cqe);
      if (waited == -EINTR || waited == -EAGAIN) continue;
      if (waited < 0) std::abort();
      answered += take_ready(&each);
    }
  }
};

FileRing::FileRing(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileRing::~FileRing() = default;

std::unique_ptr<FileRing> FileRing::create() {
  auto state = std::make_unique<State>();
  // Only the thread that made it uses a ring, and it collects the answers when it waits for them.
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  if (io_uring_queue_init_params(kRingEntries, &state->ring, &params) != 0) {
    params = io_uring_params{};
    if (io_uring_queue_init_params(kRingEntries, &state->ring, &params) != 0) return nullptr;
  }
  return std::unique_ptr<FileRing>(new FileRing(std::move(state)));
}

void FileRing::read_heads(std::span<HeadRead> batch) {
  State& s = *state_;
  const auto count = static_cast<unsigned>(batch.size());
  for (unsigned i = 0; i < count; ++i) {
    batch[i].file.reset();
    batch[i].filled = 0;
    s.descriptors[i] = -1;
    io_uring_sqe* sqe = s.entry();
    io_uring_prep_openat(sqe, batch[i].folder_fd, batch[i].name, core::kListedFileOpenFlags, 0);
    sqe->user_data = i;
  }
  s.run(count, [&](std::uint64_t i, int result) { s.descriptors[i] = result; });

  // The open file's own metadata: only a regular file is read.
  unsigned looks = 0;
  std::array<bool, kMaxBatch> regular{};
  for (unsigned i = 0; i < count; ++i) {
    if (s.descriptors[i] < 0) continue;
    io_uring_sqe* sqe = s.entry();
    io_uring_prep_statx(sqe, s.descriptors[i], "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &s.looks[i]);
    sqe->user_data = i;
    ++looks;
  }
  s.run(looks, [&](std::uint64_t i, int result) {
    const struct statx& look = s.looks[i];
    regular[i] = result == 0 && (look.stx_mask & (STATX_TYPE | STATX_SIZE)) == (STATX_TYPE | STATX_SIZE) &&
                 S_ISREG(look.stx_mode);
  });

  unsigned reads = 0;
  for (unsigned i = 0; i < count; ++i) {
    const int fd = s.descriptors[i];
    if (fd < 0) continue;
    io_uring_sqe* sqe = s.entry();
    if (!regular[i]) {
      io_uring_prep_close(sqe, fd);
      sqe->user_data = kCloseTag;
      ++s.closes;
      continue;
    }
    HeadRead& head = batch[i];
    head.file = core::RegularFile{core::FileDescriptor(fd), s.looks[i].stx_size};
    const std::uint64_t length = std::min(head.capacity, head.file->size);
    if (length == 0) {
      io_uring_prep_nop(sqe);
    } else {
      io_uring_prep_read(sqe, fd, head.buffer, static_cast<unsigned>(length), 0);
    }
    sqe->user_data = i;
    ++reads;
  }
  s.run(reads, [&](std::uint64_t i, int result) {
    if (result > 0) batch[i].filled = static_cast<std::uint64_t>(result);
  });
}

void FileRing::close_all(std::span<core::FileDescriptor> descriptors) {
  State& s = *state_;
  for (core::FileDescriptor& descriptor : descriptors) {
    if (descriptor.get() < 0) continue;
    io_uring_sqe* sqe = s.entry();
    io_uring_prep_close(sqe, descriptor.release());
    sqe->user_data = kCloseTag;
    ++s.closes;
  }
  s.run(0, [](std::uint64_t, int) {});
}

}  // namespace tesk::indexer

#else  // no liburing: every walk reads file by file

namespace tesk::indexer {

struct FileRing::State {};
FileRing::FileRing(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileRing::~FileRing() = default;
std::unique_ptr<FileRing> FileRing::create() { return nullptr; }
void FileRing::read_heads(std::span<HeadRead>) {}
void FileRing::close_all(std::span<core::FileDescriptor>) {}

}  // namespace tesk::indexer

#endif
