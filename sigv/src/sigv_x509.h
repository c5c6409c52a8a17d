/*
 * Decoded certificates, CRLs, CMS SignedData and TSTInfo, and the templates
 * that produce them. Only the fields below are kept; every value points into
 * the DER buffer the record was decoded from, which must outlive the record.
 *
 * Structural limits: names of at most 10 RDNs of 10 attributes, 20 revoked
 * entries per CRL, 5 certificates and 5 CRLs per CMS, one signer and one
 * digest algorithm per SignedData.
 */
#ifndef SIGV_X509_H
#define SIGV_X509_H

#include "sigv_der.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGV_NAME_MAX_RDNS 10
#define SIGV_RDN_MAX_PAIRS 10
#define SIGV_CRL_MAX_REVOKED 20
#define SIGV_CMS_MAX_CERTS 5
#define SIGV_CMS_MAX_CRLS 5
#define SIGV_EKU_MAX_ITEMS 10

/* Key usage bits, tested on the low octet of SigvCertExtensions.keyUsage. */
#define SIGV_KU_DIGITAL_SIGNATURE 0x80
#define SIGV_KU_KEY_CERT_SIGN 0x04
#define SIGV_KU_CRL_SIGN 0x02

/* Extended key usage flags (first listed purpose only). */
#define SIGV_EKU_CODE_SIGNING 8u
#define SIGV_EKU_TIME_STAMPING 64u
#define SIGV_EKU_VOUCHER_SIGNING 512u
#define SIGV_EKU_RELEASE_SIGNING 1024u

typedef struct SigvAttrPair {
    SigvAsnValue type;
    SigvAsnValue value;
} SigvAttrPair;

typedef struct SigvRdn {
    uint32_t count;
    SigvAttrPair items[SIGV_RDN_MAX_PAIRS];
} SigvRdn;

typedef struct SigvName {
    uint32_t count;
    SigvRdn items[SIGV_NAME_MAX_RDNS];
} SigvName;

typedef struct SigvShortAlgId {
    SigvAsnValue algorithm;
    SigvAsnValue parameters;
} SigvShortAlgId;

typedef struct SigvPssParams {
    SigvShortAlgId hashAlgorithm;
    SigvAsnValue maskGenAlgorithm;
    SigvShortAlgId maskGenHash;
    int32_t saltLength;   /* 0 when absent */
    int32_t trailerField; /* 0 when absent */
} SigvPssParams;

typedef struct SigvAlgorithmId {
    SigvAsnValue algorithm;
    SigvAsnValue parameters;  /* whole parameters element, if any */
    SigvPssParams pss;        /* RSASSA-PSS parameters, when they decode */
    SigvAsnValue plainParams; /* NULL, or the named-curve OID of an EC or SM2 key */
} SigvAlgorithmId;

typedef struct SigvRsaPublicKey {
    SigvAsnValue modulus;
    SigvAsnValue exponent;
} SigvRsaPublicKey;

typedef struct SigvPublicKeyInfo {
    SigvAlgorithmId algorithm;
    SigvRsaPublicKey rsa;
    SigvAsnValue ecPoint;
} SigvPublicKeyInfo;

typedef struct SigvValidity {
    SigvAsnValue notBefore;
    SigvAsnValue notAfter;
} SigvValidity;

/* All zero when the certificate has no extensions, or one of them does not
 * decode. */
typedef struct SigvCertExtensions {
    int32_t ca;           /* basicConstraints cA */
    int32_t keyUsage;     /* low octet: first octet of the bit string */
    uint32_t extKeyUsage; /* SIGV_EKU_* of the first listed purpose */
} SigvCertExtensions;

/* Serial numbers keep their DER sign octet (00 F1 for 241), so that a
 * certificate 255 (00 FF) never matches a revoked serial -1 (FF). */
typedef struct SigvTbsCert {
    SigvAsnValue signature; /* the signature algorithm named inside, whole element */
    SigvAsnValue serial;
    SigvName issuer;
    SigvValidity validity;
    SigvName subject;
    SigvPublicKeyInfo spki;
    SigvCertExtensions ext;
} SigvTbsCert;

typedef struct SigvCert {
    SigvAsnValue tbsRaw; /* the signed octets, whole element */
    SigvTbsCert tbs;
    SigvAsnValue sigAlgRaw; /* signatureAlgorithm, whole element: the same octets as tbs.signature */
    SigvAlgorithmId sigAlg;
    SigvAsnValue sigValue;
    /* Not decoded: */
    struct SigvCert *issuer; /* issuer found in the store (a cache) */
    const uint8_t *der;
    uint32_t derLen;
    int32_t refCount;
} SigvCert;

typedef struct SigvCrlEntry {
    SigvAsnValue serial;
    SigvAsnValue revocationDate;
    int32_t reasonCode; /* 0 when absent */
} SigvCrlEntry;

typedef struct SigvRevokedList {
    uint32_t count;
    SigvCrlEntry items[SIGV_CRL_MAX_REVOKED];
} SigvRevokedList;

typedef struct SigvIssuingDistPoint {
    SigvAsnValue distributionPoint;
    int32_t onlyContainsUserCerts;
    int32_t onlyContainsCACerts;
    SigvAsnValue onlySomeReasons;
    int32_t indirectCrl;
    int32_t onlyContainsAttributeCerts;
} SigvIssuingDistPoint;

/* All zero when the CRL has no extensions, or one of them does not decode. */
typedef struct SigvCrlExtensions {
    SigvIssuingDistPoint idp;
    int32_t crlNumber;
} SigvCrlExtensions;

