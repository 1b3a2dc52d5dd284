/* The flat door of the Tesk Markwell tag library.
 *
 * Every function here takes plain integers, pointers and function pointers. Input buffers are read only and
 * never kept after the call returns. Report entry points answer through a ResultCallback called exactly once,
 * synchronously, before they return (or not at all when the callback is null). Buffers handed to a callback
 * belong to the library and live only during the call. No failure crosses this boundary as an exception. */
#ifndef TESK_MARKWELL_H
#define TESK_MARKWELL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* report: compact UTF-8 JSON object, never empty, not NUL-terminated. result: optional bytes (result_len 0 = none;
 * do not read through result then). */
typedef void (*ResultCallback)(const uint8_t* report, uint64_t report_len, const uint8_t* result,
                               uint64_t result_len, void* ctx);

/* Output of structured_transcode; called only on success. */
typedef void (*ByteCallback)(const uint8_t* bytes, uint64_t len, void* ctx);

/* The caller's file access. op: 0 read, 1 write, 2 seek (origin in len: 0 start, 1 end, 2 current), 3 size,
 * 4 set length, 5 flush. Returns a count or position; negative on failure or cancellation. */
typedef int64_t (*StreamCallback)(void* ctx, uint32_t op, int64_t offset, uint8_t* buffer, int64_t len);

/* StructuredFormat: 0 compact JSON, 1 GCF that reads back identically, 2 GCF only when it does and is shorter. */
bool structured_transcode(const uint8_t* text, uint64_t text_len, uint32_t format, ByteCallback callback,
                          void* ctx);

/* 0: no tag; > 0: the tag's total length; -1: invalid. At most 10 header bytes. */
int64_t id3_leading_extent(const uint8_t* header, uint64_t header_len);
int64_t id3_leading_extent_any(const uint8_t* header, uint64_t header_len);

void rich_metadata_edit(const uint8_t* tag, uint64_t tag_len, const uint8_t* edits, uint64_t edits_len,
                        ResultCallback callback, void* ctx);
void legacy_review(const uint8_t* tag, uint64_t tag_len, const uint8_t* plan, uint64_t plan_len,
                   ResultCallback callback, void* ctx);
void compatibility_review(const uint8_t* tag, uint64_t tag_len, const uint8_t* plan, uint64_t plan_len,
                          ResultCallback callback, void* ctx);
void id3v1_review(const uint8_t* tail, uint64_t tail_len, const uint8_t* plan, uint64_t plan_len,
                  ResultCallback callback, void* ctx);
void secondary_tag_plan(const uint8_t* lead, uint64_t lead_len, const uint8_t* tail, uint64_t tail_len,
                        const uint8_t* plan, uint64_t plan_len, ResultCallback callback, void* ctx);

void lyrics_draft_validate(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx);
void lrc_process(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx);
void chapter_validate(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx);
void chapter_repair_review(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx);

/* One file name from a format and a file's metadata. request: JSON or GCF, at most 512 KiB, the template form
 * {"template","extension","fields"} or the smart form ("action":"smart"). Reports {"ok":true,"filename":...} or
 * {"ok":false,"error":...}, never result bytes. Keeps no state; safe on several threads at once. */
void filename_request(const uint8_t* request, uint64_t request_len, ResultCallback callback, void* ctx);

/* Inspects (plan null, plan_len 0) or edits (plan: JSON or GCF edit plan, at most 32 MiB) the audio file behind
 * stream. The stream is written only when a plan is given. Answers once through callback, never with result bytes;
 * with a null stream or callback it calls nothing. */
void media_adapter_run(StreamCallback stream, void* stream_ctx, const uint8_t* plan, uint64_t plan_len,
                       ResultCallback callback, void* ctx);

#ifdef __cplusplus
}
#endif

#endif
