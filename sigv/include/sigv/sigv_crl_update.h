/*
 * CRL update lists and certificate and CRL information lists, for programs
 * that distribute CRL bundles.
 *
 * An update list holds the CRLs and CA certificates of one bundle (at most 16
 * of each) and the serials revoked by the bundle's root CRLs. Comparing the
 * lists of an installed and a new bundle gives the set to install: the newer
 * CRL of each issuer, the installed certificates, and nothing whose issuing
 * certificate a root CRL revokes.
 *
 * An information list describes the certificates and CRLs of a buffer (PEM
 * or DER) without a verify context.
 *
 * Items point into DER buffers that the verify context keeps: an update list
 * must not outlive the context it was decoded with.
 */
#ifndef SIGV_CRL_UPDATE_H
#define SIGV_CRL_UPDATE_H

#include "sigv/sigv_crl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGV_UPDATE_KIND_CRL 1u
#define SIGV_UPDATE_KIND_CERT 2u
#define SIGV_UPDATE_MAX_ITEMS 32
#define SIGV_UPDATE_MAX_PER_KIND 16
#define SIGV_UPDATE_REVOKE_LISTS 5
#define SIGV_UPDATE_NAME_SIZE 256

typedef struct SigvUpdateItem {
    uint8_t kind;         /* SIGV_UPDATE_KIND_* */
    const uint8_t *der;   /* the CRL's or certificate's DER (not owned) */
    uint32_t derLen;
    int64_t thisUpdate;   /* CRLs */
    int32_t crlNumber;    /* CRLs */
    uint8_t serial[SIGV_SERIAL_MAX]; /* certificate: its own; CRL: its issuer's */
    uint32_t serialLen;
    char name[SIGV_UPDATE_NAME_SIZE]; /* CRL: readable issuer; certificate: readable subject */
} SigvUpdateItem;

typedef struct SigvRevokedSerials {
    SigvSerial *entries; /* owned */
    uint32_t count;
} SigvRevokedSerials;

typedef struct SigvCrlUpdateList {
    int32_t itemCount;
    int32_t certCount;
    SigvUpdateItem *items[SIGV_UPDATE_MAX_ITEMS]; /* owned */
    SigvRevokedSerials revoked[SIGV_UPDATE_REVOKE_LISTS];
} SigvCrlUpdateList;

typedef struct SigvUpdateInput {
    const uint8_t *data;
    uint32_t length;
    uint32_t verify;    /* 1: every CRL must verify under the context's roots */
    uint32_t withCerts; /* 1: the bundle's certificates become items too (needs verify) */
} SigvUpdateInput;

typedef struct SigvCrlBrief {
    uint32_t sigAlgId;
    char *issuer; /* owned */
    uint32_t issuerSize; /* with the terminating zero */
    int64_t thisUpdate;
    int64_t nextUpdate;
    int32_t crlNumber;
} SigvCrlBrief;

typedef struct SigvCertInfo {
    uint8_t serial[SIGV_SERIAL_MAX];
    uint32_t serialLen;
    uint32_t sigAlgId;
    char *issuer; /* owned */
    uint32_t issuerSize;
    int64_t notBefore;
    int64_t notAfter;
    char *subject; /* owned */
    uint32_t subjectSize;
    uint64_t keyBits;
} SigvCertInfo;

typedef struct SigvCrlCertInfoList {
    int32_t crlCount;
    int32_t certCount;
    SigvCrlBrief *crls[SIGV_LIST_CAPACITY];
    SigvCertInfo *certs[SIGV_LIST_CAPACITY];
} SigvCrlCertInfoList;

/* Decodes a CRL bundle into a new update list (freed with SigvFreeUpdateList).
 * With input->verify the bundle's CRLs and CA certificates go into the
 * context's store, every CRL must verify (0x88200106 otherwise; a CRL whose
 * information can not be built is left out) and each item records the serial
 * of its issuing certificate; the revoked serials of CRLs issued by roots are
 * kept. 0x88100001 for bad arguments or verify 0 with withCerts 1, 0x88200102
 * when the bundle can not be added. */
SigvStatus SigvDecodeCrlToList(SigvVerifyCtx *ctx, const SigvUpdateInput *input, SigvCrlUpdateList **out);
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
SigvStatus InternalAddToUpdateList(SigvCrlUpdateList *list, const SigvUpdateItem *item,
                                   const SigvCrlUpdateList *other);
/* 0x88200105 empty, 0x88100001 unknown kind, 0x88200109 two CRLs of one
 * issuer or one certificate twice. */
SigvStatus SigvCheckCrlUpdateList(const SigvCrlUpdateList *list);
/* Merges the old list into `result` (which starts as the new list's items):
 * see SigvCrlUpdateListCompare. 0x88200106 when a CRL's number and
 * thisUpdate disagree on which is newer. */
SigvStatus SigvCrlListCompare(const SigvCrlUpdateList *oldList, const SigvCrlUpdateList *newList,
                              SigvCrlUpdateList *result);
/* The set to install when `newList` replaces `oldList`, in a new list. */
SigvStatus SigvCrlUpdateListCompare(SigvVerifyCtx *ctx, const SigvCrlUpdateList *oldList,
                                    const SigvCrlUpdateList *newList, SigvCrlUpdateList **out);
/* 0x88100001 for NULL or more than 16 items of a kind (nothing freed then). */
SigvStatus SigvFreeUpdateList(SigvCrlUpdateList *list);

/* Verdicts of SigvCheckCrlFileWhole. */
#define SIGV_CRL_FILE_WHOLE 0u         /* every octet belongs to a decoded certificate or CRL */
#define SIGV_CRL_FILE_BAD_BLOCK 1u     /* a block, or the whole buffer, did not decode */
#define SIGV_CRL_FILE_TRAILING_DATA 2u /* data follows the last certificate or CRL */

/* Whether a CRL file holds nothing but certificates and CRLs that decode, as
 * a file that replaces a stored CRL file must: the decoders themselves skip
 * damaged PEM blocks and ignore a short DER tail. PEM: every block, whatever
 * its label, must decode into a certificate or CRL (at most 16 blocks), and
 * only blanks, tabs and line ends may follow the last block; DER: the
 * certificates and CRLs must fill the buffer exactly. The verdict goes to
 * *verdict and the number of CRLs decoded to *crlCount; SIGV_OK whenever a
 * verdict was reached. 0x88100001 for NULL arguments or length 0, the status
 * of SigvCheckBufLen, 0x88000001 when memory runs out. */
SigvStatus SigvCheckCrlFileWhole(const uint8_t *data, uint32_t length, uint32_t *verdict, uint32_t *crlCount);

/* Describes the CRLs and certificates of a PEM or DER buffer in a new list
 * (freed with SigvCrlCertInfoListFree). Key lengths are measured by the
 * family of the certificate's own signature algorithm. */
SigvStatus SigvDecodeCrlCertInfoToList(const uint8_t *data, uint32_t length, SigvCrlCertInfoList **out);
SigvStatus SigvAddCrlsInfoToList(SigvCrlCertInfoList *list, const SigvList *crls);
SigvStatus SigvAddCertsInfoToList(SigvCrlCertInfoList *list, const SigvList *certs);
SigvStatus SigvCrlCertInfoListFree(SigvCrlCertInfoList *list);

#ifdef __cplusplus
}
#endif

#endif
