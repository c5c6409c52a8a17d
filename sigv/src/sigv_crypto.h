/*
 * Verify info, allowed-algorithm tables and the crypto adapter. The adapter
 * (src/crypto.cc) is the only code of the library that calls libcrypto.
 */
#ifndef SIGV_CRYPTO_H
#define SIGV_CRYPTO_H

#include "sigv_x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGV_KEY_SLOT_MAX 512
#define SIGV_MAX_DIGEST_LEN 64

typedef struct SigvKeySlot {
    uint32_t len;
    uint8_t octets[SIGV_KEY_SLOT_MAX];
} SigvKeySlot;

/* Everything one signature check needs. slots[0]: RSA modulus or the EC/SM2
 * signature's r; slots[1]: RSA exponent or s; slots[2]: EC/SM2 public point. */
typedef struct SigvVerifyInfo {
    SigvKeySlot *slots; /* block of 3, owned */
    uint32_t digestId;  /* 43..46 */
    uint32_t family;    /* 53, 62, 400, 500 */
    uint32_t mgfHashId;
    int32_t saltLength;   /* 20 by default */
    int32_t trailerField; /* 1 by default */
    uint32_t curveId;
} SigvVerifyInfo;

typedef struct SigvDigestHandle SigvDigestHandle;
typedef struct SigvVerifyHandle SigvVerifyHandle;

/* Allocate / free a verify info and its slot block. */
SigvStatus SigvCreateVerifyInfo(SigvVerifyInfo **out);
void SigvFreeVerifyInfo(SigvVerifyInfo *info);
/* Frees the verify info it holds when the scope ends. */
struct VerifyInfoOwner {
    SigvVerifyInfo *info = nullptr;
    ~VerifyInfoOwner() { SigvFreeVerifyInfo(info); }
};
/* Stores the family and its parameters: PSS mask hash, salt and trailer for
 * family 62 (0x88200310 without a mask hash), the named curve of the key for
 * 400/500 (0x88200318 when it is not one of the supported curves). */
SigvStatus SigvVerifyInfoInit(const SigvAlgorithmId *keyAlg, uint32_t family, const SigvAlgorithmId *sigAlg,
                              SigvVerifyInfo *info);
/* Copies a big-endian integer of at most 512 octets into a slot (else 0x88100001). */
SigvStatus InternalGetBigIntFromOcts(SigvKeySlot *slot, const SigvAsnValue *value);
SigvStatus InternalSetVerifyInfoKey(const SigvPublicKeyInfo *spki, SigvVerifyInfo *info);
/* r and s of an ECDSA/SM2 signature value into slots 0 and 1. */
SigvStatus InternalDecodeSigIntegers(const SigvAsnValue *sig, SigvVerifyInfo *info);
/* Verify info of a signer's signature made with the certificate's key. */
SigvStatus SigvGetCmsVerifyInfo(const SigvSignerInfo *signer, const SigvCert *cert, SigvVerifyInfo *info);
/* Verify info of a certificate's or CRL's signature made with the issuer's key. */
SigvStatus SigvGetCertVerifyInfo(const SigvPublicKeyInfo *issuerKey, const SigvAlgorithmId *sigAlg,
                                 const SigvAsnValue *sigValue, SigvVerifyInfo *info);
/* One complete verification of sig over data. Returns 0 with *match 1 or 0
 * (a bad signature is not an error), or the failing step's status. */
SigvStatus SigvVerifySignature(const SigvAsnValue *data, const SigvAsnValue *sig, const SigvVerifyInfo *info,
                               uint32_t *match);
/* Verifies a certificate's or CRL's signature over its signed octets (tbs). */
SigvStatus SigvVerifyCertSignature(const SigvAsnValue *tbs, const SigvAsnValue *sigValue,
                                   const SigvPublicKeyInfo *issuerKey, const SigvAlgorithmId *sigAlg, uint32_t *match);
/* 0, or 0x88200314 when an RSASSA-PSS key's parameters forbid the signature's. */
SigvStatus SigvCheckPssParams(const SigvAlgorithmId *keyAlg, const SigvAlgorithmId *sigAlg);
/* One digest; *digestLen holds the buffer size in and the digest size out. */
SigvStatus InternalHashContent(const uint8_t *data, uint32_t len, uint32_t hashId, uint8_t *digest,
                               uint32_t *digestLen);

typedef struct SigvAlgoMaskRow {
    uint32_t key;
    uint32_t mask;
} SigvAlgoMaskRow;
/* Mask of the first row with key; 0x88000000 when none. */
SigvStatus InternalMapAlgoId(const SigvAlgoMaskRow *table, uint32_t rows, uint32_t key, uint32_t *mask);
SigvStatus InternalGetDigestAlgoMask(uint32_t sigAlgoId, uint32_t *mask);
SigvStatus InternalGetSigAlgoMask(uint32_t family, uint32_t *mask);
/* 0x88200016 for a family outside the four, 0x88000000 for an unknown size/curve. */
SigvStatus InternalGetSubAlgoMask(uint32_t family, uint32_t subAlgo, uint32_t *mask);
/* Key bits (signature length * 8) for RSA families, the signer certificate's
 * curve id for EC and SM2 (0x88200301 / 0x88200318). */
SigvStatus SigVGetSubAlgoWithEncryptedDigest(const SigvSignedData *sd, uint32_t family, uint32_t *subAlgo);

SigvStatus SigvDigestCreate(SigvDigestHandle **out);
SigvStatus SigvDigestInit(SigvDigestHandle *h, uint32_t hashId);
SigvStatus SigvDigestUpdate(SigvDigestHandle *h, const uint8_t *data, uint32_t len);
SigvStatus SigvDigestFinal(SigvDigestHandle *h, uint8_t *digest, uint32_t *len);
void SigvDigestFree(SigvDigestHandle *h);

SigvStatus SigvVerifyHandleCreate(SigvVerifyHandle **out);
SigvStatus SigvVerifyHandleInit(SigvVerifyHandle *h, const SigvVerifyInfo *info);
SigvStatus SigvVerifyHandleUpdate(SigvVerifyHandle *h, const uint8_t *data, uint32_t len);
SigvStatus SigvVerifyHandleFinal(SigvVerifyHandle *h, const uint8_t *sig, uint32_t len, uint32_t *match);
void SigvVerifyHandleFree(SigvVerifyHandle *h);

#ifdef __cplusplus
}
#endif

#endif
