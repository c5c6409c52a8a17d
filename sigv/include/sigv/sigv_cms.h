/*
 * CMS SignedData: decoding with structural checks, and verification of
 * signers, timestamps and vouchers.
 */
#ifndef SIGV_CMS_H
#define SIGV_CMS_H

#include "sigv/sigv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes a ContentInfo with SignedData and the certificates and CRLs it
 * carries; checks content type against the signer's algorithm and versions.
 * 0x88200312 for any decoding or structure failure, 0x88200308 without a
 * signer, 0x88200311 for a signer algorithm outside the OID table. The record
 * is freed with SigvFreeSignedData; data must outlive it. */
SigvStatus SigvPkcs7DecodeSigned(const uint8_t *data, uint32_t length, SigvSignedData **out, uint32_t *consumed);

#ifdef __cplusplus
}
#endif

#endif
