/*
 * Implements a reservation record that adds bytes to a shared atomic counter for the whole process
 * while keeping its own running total. Bytes go back to the counter when the record is released,
 * destroyed or assigned over. A move hands the total to the new record.
 */
#include "lib/admission.hpp"

#include <algorithm>
#include <utility>

namespace tesk::indexer {

// A function-local static, created on first use and shared by every record built with the default
// counter argument.
std::atomic<std::uint64_t>& process_admission_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

ResourceAdmission::ResourceAdmission(ResourceAdmission&& other) noexcept
    : counter_(other.counter_),
      reserved_(std::exchange(other.reserved_, 0)),
      operation_limit_(other.operation_limit_),
      process_limit_(other.process_limit_) {}

// Releases this record's own bytes from the counter before taking over the other's; the self-check
// keeps self-assignment from releasing bytes it would then go on holding.
ResourceAdmission& ResourceAdmission::operator=(ResourceAdmission&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = other.counter_;
    reserved_ = std::exchange(other.reserved_, 0);
    operation_limit_ = other.operation_limit_;
    process_limit_ = other.process_limit_;
  }
  return *this;
}

// The private total is checked first, the shared counter is changed only inside the
// compare-exchange, and reserved_ is set only after that succeeds, so a refusal leaves both as
// they were. Example: reserved_ 1000 and n 1000 give wanted 2000; a wrapped sum shows up as wanted
// < reserved_.
Status ResourceAdmission::reserve(std::uint64_t n) {
  const std::uint64_t wanted = reserved_ + n;
  if (wanted < reserved_ || wanted > operation_limit_) return fail(kAdmissionExceeded);
  std::uint64_t current = counter_->load(std::memory_order_relaxed);
  do {
    const std::uint64_t next = current + n;
    if (next < current || next > process_limit_) return fail(kAdmissionExceeded);
    // On failure compare_exchange_weak loads the value another thread left, and the limits are checked again.
  } while (!counter_->compare_exchange_weak(current, current + n, std::memory_order_acq_rel,
                                            std::memory_order_relaxed));
  reserved_ = wanted;
  return {};
}

// Each room is clamped at zero. The counter is read once, so the result can already be stale when
// used.
std::uint64_t ResourceAdmission::headroom() const {
  const std::uint64_t process = counter_->load(std::memory_order_relaxed);
  const std::uint64_t operation_room = operation_limit_ > reserved_ ? operation_limit_ - reserved_ : 0;
  const std::uint64_t process_room = process_limit_ > process ? process_limit_ - process : 0;
  return std::min(operation_room, process_room);
}

// exchange zeroes reserved_ before the subtraction, so a second release, such as the destructor
// after a move, subtracts nothing.
void ResourceAdmission::release() {
  if (reserved_ != 0) counter_->fetch_sub(std::exchange(reserved_, 0), std::memory_order_acq_rel);
}

}  // namespace tesk::indexer
