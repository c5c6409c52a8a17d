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
 */
#ifndef SIGV_VERIFY_H
#define SIGV_VERIFY_H

#include "sigv/sigv_cms.h"
#include "sigv/sigv_crl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter block of SigvVerifyCreateCtx: the first word holds its size (72). */
typedef struct SigvCtxParam {
    uint64_t size;
    uint8_t reserved[64];
} SigvCtxParam;

/* 0x88100001 for NULL arguments, 0x88100002 when param->size is not 72. */
SigvStatus SigvVerifyCreateCtx(SigvVerifyCtx **out, const SigvCtxParam *param);
SigvStatus SigvVerifyDestroyCtx(SigvVerifyCtx *ctx);
/* Trusted certificates (roots allowed), PEM or DER; CRLs in the data are
 * ignored. (SigvStatus)-1 when the data holds no certificate. */
SigvStatus SigvVerifyAddCert(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);
SigvStatus SigvVerifyAddCertFile(SigvVerifyCtx *ctx, const char *path);
/* CRLs and the CA certificates that issued them (roots skipped). 0x88200102
 * when no CRL decodes; certificates failing to add only warn. */
SigvStatus SigvVerifyAddCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);
SigvStatus SigvVerifyAddCrlFile(SigvVerifyCtx *ctx, const char *path);
/* Restricts the accepted signer algorithms (ORs in one algorithm/size). */
SigvStatus SigvSetSignatureAlgoType(SigvVerifyCtx *ctx, uint32_t sigAlgoId, uint32_t subAlgo);
SigvStatus SigvResetSignatureAlgoType(SigvVerifyCtx *ctx);
/* SIGV_SIG_TYPE_CODE (code signing, default) or SIGV_SIG_TYPE_RELEASE. */
SigvStatus SigvSetSignatureType(SigvVerifyCtx *ctx, uint32_t type);
/* Decodes and verifies the signature (all but the content) and registers its
 * signer. DER data is used in place: it must stay valid until the context is
 * reset or destroyed. */
SigvStatus SigvVerifyDetachSignatureBegin(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length);
/* Feeds content to every pending signer; 0x88200307 when none is pending. */
SigvStatus SigvVerifyDetachSignatureUpdate(SigvVerifyCtx *ctx, const uint8_t *data, int32_t length);
/* *match 1 when every pending signer matches; 0x88200307 (match 0) when none
 * is pending. Pending signers are freed. */
SigvStatus SigvVerifyDetachSignatureFinal(SigvVerifyCtx *ctx, uint32_t *match);
/* Begin on the signature file, the content file streamed in 4096-octet
 * chunks, Final; then resets the certificates and CRLs the signature brought. */
SigvStatus SigvVerifyDetachSignatureQuick(SigvVerifyCtx *ctx, const char *contentPath, const char *signaturePath,
                                          uint32_t *match);
SigvStatus SigvVerifyVoucherSignatureQuick(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length,
                                           SigvVoucherContent **out);
SigvStatus SigvVerifyVoucherSignatureQuickFile(SigvVerifyCtx *ctx, const char *path, SigvVoucherContent **out);

#ifdef __cplusplus
}
#endif

#endif
