/*
 * PEM armour, base64 and DER streams: turns a buffer of PEM or DER
 * certificates, CRLs or a CMS signature into decoded records. Every DER
 * buffer the records point into is pushed to the caller's buffer list (at
 * most 16 buffers), which the caller keeps until the records are released.
 */
#ifndef SIGV_PEM_H
#define SIGV_PEM_H

#include "sigv_x509.h"

#ifdef __cplusplus
/* The markers of the armour lines "-----BEGIN <label>-----" and
 * "-----END <label>-----". */
inline constexpr char kPemBegin[] = "-----BEGIN";
inline constexpr char kPemEnd[] = "-----END";
inline constexpr char kPemDashes[] = "-----";
/* What may surround PEM blocks: blanks, tabs and line ends. */
inline constexpr char kPemSpace[] = " \t\r\n";
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Value InternalB64NextChar reports for the padding character. */
#define SIGV_B64_PAD 64

/* Next significant base64 character at *pos (CR and LF skipped) as its 6-bit
 * value, or SIGV_B64_PAD for "="; 0x88000302 at the end or for a character
 * outside the alphabet. */
SigvStatus InternalB64NextChar(const char *text, const char *end, const char **pos, uint8_t *out);
/* Without a buffer, or with *size below the decoded length, stores the decoded
 * length in *size; otherwise decodes into buffer and stores the octet count.
 * Never writes more than the decoded length. 0x88100001 for NULL text or size
 * or length 0, 0x88000302 for invalid base64. */
SigvStatus InternalB64GetDecLen(const char *text, uint32_t length, uint8_t *buffer, uint32_t *size);
/* Decodes into a new buffer of exactly the decoded length (freed with SigvFree);
 * 0x88200305 when that length is 0. */
SigvStatus InternalBase64Decode(const char *text, uint32_t length, uint8_t **out, uint32_t *outLen);
/* New zero-terminated copy of length octets (length + 1 allocated). */
SigvStatus InternalDupBuffer(uint8_t **out, const uint8_t *src, uint32_t length);

/* Back-to-back DER certificates and CRLs (up to 32 trailing octets ignored).
 * The data is copied; the copy goes to bufList. Records go to certList/crlList
 * (NULL: released at once). On failure nothing of this call stays in the lists. */
SigvStatus SigvDecodeStreamCertCrl(SigvList *bufList, const uint8_t *data, uint32_t size, SigvList *certList,
                                   SigvList *crlList);
/* PEM "CERTIFICATE" and "X509 CRL" blocks (other labels ignored, damaged
 * blocks skipped) or a DER stream: PEM when the data starts with
 * "-----BEGIN" after any blanks, tabs and line ends. 0x88200305 for input
 * shorter than 38 octets or a block without its end markers. */
SigvStatus InternalDecodePemCertCrl(SigvList *bufList, const uint8_t *data, uint32_t length, SigvList *certList,
                                    SigvList *crlList);
/* InternalDecodePemCertCrl requiring 1..16 CRLs: 0x88200102 when decoding
 * fails, 0x88200108 when no CRL was found. */
SigvStatus SigvDecodeAndCheckCrl(SigvList *bufList, const uint8_t *data, uint32_t length, SigvList *certList,
                                 SigvList *crlList);
/* One "CMS" or "PKCS7" PEM block (zero-terminated text) into a SignedData. */
SigvStatus SigvPemDecodeCms(SigvList *bufList, const char *text, uint32_t length, SigvSignedData **out);
/* A detached signature in PEM or DER. DER is decoded in place: data must
 * outlive the record and everything taken from it. Any failure gives 0x88200308. */
SigvStatus SigvDecodeSignature(SigvList *bufList, const uint8_t *data, uint32_t length, SigvSignedData **out);

#ifdef __cplusplus
}
#endif

#endif
