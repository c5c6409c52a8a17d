/*
 * Foundation of the signature library: platform hooks, pointer lists,
 * whole-file reading and the log line every failing operation prints.
 */
#ifndef SIGV_COMMON_H
#define SIGV_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sigv/sigv_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed file label printed in every log line; no file of that name is written. */
#define SIGV_LOG_LABEL "sigv_log.log"

/* Log levels of SigvLogCallback. */
#define SIGV_LOG_ERROR 0
#define SIGV_LOG_WARNING 1

/* A count and SIGV_LIST_CAPACITY item pointers. Items belong to whoever pushed them. */
typedef struct SigvList {
    int32_t count;
    void *items[SIGV_LIST_CAPACITY];
} SigvList;

/* Allocates size bytes into *out (set to NULL first). 0x88100001 for a null
 * out pointer or size 0, 0x88000001 when the allocation fails. */
SigvStatus SigvPalMalloc(void **out, size_t size);
/* SigvPalMalloc, then zero-fills the block. */
SigvStatus SigvMallocZero(void **out, size_t size);
/* Free a block from SigvPalMalloc; nothing for NULL. */
void SigvPalFree(void *p);
void SigvFree(void *p);
/* memcmp/strncmp; -1 when either pointer is NULL. */
int SigvPalMemcmp(const void *a, const void *b, size_t n);
int SigvPalStrncmp(const char *a, const char *b, size_t n);
/* First occurrence of pattern in text, NULL when either is NULL. */
const char *SigvPalStrstr(const char *text, const char *pattern);
/* Length of text, 0 for NULL. */
size_t SigvPalStrlen(const char *text);
/* 0 when both texts are equal (or the same pointer), -1 otherwise or for NULL. */
int SigvPalStrEqual(const char *a, const char *b);
/* Resolves path (shorter than 4096) with realpath and opens it for reading
 * ("r" or "rb"; a "+" opens it for writing too) through the programs' checked
 * open (checkedopen/): never blocking, and only a regular file. NULL on any
 * failure, another mode included. */
FILE *SigvPalFopen(const char *path, const char *mode);
/* Reads up to length bytes. Returns the count; 0 for a NULL buffer, length 0,
 * or a read error (which prints "Error occurred while reading file."). A read
 * error also leaves the stream's error flag set, which callers test with ferror. */
size_t SigvPalFread(void *buffer, size_t length, FILE *file);
/* fclose; -1 for NULL. */
int SigvPalFclose(FILE *file);
/* Size of the file (the position is kept); 0 for NULL or when unavailable. */
long SigvPalFileSize(FILE *file);
/* Prints one log line: "[ERROR]"/"[WARNING]", label(line):(function):message,
 * "(err:%x)" for a non-zero status, then "\r\n". Nothing when function,
 * message or label is NULL. */
void SigvPalPrint(int level, const char *label, int line, const char *function, SigvStatus status, const char *message);

/* Formats and prints one log line; level 0 error, 1 warning, others print nothing. */
void SigvLogCallback(int level, const char *label, int line, const char *function, SigvStatus status,
                     const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 6, 7)))
#endif
    ;

/* Appends item; 0x88100001 for NULL list or item, 0x88000501 when 16 items are held. */
SigvStatus SigvListPush(SigvList *list, void *item);
/* Calls freeItem on every item in order, then empties the list. */
void SigvListClear(SigvList *list, void (*freeItem)(void *));
/* Stable in-place sort: items k and k+1 swap when cmp(k, k+1) > 0.
 * 0x88100001 for a NULL list or comparator. */
SigvStatus SigvListSort(SigvList *list, int (*cmp)(const void *, const void *));
/* 0 for at most 2,000,000 bytes, else logs and returns 0x88000205. */
SigvStatus SigvCheckBufLen(size_t length);
/* Reads a whole file (1..2,000,000 bytes) into a new buffer the caller frees
 * with SigvFree. 0x88100001 empty path, 0x88000101 open failed, 0x88000104
 * empty or size unavailable, 0x88000106 too large, 0x88000102 short read. */
SigvStatus SigvReadFile(const char *path, uint8_t **outBuf, uint32_t *outLen);
/* Closes the file; a failing close is logged as a warning. */
void SigvCloseFile(FILE *file);

#ifdef __cplusplus
}
#endif

#endif
