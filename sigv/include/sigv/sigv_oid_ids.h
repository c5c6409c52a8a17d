/*
 * Ids of the objects the signature library knows: digest and signature
 * algorithms, curves, name attributes, extensions, key purposes and content
 * types. The interface reports algorithms by these ids (SigvSignatureInfo,
 * SigvCrlBrief, SigvCertInfo) and takes them to restrict a verify context
 * (SigvSetSignatureAlgoType). Key sizes go by bits, curves by their id.
 */
#ifndef SIGV_OID_IDS_H
#define SIGV_OID_IDS_H

#ifdef __cplusplus
extern "C" {
#endif

enum SigvOidId {
    AOID_UNKNOWN = 0,
    AOID_SHA256 = 43,
    AOID_SHA384 = 44,
    AOID_SHA512 = 45,
    AOID_SM3 = 46,
    AOID_RSA = 53,
    AOID_RSASSAPSS = 62,
    AOID_SHA256WITHRSAENCRYPTION = 63,
    AOID_SHA384WITHRSAENCRYPTION = 64,
    AOID_SHA512WITHRSAENCRYPTION = 65,
    AOID_SM2WITHSM3 = 505,
    AOID_AT_COMMONNAME = 161,
    AOID_AT_LOCALITYNAME = 162,
    AOID_AT_STATEORPROVINCENAME = 163,
    AOID_AT_ORGANIZATIONNAME = 164,
    AOID_AT_ORGANIZATIONALUNITNAME = 165,
    AOID_AT_COUNTRYNAME = 168,
    AOID_PKCS9_AT_EMAILADDRESS = 172,
    AOID_CE_KEYUSAGE = 176,
    AOID_CE_BASICCONSTRAINTS = 184,
    AOID_CE_EXTKEYUSAGE = 188,
    AOID_KP_CODESIGNING = 192,
    AOID_KP_TIMESTAMPING = 193,
    AOID_CE_ISSUINGDISTRIBUTIONPOINT = 202,
    AOID_CE_CRLNUMBER = 203,
    AOID_CE_CRLREASONS = 204,
    AOID_SM2_SIGNEDDATA = 263,
    AOID_PKCS7_SIGNEDDATA = 264,
    AOID_PKCS7_TSTINFO = 265,
    AOID_CT_ANIMAJSONVOUCHER = 266,
    AOID_PKCS9_AT_MESSAGEDIGEST = 271,
    AODI_PKCS9_AT_CONTENTTYPE = 272,
    AOID_PKCS9_AT_TIMESTAMP_TOKEN = 307,
    AOID_VN_KP_VOUCHERSIGNING = 372,
    AOID_VN_KP_RELEASESIGNING = 373,
    AOID_ECDSA = 400,
    AOID_SHA256WITHECDSA = 412,
    AOID_SHA384WITHECDSA = 413,
    AOID_SHA512WITHECDSA = 414,
    AOID_NIST_CURVE_P256 = 407,
    AOID_BRAINPOOL_CURVE_P256 = 408,
    AOID_NIST_CURVE_P384 = 420,
    AOID_BRAINPOOL_CURVE_P384 = 422,
    AOID_NIST_CURVE_P512 = 421, /* the P-521 curve */
    AOID_BRAINPOOL_CURVE_P512 = 423,
    AOID_CURVE_SM2 = 503,
    AOID_SM2 = 500, /* SM2 signature family; has no table row */
};

#ifdef __cplusplus
}
#endif

#endif
