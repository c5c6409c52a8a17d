/*
 * CMS SignedData: decoding with structural checks, and verification of
 * signers, timestamps and vouchers. The operations a program calls are in
 * sigv/sigv_verify.h.
 */
#ifndef SIGV_CMS_H
#define SIGV_CMS_H

#include "sigv_crypto.h"
#include "sigv_pki.h"
#include "sigv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes a ContentInfo with SignedData and the certificates and CRLs it
 * carries; checks content type against the signer's algorithm and versions.
 * 0x88200312 for any decoding or structure failure, 0x88200308 without a
 * signer, 0x88200311 for a signer algorithm outside the OID table. The record
 * is freed with SigvFreeSignedData; data must outlive it. */
SigvStatus SigvPkcs7DecodeSigned(const uint8_t *data, uint32_t length, SigvSignedData **out, uint32_t *consumed);

#define SIGV_MAX_SIGNATURE_LEN 516

/* A signer registered by Begin whose content digest (with signed attributes)
 * or signature (without) is checked once the content has been streamed. */
typedef struct SigvPendingSigner {
    SigvDigestHandle *digest;
    int32_t hashId;
    uint8_t expected[SIGV_MAX_DIGEST_LEN];
    uint32_t expectedLen;
    SigvVerifyHandle *verify;
    uint8_t signature[SIGV_MAX_SIGNATURE_LEN];
    uint32_t signatureLen;
} SigvPendingSigner;

/* Feeds the pending signers (SigvVerifyDetachSignatureUpdate) at most size
 * octets of fp, in chunks: the size the content file had when it was opened,
 * so a file that grows meanwhile is not followed, and one that shrinks ends
 * early; either way its digest differs. 0x88000102 for a read error, else
 * the update's status. */
SigvStatus InternalFeedContent(SigvVerifyCtx *ctx, FILE *fp, uint64_t size);

/* Signer kinds of InternalVerifySignerInfo. */
#define SIGV_SIGNER_TIMESTAMP 0
#define SIGV_SIGNER_VOUCHER 1

/* Adds the SignedData's certificates (roots skipped) and CRLs to the store. */
SigvStatus InternalAddCmsCertsCrlsToStore(SigvVerifyCtx *ctx, const SigvSignedData *sd);
/* 0 when the list names the signer's digest algorithm with the same
 * parameters (absent and NULL differ), else 0x88200309. */
SigvStatus SigvCheckDigestListed(const SigvDigestAlgList *list, const SigvShortAlgId *digest);
SigvStatus InternalCheckContentType(const SigvSignedData *sd, const SigvSignerInfo *signer);
/* Key usage digitalSignature, a shared key purpose, and a valid path. */
SigvStatus InternalVerifyIssuerCert(SigvVerifyCtx *ctx, SigvCert *cert, uint32_t purpose);
/* Verifies the signer's signature over its signed attributes (as a SET). */
SigvStatus InternalPkcs7DetachedSignatureVerify(const SigvSignerInfo *signer, const SigvCert *cert, uint32_t *match);
SigvStatus InternalGetDigestFromSignerInfo(const SigvSignerInfo *signer, SigvPendingSigner **out);
void InternalFreeVerifyProcess(SigvPendingSigner *pending);
SigvStatus InternalVerifySignerInfo(SigvVerifyCtx *ctx, const SigvSignedData *sd, const SigvSignerInfo *signer,
                                    const SigvAsnValue *content, uint32_t kind);
/* Verifies the signer's timestamp token and sets ctx->verifyTime to its genTime. */
SigvStatus InternalVerifyTimeStamp(SigvVerifyCtx *ctx, const SigvSignerInfo *signer);
/* Verifies everything that does not need the content and registers pending signers. */
SigvStatus SigvVerifyCms(SigvVerifyCtx *ctx, const SigvSignedData *sd);
/* Verifies a voucher and hands out a copy of its JSON content (free with
 * SigvFreeVoucherContent). */
SigvStatus SigvVerifyVoucherSignature(SigvVerifyCtx *ctx, const SigvSignedData *sd, SigvVoucherContent **out);

#ifdef __cplusplus
}
#endif

#endif
