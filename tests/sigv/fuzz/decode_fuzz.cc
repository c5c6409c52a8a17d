// Fuzz target for the signature library's decoders: DER certificates, CRLs,
// SignedData, TSTInfo, PEM armour, base64, DER streams, the whole-file check
// of CRL update inputs, and the information lists and signature information
// built from them. With -DTAMRIX_FUZZ=ON
// (clang) it is the libFuzzer program sigv_decode_fuzz, run by
// scripts/fuzz-sigv.sh; every build replays its corpus (corpus/) through
// replay_main.cc as the test sigv_fuzz_corpus.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sigv/sigv_crl_update.h"
#include "sigv/sigv_verify.h"
#include "sigv_cms.h"
#include "sigv_oid.h"
#include "sigv_pem.h"

namespace {

void Touch(const SigvName &name)
{
    char *text = nullptr;
    uint32_t len = 0;
    if (SigvGetReadableName(&name, &text, &len) == SIGV_OK) {
        SigvFree(text);
    }
}

void TouchCert(const SigvCert *c)
{
    int64_t t = 0;
    (void)SigvTimeToSeconds(&c->tbs.validity.notBefore, &t);
    (void)SigvTimeToSeconds(&c->tbs.validity.notAfter, &t);
    Touch(c->tbs.issuer);
    Touch(c->tbs.subject);
    (void)SigvCompareName(&c->tbs.issuer, &c->tbs.subject);
}

void TouchCrl(const SigvCrl *c)
{
    int64_t t = 0;
    (void)SigvTimeToSeconds(&c->tbs.thisUpdate, &t);
    Touch(c->tbs.issuer);
}

void FreeBuf(void *p)
{
    SigvFree(p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The library logs every failure on standard output.
    (void)!freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > SIGV_MAX_BUF_LEN) {
        return 0;
    }
    // Exact-size heap copy so that any read past the input is caught.
    std::vector<uint8_t> in(data, data + size);
    const uint32_t n = static_cast<uint32_t>(size);
    uint32_t used = 0;

    SigvCert *cert = nullptr;
    if (SigvDecodeCert(in.data(), n, &cert, &used) == SIGV_OK) {
        TouchCert(cert);
        SigvFreeCert(cert);
    }
    SigvCrl *crl = nullptr;
    if (SigvDecodeCrlDer(in.data(), n, &crl, &used) == SIGV_OK) {
        TouchCrl(crl);
        SigvFreeCrl(crl);
    }
    void *tst = nullptr;
    if (SigvAsnDecode(in.data(), n, SigvGetTemplateTstInfo(), 0, &tst, &used) == SIGV_OK) {
        SigvFree(tst);
    }

    SigvList bufs{};
    SigvList certs{};
    SigvList crls{};
    (void)InternalDecodePemCertCrl(&bufs, in.data(), n, &certs, &crls);
    for (int32_t i = 0; i < certs.count; ++i) {
        TouchCert(static_cast<SigvCert *>(certs.items[i]));
    }
    for (int32_t i = 0; i < crls.count; ++i) {
        TouchCrl(static_cast<SigvCrl *>(crls.items[i]));
    }
    SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
    SigvListClear(&crls, [](void *p) { SigvFreeCrl(static_cast<SigvCrl *>(p)); });

    SigvSignedData *sd = nullptr;
    if (SigvDecodeSignature(&bufs, in.data(), n, &sd) == SIGV_OK) {
        const SigvSignerInfo &si = sd->content.signerInfos.items[0];
        Touch(si.sid.issuer);
        if (si.unsignedAttrs.timestampToken.data != nullptr) {
            SigvSignedData *token = nullptr;
            if (SigvPkcs7DecodeSigned(si.unsignedAttrs.timestampToken.data, si.unsignedAttrs.timestampToken.len, &token,
                                      &used) == SIGV_OK) {
                SigvFreeSignedData(token);
            }
        }
        SigvFreeSignedData(sd);
    }
    SigvListClear(&bufs, FreeBuf);

    uint8_t *raw = nullptr;
    uint32_t rawLen = 0;
    if (InternalBase64Decode(reinterpret_cast<const char *>(in.data()), n, &raw, &rawLen) == SIGV_OK) {
        SigvFree(raw);
    }

    uint32_t verdict = 0;
    uint32_t crlCount = 0;
    (void)SigvCheckCrlFileWhole(in.data(), n, &verdict, &crlCount);

    SigvCrlCertInfoList *infos = nullptr;
    if (SigvDecodeCrlCertInfoToList(in.data(), n, &infos) == SIGV_OK) {
        (void)SigvCrlCertInfoListFree(infos);
    }
    SigvSignatureInfo *sigInfo = nullptr;
    if (SigvGetInfoFromSignature(in.data(), n, &sigInfo) == SIGV_OK) {
        SigvFreeSignatureInfo(sigInfo);
    }
    return 0;
}
