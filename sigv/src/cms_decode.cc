// Decoding of CMS SignedData with its structural checks.
#include "internal.h"
#include "sigv_cms.h"
#include "sigv_oid.h"

namespace {

// Decodes a CMS SignedData blob into one owned record and rejects structures that do not fit
// together. SigvPkcs7DecodeSigned is the entry point: it runs the ASN.1 template decoder, then
// CheckStructure, and then turns the raw certificate and CRL elements into records on the lists of
// the same SigvSignedData. DecodeCerts and DecodeCrls share one template that differs only in
// decoder, release function and messages. The first failing step ends the run, the whole record is
// freed, and the caller's outputs stay untouched.
bool IsSequence(const SigvAsnValue &v)
{
    // Tag 16 in the universal class is SEQUENCE, the outer type of both certificates and CRLs, and
    // its encoding is constructed.
    return v.cls == SIGV_CLASS_UNIVERSAL && v.constructed == 1 && v.tag == 16 && v.data != nullptr;
}

// Decodes the raw certificate or CRL elements into `list`.
template <typename T>
SigvStatus DecodeElements(const SigvRawList &raw, uint32_t max, SigvList *list,
                          SigvStatus (*decode)(const uint8_t *, uint32_t, T **, uint32_t *), void (*release)(T *),
                          const char *decodeMsg, const char *addMsg)
{
    // At most `max` elements are decoded, in the order they have in the message.
    for (uint32_t i = 0; i < raw.count && i < max; ++i) {
        T *rec = nullptr;
        uint32_t used = 0;
        // The type test comes first, so `decode` is not called for an element of another type or
        // one without data.
        if (!IsSequence(raw.items[i]) || decode(raw.items[i].data, raw.items[i].len, &rec, &used) != SIGV_OK) {
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "%s", decodeMsg);
            return SIGV_ERR_SIGNED_DATA;
        }
        if (SigvListPush(list, rec) != SIGV_OK) {
            // Until the push succeeds the record belongs to this function. Records pushed earlier
            // stay on the list, and the caller frees them with the SignedData.
            release(rec);
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "%s", addMsg);
            return SIGV_ERR_SIGNED_DATA;
        }
    }
    return SIGV_OK;
}

SigvStatus DecodeCerts(SigvSignedData *sd)
{
    return DecodeElements<SigvCert>(sd->content.certificates, SIGV_CMS_MAX_CERTS, &sd->certs, SigvDecodeCert,
                                    SigvFreeCert, "Can't decode cert in cms file", "Can't add cert to certs' list");
}

SigvStatus DecodeCrls(SigvSignedData *sd)
{
    return DecodeElements<SigvCrl>(sd->content.crls, SIGV_CMS_MAX_CRLS, &sd->crls, SigvDecodeCrlDer, SigvFreeCrl,
                                   "Can't decode crl in cms file", "Can't add crl to certs' list");
}

bool ValidVersion(int32_t v)
{
    return v == 1 || v == 3;
}

SigvStatus CheckStructure(const SigvSignedData *sd)
{
    const SigvSignedDataBody &body = sd->content;
    // This test must stay ahead of the read of items[0] below.
    if (body.signerInfos.count == 0) {
        SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNATURE_DECODE, "CMS doesn't have signer info.");
        return SIGV_ERR_SIGNATURE_DECODE;
    }
    const uint32_t algo = SigvGetOidId(&body.signerInfos.items[0].signatureAlgorithm.algorithm);
    if (algo == AOID_UNKNOWN) {
        SIGV_LOGE0("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNER_ALGO);
        return SIGV_ERR_SIGNER_ALGO;
    }
    // The content type has to match the first signer's algorithm: SM2 with SM3 needs the SM2
    // SignedData OID, and every other known algorithm needs the PKCS#7 one.
    const uint32_t want = algo == AOID_SM2WITHSM3 ? AOID_SM2_SIGNEDDATA : AOID_PKCS7_SIGNEDDATA;
    if (SigvGetOidId(&sd->contentType) != want) {
        SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "SignedData's OID error!");
        return SIGV_ERR_SIGNED_DATA;
    }
    if (!ValidVersion(body.version)) {
        SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "SignedData version error.");
        return SIGV_ERR_SIGNED_DATA;
    }
    for (uint32_t i = 0; i < body.signerInfos.count && i < 1; ++i) {
        if (!ValidVersion(body.signerInfos.items[i].version)) {
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "signerInfos version error.");
            return SIGV_ERR_SIGNED_DATA;
        }
    }
    return SIGV_OK;
}

} // namespace

extern "C" SigvStatus SigvPkcs7DecodeSigned(const uint8_t *data, uint32_t length, SigvSignedData **out,
                                            uint32_t *consumed)
{
    if (data == nullptr || length == 0 || out == nullptr || consumed == nullptr) {
        return SIGV_ERR_PARAM;
    }
    void *rec = nullptr;
    uint32_t used = 0;
    if (SigvAsnDecode(data, length, SigvGetTemplateSignedData(), 0, &rec, &used) != SIGV_OK) {
        SIGV_LOGE0("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA);
        return SIGV_ERR_SIGNED_DATA;
    }
    // The template decoder hands back an untyped record. From here on each failure has to go
    // through SigvFreeSignedData.
    SigvSignedData *sd = static_cast<SigvSignedData *>(rec);
    SigvStatus st = CheckStructure(sd);
    if (st == SIGV_OK) {
        st = DecodeCerts(sd);
    }
    // The steps are chained on `st`, so the status returned is that of the first failure.
    if (st == SIGV_OK) {
        st = DecodeCrls(sd);
    }
    if (st != SIGV_OK) {
        SigvFreeSignedData(sd);
        return st;
    }
    *out = sd;
    *consumed = used;
    return SIGV_OK;
}
