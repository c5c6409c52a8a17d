/*
 * Signature library: status codes, platform hooks, pointer lists, whole-file
 * reading and the log line every failing operation prints.
 *
 * Every library operation returns a SigvStatus: 0 is success, anything else
 * is 0x88 | module octet | 16-bit code (module 0x00 common services, 0x10
 * arguments and context, 0x20 verification, 0x30 DER decoding). A few
 * operations return (SigvStatus)-1; their comments say so.
 */
#ifndef SIGV_BASE_H
#define SIGV_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SigvStatus;

/* Common services (module 0x00). */
#define SIGV_OK                         0x00000000u
#define SIGV_ERR_ALGO_NOT_IN_TABLE      0x88000000u
#define SIGV_ERR_NO_MEMORY              0x88000001u
#define SIGV_ERR_DIGEST_TOO_LONG        0x88000002u
#define SIGV_ERR_FILE_OPEN              0x88000101u
#define SIGV_ERR_FILE_READ              0x88000102u
#define SIGV_ERR_FILE_EMPTY             0x88000104u
#define SIGV_ERR_FILE_TOO_LARGE         0x88000106u
#define SIGV_ERR_DER_END                0x88000201u
#define SIGV_ERR_BUF_TOO_LONG           0x88000205u
#define SIGV_ERR_TIME_FORMAT            0x88000301u
#define SIGV_ERR_BASE64                 0x88000302u
#define SIGV_WARN_ATTR_TOO_LONG         0x880004ffu
#define SIGV_ERR_LIST_FULL              0x88000501u
/* Arguments and context (module 0x10). */
#define SIGV_ERR_NO_CTX                 0x88100000u
#define SIGV_ERR_PARAM                  0x88100001u
#define SIGV_ERR_CTX_MARKER             0x88100002u
#define SIGV_ERR_RESET                  0x88100005u
#define SIGV_ERR_ALGO_TYPE              0x88100006u
#define SIGV_ERR_SUB_ALGO_TYPE          0x88100007u
/* Verification (module 0x20). */
#define SIGV_ERR_CERT_DUPLICATE         0x88200001u
#define SIGV_ERR_CERT_REVOKED           0x88200002u
#define SIGV_ERR_CERT_SAME_SIGNATURE    0x88200003u
#define SIGV_ERR_ISSUER_NOT_FOUND       0x88200004u
#define SIGV_ERR_KEY_USAGE              0x88200007u
#define SIGV_ERR_NAME_OR_TAG            0x88200008u
#define SIGV_ERR_PATH_NOT_VERIFIED      0x88200009u
#define SIGV_ERR_NO_CRL                 0x88200012u
#define SIGV_ERR_CERT_NOT_YET_VALID     0x88200013u
#define SIGV_ERR_CERT_EXPIRED           0x88200014u
#define SIGV_ERR_DIGEST_UNSUPPORTED     0x88200015u
#define SIGV_ERR_SIG_ALGO_UNSUPPORTED   0x88200016u
#define SIGV_ERR_PATH_TOO_DEEP          0x88200018u
#define SIGV_ERR_KEY_SIZE_UNSUPPORTED   0x88200020u
#define SIGV_ERR_CRL_DECODE             0x88200102u
#define SIGV_WARN_CRL_EXPIRED           0x88200103u
#define SIGV_ERR_CRL_ISSUER             0x88200104u
#define SIGV_ERR_CRL_LIST_EMPTY         0x88200105u
#define SIGV_ERR_CRL_INFO               0x88200106u
#define SIGV_ERR_CRL_DUPLICATE          0x88200107u
#define SIGV_ERR_CRL_NONE               0x88200108u
#define SIGV_ERR_CRL_SAME_ISSUER        0x88200109u
#define SIGV_ERR_CRL_ISSUER_MISSING     0x88200110u
#define SIGV_ERR_CRL_SIG_ALGO           0x88200111u
#define SIGV_ERR_CRYPTO_INIT            0x88200201u
#define SIGV_ERR_CRYPTO_UPDATE          0x88200202u
#define SIGV_ERR_CRYPTO_FINAL           0x88200203u
#define SIGV_ERR_SIGNER_CERT            0x88200301u
#define SIGV_ERR_SIGNER_DIGESTS         0x88200303u
#define SIGV_ERR_PEM                    0x88200305u
#define SIGV_ERR_SIGNER_DIGEST_ALGO     0x88200306u
#define SIGV_ERR_NO_PENDING_SIGNER      0x88200307u
#define SIGV_ERR_SIGNATURE_DECODE       0x88200308u
#define SIGV_ERR_SIGNED_ATTRS           0x88200309u
#define SIGV_ERR_VERIFY_INFO            0x88200310u
#define SIGV_ERR_SIGNER_ALGO            0x88200311u
#define SIGV_ERR_SIGNED_DATA            0x88200312u
#define SIGV_ERR_PSS_PARAMS             0x88200314u
#define SIGV_ERR_VOUCHER_NO_CONTENT     0x88200316u
#define SIGV_ERR_VOUCHER_NOT_JSON       0x88200317u
#define SIGV_ERR_CURVE                  0x88200318u
#define SIGV_ERR_TS_SIGNER_CERT         0x88200401u
#define SIGV_ERR_TS_IMPRINT             0x88200402u
#define SIGV_ERR_TS_DIGEST              0x88200403u
#define SIGV_ERR_VOUCHER_DIGEST         0x88200405u
#define SIGV_ERR_TS_CONTENT_TYPE        0x88200406u
/* DER decoding (module 0x30). */
#define SIGV_ERR_NO_DECODER             0x88300000u
#define SIGV_ERR_IDENTIFIER             0x88300001u
#define SIGV_ERR_WRONG_TAG              0x88300003u
#define SIGV_ERR_LENGTH                 0x88300101u
#define SIGV_ERR_LOOKAHEAD              0x88300202u
#define SIGV_ERR_SEQUENCE               0x88300401u
#define SIGV_ERR_BIT_STRING             0x88300501u
#define SIGV_ERR_INTEGER                0x88300601u
#define SIGV_ERR_LIST                   0x88300701u
#define SIGV_ERR_BOOLEAN                0x88300801u

/* Largest buffer or file the library accepts, in bytes. */
#define SIGV_MAX_BUF_LEN 2000000u
/* Capacity of a SigvList. */
#define SIGV_LIST_CAPACITY 16
/* Fixed file label printed in every log line; no file of that name is written. */
#define SIGV_LOG_LABEL "sigv_log.log"

/* Log levels of SigvLogCallback. */
#define SIGV_LOG_ERROR 0
#define SIGV_LOG_WARNING 1

/* A count and 16 item pointers. Items belong to whoever pushed them. */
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
/* Resolves path (shorter than 4096) with realpath and opens it; NULL on any failure. */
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
void SigvPalPrint(int level, const char *label, int line, const char *function, SigvStatus status,
                  const char *message);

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
/* "Signature Verify SIGV Library 23.0.0". */
const char *SigvGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
