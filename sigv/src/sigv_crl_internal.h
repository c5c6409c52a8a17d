/*
 * Steps of the CRL operations of sigv/sigv_crl.h and sigv/sigv_crl_update.h:
 * CRL information of a verify context, and the items and lists of update and
 * information lists.
 */
#ifndef SIGV_CRL_INTERNAL_H
#define SIGV_CRL_INTERNAL_H

#include "sigv/sigv_crl.h"
#include "sigv/sigv_crl_update.h"
#include "sigv_pki.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CRL information. */
SigvStatus InternalGetCrlTimes(const SigvCrl *crl, int64_t *thisUpdate, int64_t *nextUpdate);
/* Verifies the CRL's issuer at the CRL's thisUpdate and records the result. */
SigvStatus SigvPkiVerifyCrlIssuer(SigvVerifyCtx *ctx, SigvCrlInfo *info, const SigvCrl *crl);
SigvStatus SigvGetCrlInfo(SigvVerifyCtx *ctx, const SigvCrl *crl, SigvCrlInfo **out);
SigvStatus InternalBuildCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList **out, const SigvList *crls);

/* Update lists. */
/* Fills a CRL item: DER, number, thisUpdate and readable issuer. */
SigvStatus SigvSetCrlAddrInfo(SigvUpdateItem *item, const SigvCrl *crl);
/* Appends a certificate item for each certificate; 0x88100001 past 16. */
SigvStatus SigvAddCertsToUpdateList(SigvCrlUpdateList *list, const SigvList *certs);
/* Copies the info's revoked serials (if any) into revoked list *index and
 * raises *index; 0x88000501 when all five lists are used. */
SigvStatus SigvCopyRevokeList(SigvCrlUpdateList *list, uint32_t *index, const SigvCrlInfo *info);
/* 1 when the item's serial is among the list's revoked serials, else 0. */
int InternalIsInUpdateList(const SigvCrlUpdateList *list, const SigvUpdateItem *item);
/* Appends a copy of the item unless `other` (may be NULL) revokes its serial;
 * 0x88200106 when the list is full. */
SigvStatus InternalAddToUpdateList(SigvCrlUpdateList *list, const SigvUpdateItem *item, const SigvCrlUpdateList *other);
/* Merges the old list into `result` (which starts as the new list's items):
 * see SigvCrlUpdateListCompare. 0x88200106 when a CRL's number and
 * thisUpdate disagree on which is newer. */
SigvStatus SigvCrlListCompare(const SigvCrlUpdateList *oldList, const SigvCrlUpdateList *newList,
                              SigvCrlUpdateList *result);

/* Information lists. */
SigvStatus SigvAddCrlsInfoToList(SigvCrlCertInfoList *list, const SigvList *crls);
SigvStatus SigvAddCertsInfoToList(SigvCrlCertInfoList *list, const SigvList *certs);

#ifdef __cplusplus
}
#endif

#endif
