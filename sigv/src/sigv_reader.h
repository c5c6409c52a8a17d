/*
 * The cursor through which the library reads untrusted octets: DER, base64
 * and PEM text, the digits of a time.
 *
 * A SigvReader holds a pointer and the octets that remain. Every read goes
 * through the functions below, which check what remains, move the cursor on
 * success only and report success or failure; a part of the input is handed
 * on as a reader of its own. Callers never index the octets themselves, so
 * "read past the end" has one place to be right. A caller that gives up after
 * a few reads keeps its cursor unchanged by reading from a copy.
 */
#ifndef SIGV_READER_H
#define SIGV_READER_H

#include "sigv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `data` holds `size` octets, those from `pos` on are still to be read. Sizes
 * and positions are counted in one type. */
typedef struct SigvReader {
    const uint8_t *data;
    uint32_t size;
    uint32_t pos;
} SigvReader;

/* A reader over len octets of buf. 0x88100001 for a NULL reader or buffer,
 * length 0 or a length above 2^31-1. */
SigvStatus InternalReaderInit(SigvReader *r, const uint8_t *buf, uint32_t len);
/* The next octet; 0x88000201 at the end of the data, 0x88100001 for NULL. */
SigvStatus InternalReaderReadByte(SigvReader *r, uint8_t *out);
/* Moves by count, backwards too (mode must be 1, else -1); -1 when the new
 * position is outside the data, 0x88100001 for a NULL reader. */
SigvStatus InternalReaderSkip(SigvReader *r, int32_t count, int mode);

#ifdef __cplusplus
}

namespace sigv {

// A reader over len octets of data (any length, 0 included).
SigvReader MakeReader(const void *data, uint32_t len);
// A reader over the text at data: up to its first zero octet, at most
// maxLen octets.
SigvReader MakeTextReader(const void *data, uint32_t maxLen);
// Octets still to be read.
uint32_t Left(const SigvReader &r);
// The next unread octet, where a part that is handed on begins.
const uint8_t *Here(const SigvReader &r);

// Each of these returns false, and leaves the reader as it was, when the
// octets they need are not there.
bool GetU8(SigvReader *r, uint8_t *out);
bool PeekU8(const SigvReader &r, uint8_t *out);
bool Skip(SigvReader *r, uint32_t n);
// The next n octets as a reader of their own; r moves past them.
bool GetBytes(SigvReader *r, uint32_t n, SigvReader *out);
// The octets from r up to where `mark` (a copy of r that read on) stands, as
// a reader of their own; r moves to the mark.
bool SplitTo(SigvReader *r, const SigvReader &mark, SigvReader *head);

// Drops trailing octets that are among `chars`.
void TrimEnd(SigvReader *r, const char *chars);
// Moves past leading octets that are among `chars`.
void SkipChars(SigvReader *r, const char *chars);

// Text: true when the unread octets start with `text`.
bool StartsWith(const SigvReader &r, const char *text);
// Moves past `text` when the unread octets start with it.
bool SkipText(SigvReader *r, const char *text);
// Moves to the first occurrence of `text` in the unread octets.
bool Find(SigvReader *r, const char *text);
// Moves past the first occurrence of `text` in the unread octets.
bool SkipPast(SigvReader *r, const char *text);

} // namespace sigv
#endif

#endif
