#pragma once
// The media dispatcher: the library's one door for every audio file that does not take the ID3 path. It checks the
// plan and stream limits, recognises the container by its first 16 bytes or through the tag layer, and hands the
// caller's stream and the optional plan to exactly one container editor, whose report it passes on unchanged.
// The dispatcher itself never writes; an editor writes through the stream when a plan is given.

#include <array>
#include <cstdint>
#include <optional>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "tesk_markwell.h"

namespace tesk::media {

inline constexpr std::uint64_t kMediaPlanCap = 33554432;            // 32 MiB
inline constexpr std::uint64_t kLargestAudioStream = 4294967296;    // 4 GiB, accepted

inline constexpr const char* kInvalidEditSpan = "Invalid edit span";
inline constexpr const char* kStreamTooLarge = "Audio stream exceeds 4 GiB";
inline constexpr const char* kEditsMustBeObject = "Edits must be an object";
inline constexpr const char* kUnknownField = "Unknown metadata field";
inline constexpr const char* kAdapterFailed = "Markwell media adapter failed";

// Containers with an editor of their own, recognised by their first 16 bytes.
enum class Container { Asf, Dff, Caf, Dsf, Tak };

// The ASF Header Object GUID as stored.
inline constexpr std::array<std::uint8_t, 16> kAsfHeaderGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The container the 16 bytes name, in the order ASF, DSDIFF, CAF, DSF, TAK; none when nothing matches.
std::optional<Container> match_container_magic(const std::array<std::uint8_t, 16>& head);

// All checks, the recognition and the routing of one call; the report object of the chosen editor, or a sentence.
Result<json::Object> media_adapter_core(const std::uint8_t* plan, std::uint64_t plan_len, StreamCallback stream,
                                        void* stream_context);

}  // namespace tesk::media
