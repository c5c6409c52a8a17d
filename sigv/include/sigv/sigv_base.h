/*
 * Signature library: status codes and limits shared by the whole interface.
 *
 * Every library operation returns a SigvStatus: 0 is success, anything else
 * is 0x88 | module octet | 16-bit code (module 0x00 common services, 0x10
 * arguments and context, 0x20 verification, 0x30 DER decoding). A few
 * operations return (SigvStatus)-1; their comments say so.
 */
#ifndef SIGV_BASE_H
#define SIGV_BASE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SigvStatus;

/* Common services (module 0x00). */
#define SIGV_OK 0x00000000u
#define SIGV_ERR_ALGO_NOT_IN_TABLE 0x88000000u
#define SIGV_ERR_NO_MEMORY 0x88000001u
#define SIGV_ERR_DIGEST_TOO_LONG 0x88000002u
#define SIGV_ERR_FILE_OPEN 0x88000101u
#define SIGV_ERR_FILE_READ 0x88000102u
#define SIGV_ERR_FILE_EMPTY 0x88000104u
#define SIGV_ERR_FILE_TOO_LARGE 0x88000106u
#define SIGV_ERR_DER_END 0x88000201u
#define SIGV_ERR_BUF_TOO_LONG 0x88000205u
#define SIGV_ERR_TIME_FORMAT 0x88000301u
#define SIGV_ERR_BASE64 0x88000302u
#define SIGV_WARN_ATTR_TOO_LONG 0x880004ffu
#define SIGV_ERR_LIST_FULL 0x88000501u
/* Arguments and context (module 0x10). */
#define SIGV_ERR_NO_CTX 0x88100000u
#define SIGV_ERR_PARAM 0x88100001u
#define SIGV_ERR_CTX_MARKER 0x88100002u
#define SIGV_ERR_RESET 0x88100005u
#define SIGV_ERR_ALGO_TYPE 0x88100006u
#define SIGV_ERR_SUB_ALGO_TYPE 0x88100007u
/* Verification (module 0x20). */
#define SIGV_ERR_CERT_DUPLICATE 0x88200001u
#define SIGV_ERR_CERT_REVOKED 0x88200002u
#define SIGV_ERR_CERT_SAME_SIGNATURE 0x88200003u
#define SIGV_ERR_ISSUER_NOT_FOUND 0x88200004u
#define SIGV_ERR_KEY_USAGE 0x88200007u
#define SIGV_ERR_NAME_OR_TAG 0x88200008u
#define SIGV_ERR_PATH_NOT_VERIFIED 0x88200009u
#define SIGV_ERR_NO_CRL 0x88200012u
#define SIGV_ERR_CERT_NOT_YET_VALID 0x88200013u
#define SIGV_ERR_CERT_EXPIRED 0x88200014u
#define SIGV_ERR_DIGEST_UNSUPPORTED 0x88200015u
#define SIGV_ERR_SIG_ALGO_UNSUPPORTED 0x88200016u
#define SIGV_ERR_PATH_TOO_DEEP 0x88200018u
#define SIGV_ERR_KEY_SIZE_UNSUPPORTED 0x88200020u
#define SIGV_ERR_CRL_DECODE 0x88200102u
#define SIGV_WARN_CRL_EXPIRED 0x88200103u
#define SIGV_ERR_CRL_ISSUER 0x88200104u
#define SIGV_ERR_CRL_LIST_EMPTY 0x88200105u
#define SIGV_ERR_CRL_INFO 0x88200106u
#define SIGV_ERR_CRL_DUPLICATE 0x88200107u
#define SIGV_ERR_CRL_NONE 0x88200108u
#define SIGV_ERR_CRL_SAME_ISSUER 0x88200109u
#define SIGV_ERR_CRL_ISSUER_MISSING 0x88200110u
#define SIGV_ERR_CRL_SIG_ALGO 0x88200111u
#define SIGV_ERR_CRYPTO_INIT 0x88200201u
#define SIGV_ERR_CRYPTO_UPDATE 0x88200202u
#define SIGV_ERR_CRYPTO_FINAL 0x88200203u
#define SIGV_ERR_SIGNER_CERT 0x88200301u
#define SIGV_ERR_SIGNER_DIGESTS 0x88200303u
#define SIGV_ERR_PEM 0x88200305u
#define SIGV_ERR_SIGNER_DIGEST_ALGO 0x88200306u
#define SIGV_ERR_NO_PENDING_SIGNER 0x88200307u
#define SIGV_ERR_SIGNATURE_DECODE 0x88200308u
#define SIGV_ERR_SIGNED_ATTRS 0x88200309u
#define SIGV_ERR_VERIFY_INFO 0x88200310u
#define SIGV_ERR_SIGNER_ALGO 0x88200311u
#define SIGV_ERR_SIGNED_DATA 0x88200312u
#define SIGV_ERR_PSS_PARAMS 0x88200314u
#define SIGV_ERR_VOUCHER_NO_CONTENT 0x88200316u
#define SIGV_ERR_VOUCHER_NOT_JSON 0x88200317u
#define SIGV_ERR_CURVE 0x88200318u
#define SIGV_ERR_TS_SIGNER_CERT 0x88200401u
#define SIGV_ERR_TS_IMPRINT 0x88200402u
#define SIGV_ERR_TS_DIGEST 0x88200403u
#define SIGV_ERR_VOUCHER_DIGEST 0x88200405u
#define SIGV_ERR_TS_CONTENT_TYPE 0x88200406u
/* DER decoding (module 0x30). */
#define SIGV_ERR_NO_DECODER 0x88300000u
#define SIGV_ERR_IDENTIFIER 0x88300001u
#define SIGV_ERR_WRONG_TAG 0x88300003u
#define SIGV_ERR_LENGTH 0x88300101u
#define SIGV_ERR_LOOKAHEAD 0x88300202u
#define SIGV_ERR_SEQUENCE 0x88300401u
#define SIGV_ERR_BIT_STRING 0x88300501u
#define SIGV_ERR_INTEGER 0x88300601u
#define SIGV_ERR_LIST 0x88300701u
#define SIGV_ERR_BOOLEAN 0x88300801u
/* A certificate's or CRL's signatureAlgorithm differs from the signature
 * field inside its signed part. */
#define SIGV_ERR_ALGORITHM_MISMATCH 0x88300901u

/* Largest buffer or file the library accepts, in bytes. */
#define SIGV_MAX_BUF_LEN 2000000u
/* Capacity of the library's fixed lists (16 entries). */
#define SIGV_LIST_CAPACITY 16

/* The library's version text, "Signature Verify SIGV Library 23.0.0": a
 * static string, never freed. */
const char *SigvGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
