/*
 * CRL files decoded into a verify context, summarised as SigvCrlInfo, and
 * compared to tell which of two CRL sets is newer. The context checks and
 * their statuses are those of sigv/sigv_verify.h.
 */
#ifndef SIGV_CRL_H
#define SIGV_CRL_H

#include "sigv/sigv_verify.h"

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
    SigvSerial issuerSerial; /* serial of the certificate that issued the CRL */
    SigvSerial *revoked;     /* owned; filled only for CRLs of self-signed issuers */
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

/* Replaces the context's CRLs with those of PEM or DER data and describes
 * each in a new list (*out), which the caller frees with SigvFreeCrlInfoList.
 * The data must hold 1 to 16 CRLs and the certificates that issued them
 * (self-signed ones are skipped); it is copied. The context's earlier CRLs
 * are released first, whatever follows. A CRL whose information can not be
 * built is left out of the list. 0 on success. Failures: the context check;
 * 0x88100001 for NULL data or out, or length 0; 0x88000205 for more than
 * 2,000,000 octets; 0x88200102 when the data does not decode, or its CRLs or
 * certificates (none at all included) can not be added; 0x88200108 when it
 * holds no CRL. */
SigvStatus SigvDecodeCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length, SigvCrlInfoList **out);

/* SigvDecodeCrl on the contents of a file. Besides its statuses: 0x88100001
 * for a NULL or empty path, 0x88000101 when the file does not open,
 * 0x88000104 when it is empty, 0x88000106 when it is larger than 2,000,000
 * octets, 0x88000102 when reading it falls short. */
SigvStatus SigvDecodeCrlFile(SigvVerifyCtx *ctx, const char *path, SigvCrlInfoList **out);

/* Tells which of two CRL sets is newer: *result SIGV_CRL_SAME, _A_NEWER,
 * _B_NEWER, or _MIXED (some issuers newer in each, with status 0). Every CRL
 * must have a verified issuer and each issuer may appear once per list; the
 * newer list must cover every issuer of the older one (or its root CRL must
 * revoke that issuer). Failures: the context check; 0x88100001 for a NULL
 * argument or a list of more than 16; 0x88200105 for an empty list;
 * 0x88200106 for a CRL without a verified issuer, 0x88200109 for an issuer
 * twice in one list, 0x88200110 for an issuer of the older list missing from
 * the newer one (these three with *result SIGV_CRL_MIXED). */
SigvStatus SigvCrlCompare(SigvVerifyCtx *ctx, const SigvCrlInfoList *a, const SigvCrlInfoList *b, uint32_t *result);

/* Frees an information list with its entries. 0, or 0x88100001 for a NULL
 * context or list or a list of more than 16 (then nothing is freed). */
SigvStatus SigvFreeCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList *list);

#ifdef __cplusplus
}
#endif

#endif