typedef struct SigvTbsCrl {
    int32_t version;
    SigvAsnValue signature; /* the signature algorithm named inside, whole element */
    SigvName issuer;
    SigvAsnValue thisUpdate;
    SigvAsnValue nextUpdate;
    SigvRevokedList revoked;
    SigvCrlExtensions ext;
} SigvTbsCrl;

typedef struct SigvCrl {
    SigvAsnValue tbsRaw;
    SigvTbsCrl tbs;
    SigvAsnValue sigAlgRaw; /* signatureAlgorithm, whole element: the same octets as tbs.signature */
    SigvAlgorithmId sigAlg;
    SigvAsnValue sigValue;
    /* Not decoded: */
    const uint8_t *der;
    uint32_t derLen;
    int32_t refCount;
} SigvCrl;

typedef struct SigvRawList {
    uint32_t count;
    SigvAsnValue items[SIGV_CMS_MAX_CERTS];
} SigvRawList;

typedef struct SigvDigestAlgList {
    uint32_t count;
    SigvShortAlgId items[1];
} SigvDigestAlgList;

typedef struct SigvEncapContent {
    SigvAsnValue eContentType;
    SigvAsnValue eContent; /* the whole OCTET STRING element */
} SigvEncapContent;

typedef struct SigvSignerId {
    SigvName issuer;
    SigvAsnValue serial;
} SigvSignerId;

typedef struct SigvSignedAttrs {
    SigvAsnValue contentType;   /* OID content */
    SigvAsnValue messageDigest; /* digest octets */
} SigvSignedAttrs;

typedef struct SigvUnsignedAttrs {
    SigvAsnValue timestampToken; /* whole ContentInfo element */
} SigvUnsignedAttrs;

typedef struct SigvSignerInfo {
    int32_t version;
    SigvSignerId sid;
    SigvShortAlgId digestAlgorithm;
    SigvAsnValue signedAttrsRaw; /* whole element, recorded as a universal SET */
    SigvSignedAttrs signedAttrs;
    SigvAlgorithmId signatureAlgorithm;
    SigvAsnValue signature;
    SigvUnsignedAttrs unsignedAttrs;
} SigvSignerInfo;

typedef struct SigvSignerInfoList {
    uint32_t count;
    SigvSignerInfo items[1];
} SigvSignerInfoList;

typedef struct SigvSignedDataBody {
    int32_t version;
    SigvDigestAlgList digestAlgorithms;
    SigvEncapContent encap;
    SigvRawList certificates;
    SigvRawList crls;
    SigvSignerInfoList signerInfos;
} SigvSignedDataBody;

typedef struct SigvSignedData {
    SigvAsnValue contentType;
    SigvSignedDataBody content;
    /* Not decoded: certificates and CRLs decoded from the raw elements. */
    SigvList certs;
    SigvList crls;
} SigvSignedData;

typedef struct SigvTstInfo {
    SigvShortAlgId hashAlgorithm;
    SigvAsnValue hashedMessage;
    SigvAsnValue genTime;
} SigvTstInfo;

typedef struct SigvEcSignature {
    SigvAsnValue r;
    SigvAsnValue s;
} SigvEcSignature;

typedef struct SigvBasicConstraints {
    int32_t ca;
} SigvBasicConstraints;

/* Template accessors, one per template (with the two of sigv_der.h). The
 * family is the library's interface to its templates: BasicConstraints, Crl,
 * IssuingDistPoint, Enumerated and BitString, which nothing calls today, stay
 * with it. */
const SigvDerTemplate *SigvGetTemplateBasicConstraints(void);
const SigvDerTemplate *SigvGetTemplateCert(void);
const SigvDerTemplate *SigvGetTemplateSignedData(void);
const SigvDerTemplate *SigvGetTemplateCrl(void);
const SigvDerTemplate *SigvGetTemplateIssuingDistPoint(void);
const SigvDerTemplate *SigvGetTemplateTstInfo(void);
const SigvDerTemplate *SigvGetTemplateOctetString(void);
const SigvDerTemplate *SigvGetTemplateEnumerated(void);
const SigvDerTemplate *SigvGetTemplateBitString(void);
const SigvDerTemplate *SigvGetTemplateEcSignature(void);

/* Decodes one certificate from the start of buf (not copied: it must outlive
 * the record) with a reference count of 1. 0x88100001 for NULL/zero arguments,
 * 0x88300901 (logged) when its signatureAlgorithm differs from the signature
 * field of its TBS part, else the engine's status. SigvDecodeCrlDer: the same for a
 * CRL. An extension whose value is one element but does not decode (a
 * cRLNumber beyond 32 bits, for one) leaves the record's whole extensions
 * (a CRL entry's: its reason) zero, with a warning; an extension twice, or a
 * value that is not one element, fails the decode (0x88300701 and logged, or
 * the element's status). */
SigvStatus SigvDecodeCert(const uint8_t *buf, uint32_t len, SigvCert **out, uint32_t *consumed);
/* Drops one reference; frees the record when it held the last one. */
void SigvFreeCert(SigvCert *cert);
SigvStatus SigvDecodeCrlDer(const uint8_t *buf, uint32_t len, SigvCrl **out, uint32_t *consumed);
void SigvFreeCrl(SigvCrl *crl);
/* Releases the certificates and CRLs of both lists and frees the record. */
void SigvFreeSignedData(SigvSignedData *sd);

#ifdef __cplusplus
}
#endif

#endif
