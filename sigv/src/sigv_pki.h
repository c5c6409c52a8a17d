/*
 * Verify context, PKI store and certificate path verification.
 *
 * A certificate is valid when its chain of signatures leads to a self-signed
 * certificate in the store, it is inside its validity period at the context's
 * verification time, and a CRL whose own issuer verifies the same way does not
 * revoke it.
 */
#ifndef SIGV_PKI_H
#define SIGV_PKI_H

#include "sigv/sigv_verify.h"
#include "sigv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGV_CTX_MARKER 392u
#define SIGV_MAX_PATH_DEPTH 10

typedef struct SigvPkiStore {
    SigvList certs; /* SigvCert*, one reference each */
    SigvList crls;  /* SigvCrl*, one reference each */
} SigvPkiStore;

/* The verify context behind the opaque type of sigv/sigv_verify.h. */
struct SigvVerifyCtx {
    uint64_t marker;  /* SIGV_CTX_MARKER once created */
    SigvList buffers; /* DER buffers that decoded records point into */
    SigvPkiStore *store;
    SigvList pending;    /* SigvPendingSigner* registered by Begin */
    uint32_t cmsCrlFlag; /* CRLs were taken from a CMS */
    int64_t verifyTime;  /* seconds since 1970; set from the timestamp */
    int32_t lastPathStatus;
    int32_t depth;
    uint32_t sigType; /* SIGV_SIG_TYPE_* */
    uint8_t allowedDigest;
    uint8_t allowedFamily;
    uint32_t allowedSubAlgo;
};

/* 0x88100000 for NULL, 0x88100002 for a wrong marker, else 0. */
SigvStatus SigvCheckCtx(const SigvVerifyCtx *ctx);
/* Releases the store's certificates: all (all = 1) or all but the self-signed. */
SigvStatus SigvResetCert(SigvVerifyCtx *ctx, uint32_t all);
/* Releases every CRL of the store. */
SigvStatus SigvResetCrl(SigvVerifyCtx *ctx);
SigvStatus SigvPkiCreateStore(SigvVerifyCtx *ctx);
void SigvPkiDestroyStore(SigvVerifyCtx *ctx);
/* Adds one reference. 0x88200001 identical certificate stored, 0x88200003 a
 * different one with the same signature, 0x88000501 store full. */
SigvStatus SigvPkiAddCert(SigvVerifyCtx *ctx, SigvCert *cert);
/* 0x88200107 when a CRL with the same signature is stored. */
SigvStatus SigvPkiAddCrl(SigvVerifyCtx *ctx, SigvCrl *crl);
/* Adds every certificate of the list; without roots allowed, self-signed ones
 * are skipped with a warning. (SigvStatus)-1 for an empty list. */
SigvStatus SigvAddCertToStore(SigvVerifyCtx *ctx, const SigvList *certs, uint32_t rootsAllowed);
SigvStatus SigvAddCrlToStore(SigvVerifyCtx *ctx, const SigvList *crls);
/* First certificate of the list with that issuer name and serial, or NULL. */
SigvCert *InternalFindCertInList(const SigvList *certs, const SigvName *issuer, const SigvAsnValue *serial);
SigvCert *SigvPkiFindCert(const SigvVerifyCtx *ctx, const SigvName *issuer, const SigvAsnValue *serial);
SigvStatus SigvGetCertAndCrlList(SigvVerifyCtx *ctx, SigvList **certs, SigvList **crls);
/* *selfSigned = 1 when issuer and subject are equal and its own key verifies it. */
SigvStatus SigvCheckSelfSigned(SigvCert *cert, uint32_t *selfSigned);
SigvCert *InternalFindCertIssuer(SigvVerifyCtx *ctx, SigvCert *cert);
SigvCert *InternalFindCrlIssuer(SigvVerifyCtx *ctx, const SigvCrl *crl);
SigvCert *InternalFindCertRoot(SigvVerifyCtx *ctx, SigvCert *cert, int32_t depth);
/* Path verification at ctx->verifyTime. 0 with *valid 1, or a status with *valid 0.
 * strict: revocation of an end-entity certificate counts whatever its date. */
SigvStatus SigvPkiVerifyCert(SigvVerifyCtx *ctx, SigvCert *cert, uint32_t topLevel, uint32_t strict, uint32_t *valid);
/* Links every stored certificate to the first stored certificate named as its
 * issuer; 0x88200009 when that one's key does not verify it. */
SigvStatus SigvPkiVerifyCertList(SigvVerifyCtx *ctx);
/* Score comparator: -1 when a > b, 0 equal, 1 when a < b. */
int InternalCompareUint(uint32_t a, uint32_t b);

#ifdef __cplusplus
}
#endif

#endif
