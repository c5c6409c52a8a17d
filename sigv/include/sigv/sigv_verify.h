/*
 * Verify-context operations: what a program calls to load trust anchors and
 * CRLs and to verify detached CMS signatures and vouchers.
 *
 * Typical use:
 *   SigvCtxParam p = {sizeof(SigvCtxParam)};
 *   SigvVerifyCtx *ctx;  SigvVerifyCreateCtx(&ctx, &p);
 *   SigvVerifyAddCert(ctx, root, rootLen);  SigvVerifyAddCrlFile(ctx, crlPath);
 *   uint32_t match;  SigvVerifyDetachSignatureQuick(ctx, contentPath, sigPath, &match);
 *   SigvVerifyDestroyCtx(ctx);
 * A signature verifies only when the call returns 0 and match is 1.
 *
 * Every operation that takes a context first checks it: 0x88100000 for a NULL
 * context, 0x88100002 for memory that is not a live context (the comments
 * below call this "the context check"). Failures are also logged, one line
 * per failing step, on standard output. Certificates and CRLs given as PEM or
 * as DER streams are copied; a context keeps at most 16 such inputs over its
 * life (0x88000501 beyond that).
 */
#ifndef SIGV_VERIFY_H
#define SIGV_VERIFY_H

#include "sigv/sigv_base.h"
#include "sigv/sigv_oid_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A verify context: trusted certificates, CRLs and the signature being
 * verified. Opaque; made by SigvVerifyCreateCtx. */
typedef struct SigvVerifyCtx SigvVerifyCtx;

/* Parameter block of SigvVerifyCreateCtx: the first word holds its size (72). */
typedef struct SigvCtxParam {
    uint64_t size;
    uint8_t reserved[64];
} SigvCtxParam;

/* Signature types: the key purpose a CMS signer certificate must have. */
#define SIGV_SIG_TYPE_CODE 1u    /* code signing (the default) */
#define SIGV_SIG_TYPE_RELEASE 2u /* release signing */

/* The content of a verified voucher. */
typedef struct SigvVoucherContent {
    uint8_t *contentType; /* eContentType OID octets */
    uint32_t contentTypeLen;
    uint8_t *content; /* the JSON document */
    uint32_t contentLen;
} SigvVoucherContent;

/* What a signature says about itself (nothing verified). */
typedef struct SigvSignatureInfo {
    uint16_t version;       /* 1 */
    uint32_t digestId;      /* AOID_SHA256 .. AOID_SM3 */
    uint32_t sigAlgoId;     /* signature algorithm id */
    uint32_t subAlgo;       /* key bits for RSA families, curve id for EC and SM2 */
    int64_t signingTime;    /* genTime of the timestamp, seconds since 1970 */
    char *sigTypeOid;       /* owned, zero-terminated */
    uint32_t sigTypeOidLen; /* including the terminator */
} SigvSignatureInfo;

/* Creates an empty verify context (code-signing type, no algorithm
 * restriction) in *out, which the caller destroys with SigvVerifyDestroyCtx.
 * 0 on success; 0x88100001 for a NULL argument, 0x88100002 when param->size is
 * not 72, 0x88000001 when memory runs out. */
SigvStatus SigvVerifyCreateCtx(SigvVerifyCtx **out, const SigvCtxParam *param);

/* Destroys a context with everything it holds. 0, or 0x88100001 for NULL. */
SigvStatus SigvVerifyDestroyCtx(SigvVerifyCtx *ctx);

/* Adds trusted certificates (self-signed roots included) from PEM or DER
 * data; CRLs in the data are ignored. The data is copied. 0 on success, also
 * when a certificate is already in the store. Failures: the context check;
 * 0x88100001 for NULL data or length 0; 0x88000205 for more than 2,000,000
 * octets; 0x88200305 for data shorter than 38 octets or PEM with a block
 * without its END line; the DER decoder's status (0x883xxxxx) for DER that
 * does not decode; 0x88000501 when the store holds 16 certificates, or for
 * DER when the context holds 16 inputs (a PEM block that finds them full is
 * skipped); 0x88200003 for a different certificate with the signature of a stored one;
 * (SigvStatus)-1 when the data holds no certificate; 0x88000001 when memory
 * runs out. */
