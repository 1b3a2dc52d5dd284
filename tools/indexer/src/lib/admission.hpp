#pragma once
// Resource admission: every index build and index open accounts for the memory it will hold against its own
// budget and against one budget for the whole process, and is refused before it would pass either.

#include <atomic>
#include <cstdint>

#include "lib/result.hpp"

namespace tesk::indexer {

inline constexpr const char* kAdmissionExceeded = "index resource admission exceeded";

inline constexpr std::uint64_t kOperationLimit = 1073741824;  // 1 GiB
inline constexpr std::uint64_t kProcessLimit = 2147483648;    // 2 GiB
inline constexpr std::uint64_t kOpenReservation = 67108864;    // reserved by an index open on creation
inline constexpr std::uint64_t kBuildReservation = 134217728;  // reserved by an index build on creation

// The bytes reserved by all live operations of the process.
std::atomic<std::uint64_t>& process_admission_counter();

class ResourceAdmission {
 public:
  explicit ResourceAdmission(std::atomic<std::uint64_t>& counter = process_admission_counter(),
                             std::uint64_t operation_limit = kOperationLimit,
                             std::uint64_t process_limit = kProcessLimit)
      : counter_(&counter), operation_limit_(operation_limit), process_limit_(process_limit) {}
  ~ResourceAdmission() { release(); }

  ResourceAdmission(const ResourceAdmission&) = delete;
  ResourceAdmission& operator=(const ResourceAdmission&) = delete;
  // A moved record takes the reservation with it; the source holds nothing afterwards.
  ResourceAdmission(ResourceAdmission&& other) noexcept;
  ResourceAdmission& operator=(ResourceAdmission&& other) noexcept;

  // Reserves n more bytes, or changes nothing and fails with kAdmissionExceeded.
  Status reserve(std::uint64_t n);
  std::uint64_t reserved() const { return reserved_; }
  // The most reserve() would grant now (less, once other operations reserve more).
  std::uint64_t headroom() const;

 private:
  void release();

  std::atomic<std::uint64_t>* counter_;
  std::uint64_t reserved_ = 0;
  std::uint64_t operation_limit_;
  std::uint64_t process_limit_;
};

}  // namespace tesk::indexer
