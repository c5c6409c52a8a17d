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
#include "sigv/sigv_verify.h"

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
    uint8_t kind;       /* SIGV_UPDATE_KIND_* */
    const uint8_t *der; /* the CRL's or certificate's DER (not owned) */
    uint32_t derLen;
    int64_t thisUpdate;              /* CRLs */
    int32_t crlNumber;               /* CRLs; 0 when the CRL has none that fits in 32 bits */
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
    char *issuer;        /* owned */
    uint32_t issuerSize; /* with the terminating zero */
    int64_t thisUpdate;
    int64_t nextUpdate;
    int32_t crlNumber; /* 0 when the CRL has none that fits in 32 bits */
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

/* Decodes a CRL bundle (PEM or DER, copied) into a new update list (*out),
 * which the caller frees with SigvFreeUpdateList before destroying the
 * context. The context's earlier CRLs are released first. With input->verify
 * the bundle's CRLs and CA certificates go into the context's store, every
 * CRL must verify under the context's roots (a CRL whose information can not
 * be built is left out) and each CRL item records the serial of its issuing
 * certificate; the revoked serials of CRLs issued by roots are kept. With
 * input->withCerts (needs verify) the bundle's certificates become items too.
 * 0 on success. Failures: the context check; 0x88100001 for a NULL argument,
 * no data, withCerts without verify, more than 16 items of a kind or a
 * certificate serial of more than 32 octets; 0x88000205 for more than
 * 2,000,000 octets; 0x88200102 when the bundle does not decode or can not be
 * added; 0x88200108 when it holds no CRL; 0x88000301 for a malformed time;
 * 0x88200008 for a name with an unknown attribute type; 0x88200106 for a CRL
 * that does not verify; 0x88000501 when more than five root CRLs bring
 * revoked serials; 0x88000001 when memory runs out. */
SigvStatus SigvDecodeCrlToList(SigvVerifyCtx *ctx, const SigvUpdateInput *input, SigvCrlUpdateList **out);

/* Checks an update list: 0 when it is usable; 0x88100001 for NULL, more than
 * 32 items or an item of unknown kind; 0x88200105 when it is empty;
 * 0x88200109 for two CRLs of one issuer or one certificate twice. */
SigvStatus SigvCheckCrlUpdateList(const SigvCrlUpdateList *list);

/* The set to install when the bundle of `newList` replaces that of `oldList`,
 * in a new list (*out) the caller frees with SigvFreeUpdateList: every item of
 * the new list whose issuing certificate the old list's root CRLs do not
 * revoke, the old items the new list lacks, and for each issuer the newer CRL
 * (by CRL number and thisUpdate) or certificate. 0 on success. Failures: the
 * context check; 0x88100001 for a NULL argument; the statuses of
 * SigvCheckCrlUpdateList for either list; 0x88200106 when a CRL's number and
 * thisUpdate disagree on which is newer (a CRL without a number that fits in
 * 32 bits counts as number 0), or the result would hold more than 32 items
 * (16 of a kind); 0x88000001 when memory runs out. */
SigvStatus SigvCrlUpdateListCompare(SigvVerifyCtx *ctx, const SigvCrlUpdateList *oldList,
                                    const SigvCrlUpdateList *newList, SigvCrlUpdateList **out);

/* Frees an update list with its items and revoked serials. 0, or 0x88100001
 * for NULL or more than 16 items of a kind (then nothing is freed). */
SigvStatus SigvFreeUpdateList(SigvCrlUpdateList *list);

/* Verdicts of SigvCheckCrlFileWhole. */
#define SIGV_CRL_FILE_WHOLE 0u        /* only certificates and CRLs that decode, and space around PEM blocks */
#define SIGV_CRL_FILE_BAD_BLOCK 1u    /* a block, or the whole buffer, does not decode (or is one too many) */
#define SIGV_CRL_FILE_OUTSIDE_DATA 2u /* data outside the blocks: before, between or after them */
#define SIGV_CRL_FILE_MIXED 3u        /* PEM blocks and DER records in one file */

/* Whether a CRL file holds nothing but certificates and CRLs that decode, as
 * a file that replaces a stored CRL file must: the decoders themselves skip
 * damaged PEM blocks and what lies between blocks, and ignore a short DER
 * tail. PEM (the data starts with "-----BEGIN" after any blanks, tabs and
 * line ends, as the decoders see it): every block is a CERTIFICATE or
 * X509 CRL block whose BEGIN line ends its line and whose body decodes into
 * exactly one certificate or CRL, at most 16 blocks; before, between and
 * after the blocks there are only blanks, tabs, CRs and LFs. DER: the
 * certificates and CRLs fill the buffer exactly, at most 16 of a kind. The
 * verdict goes to *verdict and the number of CRLs taken to *crlCount (a
 * failing decode, for want of memory too, is a bad block); SIGV_OK whenever
 * a verdict was reached. 0x88100001 for NULL arguments or length 0, the
 * status of SigvCheckBufLen. */
SigvStatus SigvCheckCrlFileWhole(const uint8_t *data, uint32_t length, uint32_t *verdict, uint32_t *crlCount);

/* Describes the CRLs and certificates of PEM or DER data (no verify context,
 * nothing verified) in a new list (*out), which the caller frees with
 * SigvCrlCertInfoListFree. Key lengths are measured by the family of the
 * certificate's own signature algorithm. 0 on success. Failures: 0x88100001
 * for a NULL argument, length 0, more than 16 CRLs or certificates or a
 * serial of more than 32 octets;
 * 0x88000205 for more than 2,000,000 octets; 0x88200305 for data shorter than
 * 38 octets or PEM with a block without its END line; the DER decoder's status
 * (0x883xxxxx) for DER that does not decode; 0x88200111 for a CRL and
 * 0x88200016 for a certificate whose signature algorithm the library does
 * not know; 0x88200008 for a name with an unknown attribute type; 0x88000301
 * for a malformed time; 0x88000001 when memory runs out. */
SigvStatus SigvDecodeCrlCertInfoToList(const uint8_t *data, uint32_t length, SigvCrlCertInfoList **out);

/* Frees an information list with its records and texts. 0, or 0x88100001 for
 * NULL or more than 16 records of a kind (then nothing is freed). */
SigvStatus SigvCrlCertInfoListFree(SigvCrlCertInfoList *list);

#ifdef __cplusplus
}
#endif

#endif