SigvStatus SigvVerifyAddCert(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);

/* SigvVerifyAddCert on the contents of a file. Besides its statuses:
 * 0x88100001 for a NULL or empty path, 0x88000101 when the file does not open,
 * 0x88000104 when it is empty, 0x88000106 when it is larger than 2,000,000
 * octets, 0x88000102 when reading it falls short. */
SigvStatus SigvVerifyAddCertFile(SigvVerifyCtx *ctx, const char *path);

/* Adds the CRLs of PEM or DER data and the CA certificates that came with
 * them (self-signed ones are skipped; a certificate that can not be added
 * only logs a warning). The data is copied. 0 on success, also when a CRL is
 * already in the store. Failures: the context check; 0x88100001 for NULL data
 * or length 0; 0x88000205 for more than 2,000,000 octets; 0x88200102 when the
 * data does not decode or holds no CRL; 0x88000501 when the store already
 * holds 16 CRLs. */
SigvStatus SigvVerifyAddCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);

/* SigvVerifyAddCrl on the contents of a file. Failures: 0x88100001 for a NULL
 * context or path, 0x88100002 for memory that is not a live context, the file
 * statuses of SigvVerifyAddCertFile, and those of SigvVerifyAddCrl. */
SigvStatus SigvVerifyAddCrlFile(SigvVerifyCtx *ctx, const char *path);

/* Allows one more signer algorithm: sigAlgoId is a signature algorithm id
 * (AOID_SHA256WITHRSAENCRYPTION, AOID_RSASSAPSS, AOID_SHA256WITHECDSA,
 * AOID_SM2WITHSM3, ...), subAlgo its key size in bits (2048, 3072, 4096) for
 * RSA and RSASSA-PSS or its curve id for ECDSA and SM2. Once any algorithm is
 * allowed, signers with others are refused. 0 on success; the context check;
 * 0x88100006 for an id outside the four signature families, 0x88100007 for a
 * key size or curve the family does not offer. What was allowed before a
 * failure stays allowed. */
SigvStatus SigvSetSignatureAlgoType(SigvVerifyCtx *ctx, uint32_t sigAlgoId, uint32_t subAlgo);

/* Lifts every algorithm restriction. 0, or the context check's status. */
SigvStatus SigvResetSignatureAlgoType(SigvVerifyCtx *ctx);

/* Sets the key purpose signer certificates must have: SIGV_SIG_TYPE_CODE or
 * SIGV_SIG_TYPE_RELEASE. 0; the context check; 0x88100001 for another type. */
SigvStatus SigvSetSignatureType(SigvVerifyCtx *ctx, uint32_t type);

/* Decodes a detached signature (PEM or DER), verifies everything that does
 * not need the content (timestamp, signer certificate with its path and
 * CRLs, signed attributes) and registers its signer, whose content check
 * follows with Update and Final. DER data is used in place: it must stay
 * valid until the context is reset or destroyed. 0 on success. Failures: the
 * context check; 0x88100001 for NULL data or length 0; 0x88000205 for more
 * than 2,000,000 octets; 0x88200308 when the data is not a signature with a
 * signer; otherwise the status of the verification step that failed, for
 * example 0x88200012 (no CRL covers a certificate), 0x88200002 (revoked),
 * 0x88200007 (key usage or purpose), 0x88200402 (timestamp does not match).
 * A signer registered before a failure stays until Final or destruction. */
SigvStatus SigvVerifyDetachSignatureBegin(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);

/* Feeds the next chunk of content to every registered signer. 0 on success;
 * the context check; 0x88100001 for NULL data or a length of 0 or less;
 * 0x88200307 when no signer is registered; 0x88200202 when hashing fails. */
SigvStatus SigvVerifyDetachSignatureUpdate(SigvVerifyCtx *ctx, const uint8_t *data, int32_t length);

