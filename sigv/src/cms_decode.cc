// Decoding of CMS SignedData with its structural checks.
#include "internal.h"
#include "sigv/sigv_cms.h"
#include "sigv/sigv_oid.h"

namespace {

bool IsSequence(const SigvAsnValue &v)
{
    return v.cls == SIGV_CLASS_UNIVERSAL && v.constructed == 1 && v.tag == 16 && v.data != nullptr;
}

SigvStatus DecodeCerts(SigvSignedData *sd)
{
    const SigvRawList &raw = sd->content.certificates;
    for (uint32_t i = 0; i < raw.count && i < SIGV_CMS_MAX_CERTS; ++i) {
        SigvCert *cert = nullptr;
        uint32_t used = 0;
        if (!IsSequence(raw.items[i]) || SigvDecodeCert(raw.items[i].data, raw.items[i].len, &cert, &used) != SIGV_OK) {
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "Can't decode cert in cms file");
            return SIGV_ERR_SIGNED_DATA;
        }
        if (SigvListPush(&sd->certs, cert) != SIGV_OK) {
            SigvFreeCert(cert);
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "Can't add cert to certs' list");
            return SIGV_ERR_SIGNED_DATA;
        }
    }
    return SIGV_OK;
}

SigvStatus DecodeCrls(SigvSignedData *sd)
{
    const SigvRawList &raw = sd->content.crls;
    for (uint32_t i = 0; i < raw.count && i < SIGV_CMS_MAX_CRLS; ++i) {
        SigvCrl *crl = nullptr;
        uint32_t used = 0;
        if (!IsSequence(raw.items[i]) || SigvDecodeCrlDer(raw.items[i].data, raw.items[i].len, &crl, &used) != SIGV_OK) {
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "Can't decode crl in cms file");
            return SIGV_ERR_SIGNED_DATA;
        }
        if (SigvListPush(&sd->crls, crl) != SIGV_OK) {
            SigvFreeCrl(crl);
            SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNED_DATA, "Can't add crl to certs' list");
            return SIGV_ERR_SIGNED_DATA;
        }
    }
    return SIGV_OK;
}

bool ValidVersion(int32_t v)
{
    return v == 1 || v == 3;
}

SigvStatus CheckStructure(const SigvSignedData *sd)
{
    const SigvSignedDataBody &body = sd->content;
    if (body.signerInfos.count == 0) {
        SIGV_LOGE("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNATURE_DECODE, "CMS doesn't have signer info.");
        return SIGV_ERR_SIGNATURE_DECODE;
    }
    const uint32_t algo = SigvGetOidId(&body.signerInfos.items[0].signatureAlgorithm.algorithm);
    if (algo == AOID_UNKNOWN) {
        SIGV_LOGE0("SigvPkcs7DecodeSigned", SIGV_ERR_SIGNER_ALGO);
        return SIGV_ERR_SIGNER_ALGO;
    }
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

}  // namespace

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
    SigvSignedData *sd = static_cast<SigvSignedData *>(rec);
    SigvStatus st = CheckStructure(sd);
    if (st == SIGV_OK) {
        st = DecodeCerts(sd);
    }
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
