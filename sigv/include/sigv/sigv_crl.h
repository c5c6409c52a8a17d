/*
 * CRL files decoded into a verify context, summarised as SigvCrlInfo, and
 * compared to tell which of two CRL sets is newer.
 */
#ifndef SIGV_CRL_H
#define SIGV_CRL_H

#include "sigv/sigv_pki.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGV_SERIAL_MAX 32
#define SIGV_ISSUER_TEXT_MAX 256

typedef struct SigvSerial {
    uint8_t octets[SIGV_SERIAL_MAX];
    uint32_t len;
} SigvSerial;

typedef struct SigvCrlInfo {
    uint32_t verified; /* 1 when the CRL's issuer certificate passed path verification */
    int64_t thisUpdate;
    int64_t nextUpdate;
    char issuer[SIGV_ISSUER_TEXT_MAX];
    SigvSerial issuerSerial;  /* serial of the certificate that issued the CRL */
    SigvSerial *revoked;      /* owned; filled only for CRLs of self-signed issuers */
    uint32_t revokedCount;
} SigvCrlInfo;

typedef struct SigvCrlInfoList {
    SigvCrlInfo *items[SIGV_LIST_CAPACITY];
    int32_t count;
} SigvCrlInfoList;

/* Results of SigvCrlCompare. */
#define SIGV_CRL_SAME 0u
#define SIGV_CRL_A_NEWER 1u
#define SIGV_CRL_B_NEWER 2u
#define SIGV_CRL_MIXED 3u

SigvStatus InternalGetCrlTimes(const SigvCrl *crl, int64_t *thisUpdate, int64_t *nextUpdate);
/* Verifies the CRL's issuer at the CRL's thisUpdate and records the result. */
SigvStatus SigvPkiVerifyCrlIssuer(SigvVerifyCtx *ctx, SigvCrlInfo *info, const SigvCrl *crl);
SigvStatus SigvGetCrlInfo(SigvVerifyCtx *ctx, const SigvCrl *crl, SigvCrlInfo **out);
SigvStatus InternalBuildCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList **out, const SigvList *crls);
/* Replaces the context's CRLs with those of the buffer (PEM or DER, with at
 * least one issuing certificate) and describes each. 0x88200102 when the
 * CRLs or certificates can not be added. */
SigvStatus SigvDecodeCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length, SigvCrlInfoList **out);
SigvStatus SigvDecodeCrlFile(SigvVerifyCtx *ctx, const char *path, SigvCrlInfoList **out);
/* *result: SIGV_CRL_SAME, _A_NEWER, _B_NEWER or _MIXED. 0x88200105 for an empty
 * list, 0x88200106 for an unverified info, 0x88200109 for one issuer twice,
 * 0x88200110 for an issuer of the older list missing from the newer. */
SigvStatus SigvCrlCompare(SigvVerifyCtx *ctx, const SigvCrlInfoList *a, const SigvCrlInfoList *b, uint32_t *result);
SigvStatus SigvFreeCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList *list);

#ifdef __cplusplus
}
#endif

#endif