/* Finishes the content check: 0 with *match 1 when every registered signer
 * matches the content, 0 with *match 0 when one does not. Failures (with
 * *match 0): the context check; 0x88100001 for a NULL match; 0x88200307 when
 * no signer is registered; 0x88200309 for a signer without a verify handle;
 * 0x88200203 when a digest can not be finished. The registered signers are
 * released in every case. */
SigvStatus SigvVerifyDetachSignatureFinal(SigvVerifyCtx *ctx, uint32_t *match);

/* Begin on the signature file, Update with the content file in chunks of
 * 4096 octets, Final; then releases the certificates the signature brought
 * (not the self-signed roots) and, when it brought CRLs, every CRL, so the
 * context can verify the next signature. A signature verifies only with
 * status 0 and *match 1; every failure leaves *match 0. The content file may
 * be of any size. Failures: the context check; 0x88100001 for a NULL argument;
 * the file statuses of SigvVerifyAddCertFile for the signature file; for the
 * content file 0x88100001 when its path is empty, 0x88000101 when it does not
 * open, 0x88000104 when it is empty, 0x88000106 when its size is unavailable,
 * 0x88000102 for a read error; the statuses of Begin, Update and Final;
 * 0x88100005 when releasing fails. */
SigvStatus SigvVerifyDetachSignatureQuick(SigvVerifyCtx *ctx, const char *contentPath, const char *signaturePath,
                                          uint32_t *match);

/* Verifies a voucher: a signature (PEM or DER) whose signer has the voucher
 * signing purpose and whose JSON content it carries. On success (0) *out holds
 * a copy of the content type and the JSON document, which the caller frees
 * with SigvFreeVoucherContent. DER data is used in place, as for Begin.
 * Failures: the context check; 0x88100001 for a NULL argument, length 0 or a
 * signature without a signer; 0x88000205 for more than 2,000,000 octets;
 * 0x88200308 when the data is not a signature; 0x88200317 when the content
 * type is not JSON; 0x88200316 without content; 0x88200405 when the content
 * does not match; the status of any other verification step that failed;
 * 0x88000001 when memory runs out. */
SigvStatus SigvVerifyVoucherSignatureQuick(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length,
                                           SigvVoucherContent **out);

/* SigvVerifyVoucherSignatureQuick on the contents of a file; afterwards the
 * certificates the voucher brought (not the self-signed roots) and every CRL
 * are released. Besides its statuses: the file statuses of
 * SigvVerifyAddCertFile, and 0x88100005 when releasing fails. */
SigvStatus SigvVerifyVoucherSignatureQuickFile(SigvVerifyCtx *ctx, const char *path, SigvVoucherContent **out);

/* Frees a voucher content and its copies; nothing for NULL. */
void SigvFreeVoucherContent(SigvVoucherContent *content);

/* Describes a signature (PEM or DER) without verifying it: digest and
 * signature algorithm, key size or curve, the timestamp's time and the signer
 * certificate's key purpose. On success (0) *out is a new record the caller
 * frees with SigvFreeSignatureInfo. Failures: 0x88100001 for a NULL argument,
 * length 0 or a signer without a timestamp; 0x88000205 for more than
 * 2,000,000 octets; 0x88200308 when the data is not a signature; 0x88200015
 * for an unsupported digest; 0x88200016 for an unsupported signature
 * algorithm; 0x88200301 when the signer certificate is not in the signature;
 * 0x88200318 for an unsupported curve; 0x88200020 for a key size or curve
 * outside the algorithm tables; a 0x882003xx or 0x883xxxxx status when the
 * timestamp does not decode, 0x88000301 when its time is malformed; 0x88200007 when the signer certificate's
 * first key purpose is not one the library knows; 0x88000001 when memory runs
 * out. */
SigvStatus SigvGetInfoFromSignature(const uint8_t *data, uint32_t length, SigvSignatureInfo **out);

/* Frees a signature information record; nothing for NULL. */
void SigvFreeSignatureInfo(SigvSignatureInfo *info);

#ifdef __cplusplus
}
#endif

#endif
