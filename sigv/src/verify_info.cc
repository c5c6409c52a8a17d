// Verify infos, allowed-algorithm tables and one-shot verification helpers.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_crypto.h"
#include "sigv_oid.h"
#include "sigv_pki.h"

namespace {

// One bit per hash: 0x1 for SHA-256, 0x2 for SHA-384, 0x4 for SHA-512 and 0x8 for SM3. An ID that
// names no hash, such as AOID_RSA, gets 0x7, which is 0x1, 0x2 and 0x4 together; AOID_SM2 gets
// only the SM3 bit.
const SigvAlgoMaskRow kDigestMasks[] = {
    {AOID_SHA256WITHRSAENCRYPTION, 0x1},
    {AOID_SHA256WITHECDSA, 0x1},
    {AOID_SHA384WITHRSAENCRYPTION, 0x2},
    {AOID_SHA384WITHECDSA, 0x2},
    {AOID_SHA512WITHRSAENCRYPTION, 0x4},
    {AOID_SHA512WITHECDSA, 0x4},
    {AOID_SM2WITHSM3, 0x8},
    {AOID_RSA, 0x7},
    {AOID_RSASSAPSS, 0x7},
    {AOID_ECDSA, 0x7},
    {AOID_SM2, 0x8},
};
// These bits have their own meaning and must not be mixed with the digest masks: 0x1 is RSA here
// and SHA-256 there.
const SigvAlgoMaskRow kFamilyMasks[] = {{AOID_RSA, 0x1}, {AOID_RSASSAPSS, 0x2}, {AOID_ECDSA, 0x4}, {AOID_SM2, 0x8}};
// The key is a size in bits, matched exactly, so a size between the rows is not found. The masks
// of this table and the three below do not overlap: 2048 bits give 0x1 for plain RSA and 0x10 for
// PSS. Keep new rows on free bits.
const SigvAlgoMaskRow kRsaMasks[] = {{2048, 0x1}, {3072, 0x2}, {4096, 0x4}};
const SigvAlgoMaskRow kPssMasks[] = {{2048, 0x10}, {3072, 0x20}, {4096, 0x40}};
const SigvAlgoMaskRow kEcMasks[] = {
    {AOID_BRAINPOOL_CURVE_P256, 0x100}, {AOID_BRAINPOOL_CURVE_P384, 0x200}, {AOID_BRAINPOOL_CURVE_P512, 0x400},
    {AOID_NIST_CURVE_P256, 0x10000},    {AOID_NIST_CURVE_P384, 0x20000},    {AOID_NIST_CURVE_P512, 0x40000},
};
const SigvAlgoMaskRow kSm2Masks[] = {{AOID_CURVE_SM2, 0x100000}};

// Takes the table by reference to an array, so the row count is deduced and cannot drift from the
// table.
template <size_t N> SigvStatus Map(const SigvAlgoMaskRow (&t)[N], uint32_t key, uint32_t *mask)
{
    return InternalMapAlgoId(t, N, key, mask);
}

// Lists the same curves as kEcMasks and kSm2Masks together. A curve added to one place needs
// adding to the other, or it passes here and then has no mask.
bool SupportedCurve(uint32_t id)
{
    switch (id) {
        case AOID_NIST_CURVE_P256:
        case AOID_BRAINPOOL_CURVE_P256:
        case AOID_NIST_CURVE_P384:
        case AOID_BRAINPOOL_CURVE_P384:
        case AOID_NIST_CURVE_P512:
        case AOID_BRAINPOOL_CURVE_P512:
        case AOID_CURVE_SM2:
            return true;
        default:
            return false;
    }
}

bool IsEcFamily(uint32_t family)
{
    return family == AOID_ECDSA || family == AOID_SM2;
}

// Reads 0 as not given: OrDefault(0, 20) is 20, while OrDefault(32, 20) stays 32.
int32_t OrDefault(int32_t v, int32_t def)
{
    return v == 0 ? def : v;
}

// Fills `info` for a signature of the `family` over a `digest` hash (0 for
// either: unsupported, logged under `fn`) by the issuer key `key`.
SigvStatus FillVerifyInfo(const char *fn, uint32_t family, uint32_t digest, const SigvPublicKeyInfo *key,
                          const SigvAlgorithmId *sigAlg, const SigvAsnValue *sigValue, SigvVerifyInfo *info)
{
    if (family == 0) {
        SIGV_LOGE(fn, SIGV_ERR_VERIFY_INFO, "Unsupported signature family.");
        return SIGV_ERR_VERIFY_INFO;
    }
    // Has to run before the key is set, because it stores the family in info, and
    // InternalSetVerifyInfoKey chooses the slots by that.
    SigvStatus st = SigvVerifyInfoInit(&key->algorithm, family, sigAlg, info);
    if (st != SIGV_OK) {
        return st;
    }
    // Tested after the initialisation, so an unsupported curve or mask hash is reported ahead of
    // an unsupported digest.
    if (digest == 0) {
        SIGV_LOGE(fn, SIGV_ERR_VERIFY_INFO, "Unsupported digest.");
        return SIGV_ERR_VERIFY_INFO;
    }
    st = InternalSetVerifyInfoKey(key, info);
    // An elliptic curve signature is a DER sequence of two integers, which are unpacked into slots
    // here. An RSA signature is a single block and needs no such step.
    if (st == SIGV_OK && IsEcFamily(family)) {
        st = InternalDecodeSigIntegers(sigValue, info);
    }
    info->digestId = digest;
    return st;
}

} // namespace

extern "C" {

SigvStatus SigvCreateVerifyInfo(SigvVerifyInfo **out)
{
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvVerifyInfo *info = nullptr;
    SigvStatus st = sigv::AllocZero(&info);
    if (st == SIGV_OK) {
        void *slots = nullptr;
        // The use of the three slots depends on the family. For RSA, slot 0 is the modulus and
        // slot 1 the exponent. For elliptic curves, slots 0 and 1 are the two signature integers
        // and slot 2 is the public point.
        st = SigvMallocZero(&slots, 3 * sizeof(SigvKeySlot));
        info->slots = static_cast<SigvKeySlot *>(slots);
    }
    // Failures of both allocations meet here, so an info without slots is freed as well, and out
    // is left untouched.
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvCreateVerifyInfo", st);
        SigvFreeVerifyInfo(info);
        return st;
    }
    // The PSS defaults. SigvVerifyInfoInit replaces them for PSS and for plain RSA, and leaves
    // them alone for elliptic curves.
    info->saltLength = 20;
    info->trailerField = 1;
    *out = info;
    return SIGV_OK;
}

void SigvFreeVerifyInfo(SigvVerifyInfo *info)
{
    if (info == nullptr) {
        return;
    }
    SigvFree(info->slots);
    SigvFree(info);
}

SigvStatus SigvVerifyInfoInit(const SigvAlgorithmId *keyAlg, uint32_t family, const SigvAlgorithmId *sigAlg,
                              SigvVerifyInfo *info)
{
    if (sigAlg == nullptr || info == nullptr || keyAlg == nullptr) {
        return SIGV_ERR_PARAM;
    }
    info->family = family;
    if (family == AOID_RSASSAPSS) {
        // The hash inside the mask generation function is looked up separately from the message
        // digest, as PSS lets the two differ.
        info->mgfHashId = SigvGetHashIdOfAlgo(&sigAlg->pss.maskGenHash.algorithm);
        if (info->mgfHashId == 0) {
            SIGV_LOGE("SigvVerifyInfoInit", SIGV_ERR_VERIFY_INFO, "Unsupported mask generation hash.");
            return SIGV_ERR_VERIFY_INFO;
        }
        info->saltLength = OrDefault(sigAlg->pss.saltLength, 20);
        info->trailerField = OrDefault(sigAlg->pss.trailerField, 1);
    } else if (IsEcFamily(family)) {
        // The curve is taken from the algorithm of the key, because the signature algorithm does
        // not name one.
        info->curveId = SigvGetOidId(&keyAlg->plainParams);
        if (!SupportedCurve(info->curveId)) {
            SIGV_LOGE("SigvVerifyInfoInit", SIGV_ERR_CURVE, "Unsupported curve.");
            return SIGV_ERR_CURVE;
        }
    } else {
        // Other families have no PSS parameters; -1 replaces the defaults set at creation, so that
        // they cannot be taken for real values.
        info->mgfHashId = 0;
        info->saltLength = -1;
        info->trailerField = -1;
    }
    return SIGV_OK;
}

SigvStatus InternalGetBigIntFromOcts(SigvKeySlot *slot, const SigvAsnValue *value)
{
    if (slot == nullptr || value == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // Checked before the copy, as the slot has a fixed buffer. The log gives the length in bits: a
    // value of 600 bytes is reported as 4800.
    if (value->len > SIGV_KEY_SLOT_MAX) {
        SIGV_LOGE("InternalGetBigIntFromOcts", SIGV_ERR_PARAM, "Unsupported key length %d",
                  static_cast<int>(value->len * 8));
        return SIGV_ERR_PARAM;
    }
    // An empty value is accepted without a copy and gives a slot of length 0. The length is set
    // only after the copy has worked, so it never counts octets that were not stored.
    if (value->len > 0 && memcpy_s(slot->octets, sizeof(slot->octets), value->data, value->len) != 0) {
        return SIGV_ERR_PARAM;
    }
    slot->len = value->len;
    return SIGV_OK;
}

// Needs info->family to be set already. Since the values are copied, the slots do not depend on
// spki afterwards.
SigvStatus InternalSetVerifyInfoKey(const SigvPublicKeyInfo *spki, SigvVerifyInfo *info)
{
    if (spki == nullptr || info == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (IsEcFamily(info->family)) {
        return InternalGetBigIntFromOcts(&info->slots[2], &spki->ecPoint);
    }
    // The exponent goes first, and the modulus is copied only if that worked, so the first error
    // is the one returned.
    SigvStatus st = InternalGetBigIntFromOcts(&info->slots[1], &spki->rsa.exponent);
    return st != SIGV_OK ? st : InternalGetBigIntFromOcts(&info->slots[0], &spki->rsa.modulus);
}

SigvStatus InternalDecodeSigIntegers(const SigvAsnValue *sig, SigvVerifyInfo *info)
{
    if (sig == nullptr || info == nullptr || sig->data == nullptr) {
        return SIGV_ERR_PARAM;
    }
    void *rec = nullptr;
    uint32_t used = 0;
    SigvStatus st = SigvAsnDecode(sig->data, sig->len, SigvGetTemplateEcSignature(), 0, &rec, &used);
    if (st != SIGV_OK) {
        return st;
    }
    const SigvEcSignature *ec = static_cast<const SigvEcSignature *>(rec);
    // If the second integer fails, slot 0 is already overwritten, so info is usable only when the
    // result is SIGV_OK.
    st = InternalGetBigIntFromOcts(&info->slots[0], &ec->r);
    if (st == SIGV_OK) {
        st = InternalGetBigIntFromOcts(&info->slots[1], &ec->s);
    }
    // The slots hold copies by now, so the decoded record can go on success and failure alike.
    SigvFree(rec);
    return st;
}

SigvStatus SigvGetCmsVerifyInfo(const SigvSignerInfo *signer, const SigvCert *cert, SigvVerifyInfo *info)
{
    if (signer == nullptr || cert == nullptr || info == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const uint32_t family = SigvGetSigFamilyOfOid(&signer->signatureAlgorithm.algorithm);
    // CMS has a separate field for the digest, and it is used here because the signature algorithm
    // may name just the family, for example plain RSA, with no hash.
    const uint32_t digest = SigvGetHashIdOfAlgo(&signer->digestAlgorithm.algorithm);
    return FillVerifyInfo("SigvGetCmsVerifyInfo", family, digest, &cert->tbs.spki, &signer->signatureAlgorithm,
                          &signer->signature, info);
}

SigvStatus SigvGetCertVerifyInfo(const SigvPublicKeyInfo *issuerKey, const SigvAlgorithmId *sigAlg,
                                 const SigvAsnValue *sigValue, SigvVerifyInfo *info)
{
    if (issuerKey == nullptr || sigAlg == nullptr || sigValue == nullptr || info == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const uint32_t family = SigvGetSigFamilyOfOid(&sigAlg->algorithm);
    // A certificate has no separate digest field. For PSS the hash stands in the parameters;
    // otherwise the algorithm OID itself implies it, as AOID_SHA256WITHECDSA does SHA-256.
    const uint32_t digest = family == AOID_RSASSAPSS ? SigvGetHashIdOfAlgo(&sigAlg->pss.hashAlgorithm.algorithm)
                                                     : SigvGetHashIdOfAlgo(&sigAlg->algorithm);
    return FillVerifyInfo("SigvGetCertVerifyInfo", family, digest, issuerKey, sigAlg, sigValue, info);
}

SigvStatus SigvVerifySignature(const SigvAsnValue *data, const SigvAsnValue *sig, const SigvVerifyInfo *info,
                               uint32_t *match)
{
    if (data == nullptr || sig == nullptr || info == nullptr || match == nullptr) {
        return SIGV_ERR_PARAM;
    }
    *match = 0;
    // The result was cleared above, so a failure in any step before the final one leaves match at
    // 0. Each step runs only if the one before it succeeded, and the first error is returned.
    SigvVerifyHandle *h = nullptr;
    SigvStatus st = SigvVerifyHandleCreate(&h);
    if (st == SIGV_OK) {
        st = SigvVerifyHandleInit(h, info);
    }
    if (st == SIGV_OK) {
        st = SigvVerifyHandleUpdate(h, data->data, data->len);
    }
    if (st == SIGV_OK) {
        st = SigvVerifyHandleFinal(h, sig->data, sig->len, match);
    }
    SigvVerifyHandleFree(h);
    return st;
}

SigvStatus SigvVerifyCertSignature(const SigvAsnValue *tbs, const SigvAsnValue *sigValue,
                                   const SigvPublicKeyInfo *issuerKey, const SigvAlgorithmId *sigAlg, uint32_t *match)
{
    if (tbs == nullptr || sigValue == nullptr || issuerKey == nullptr || sigAlg == nullptr || match == nullptr) {
        return SIGV_ERR_PARAM;
    }
    *match = 0;
    // The info belongs to owner, which is why no path below frees it. tbs must be the complete
    // encoding of the signed part, such as tbsRaw.
    VerifyInfoOwner owner;
    SigvStatus st = SigvCreateVerifyInfo(&owner.info);
    if (st == SIGV_OK) {
        st = SigvGetCertVerifyInfo(issuerKey, sigAlg, sigValue, owner.info);
    }
    if (st == SIGV_OK) {
        st = SigvVerifySignature(tbs, sigValue, owner.info, match);
    }
    return st;
}

// A PSS key may carry parameters that limit the signatures made with it. A key of another family,
// or a PSS key without parameters, sets no limit and passes.
SigvStatus SigvCheckPssParams(const SigvAlgorithmId *keyAlg, const SigvAlgorithmId *sigAlg)
{
    if (keyAlg == nullptr || sigAlg == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const SigvPssParams &k = keyAlg->pss;
    if (SigvGetSigFamilyOfOid(&keyAlg->algorithm) != AOID_RSASSAPSS || k.hashAlgorithm.algorithm.data == nullptr) {
        return SIGV_OK;
    }
    const SigvPssParams &s = sigAlg->pss;
    // Hashes and trailer must be equal, but the salt length of the key is a minimum. A key with 32
    // refuses a signature with 20; a key that gives none counts as 20 and accepts 32. Defaults are
    // applied to both sides first, so a value left out equals the same value written out.
    if (SigvCompareAsnValue(&s.hashAlgorithm.algorithm, &k.hashAlgorithm.algorithm) != 0 ||
        SigvCompareAsnValue(&s.maskGenHash.algorithm, &k.maskGenHash.algorithm) != 0 ||
        OrDefault(s.saltLength, 20) < OrDefault(k.saltLength, 20) ||
        OrDefault(s.trailerField, 1) != OrDefault(k.trailerField, 1)) {
        return SIGV_ERR_PSS_PARAMS;
    }
    return SIGV_OK;
}

SigvStatus InternalHashContent(const uint8_t *data, uint32_t len, uint32_t hashId, uint8_t *digest, uint32_t *digestLen)
{
    SigvDigestHandle *h = nullptr;
    SigvStatus st = SigvDigestCreate(&h);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalHashContent", st);
        return st;
    }
    // Each step runs only after the previous one succeeded, so st keeps the first failure, and all
    // outcomes reach the single free below.
    if ((st = SigvDigestInit(h, hashId)) != SIGV_OK) {
        SIGV_LOGE("InternalHashContent", st, "Digest init failed.");
    } else if ((st = SigvDigestUpdate(h, data, len)) != SIGV_OK) {
        SIGV_LOGE("InternalHashContent", st, "Digest update failed.");
    } else if ((st = SigvDigestFinal(h, digest, digestLen)) != SIGV_OK) {
        SIGV_LOGE("InternalHashContent", st, "Digest final failed.");
    }
    SigvDigestFree(h);
    return st;
}

// Searches from the top and takes the first match. When the key is not found, mask keeps its old
// value, so the caller has to check the status before using it.
SigvStatus InternalMapAlgoId(const SigvAlgoMaskRow *table, uint32_t rows, uint32_t key, uint32_t *mask)
{
    if (table == nullptr || mask == nullptr) {
        return SIGV_ERR_PARAM;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        if (table[i].key == key) {
            *mask = table[i].mask;
            return SIGV_OK;
        }
    }
    return SIGV_ERR_ALGO_NOT_IN_TABLE;
}

SigvStatus InternalGetDigestAlgoMask(uint32_t sigAlgoId, uint32_t *mask)
{
    return Map(kDigestMasks, sigAlgoId, mask);
}

SigvStatus InternalGetSigAlgoMask(uint32_t family, uint32_t *mask)
{
    return Map(kFamilyMasks, family, mask);
}

// The family decides what subAlgo means: a size in bits for the two RSA families, a curve ID for
// the others. 3072 gives 0x2 for AOID_RSA and 0x20 for AOID_RSASSAPSS, and AOID_NIST_CURVE_P384
// gives 0x20000 for AOID_ECDSA.
SigvStatus InternalGetSubAlgoMask(uint32_t family, uint32_t subAlgo, uint32_t *mask)
{
    switch (family) {
        case AOID_RSA:
            return Map(kRsaMasks, subAlgo, mask);
        case AOID_RSASSAPSS:
            return Map(kPssMasks, subAlgo, mask);
        case AOID_ECDSA:
            return Map(kEcMasks, subAlgo, mask);
        case AOID_SM2:
            return Map(kSm2Masks, subAlgo, mask);
        default:
            return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
}

SigvStatus SigVGetSubAlgoWithEncryptedDigest(const SigvSignedData *sd, uint32_t family, uint32_t *subAlgo)
{
    if (sd == nullptr || subAlgo == nullptr || sd->content.signerInfos.count == 0) {
        return SIGV_ERR_PARAM;
    }
    // The count was checked above, so the first item exists.
    const SigvSignerInfo &si = sd->content.signerInfos.items[0];
    // An RSA signature is as long as the modulus, so the key size follows without the certificate:
    // 256 bytes give 2048, a key of kRsaMasks.
    if (!IsEcFamily(family)) {
        *subAlgo = si.signature.len * 8;
        return SIGV_OK;
    }
    // The length of an elliptic curve signature varies with its integers and does not tell the
    // curve, so the curve is read from the signer's certificate. That certificate must already be
    // in sd->certs.
    const SigvCert *cert = InternalFindCertInList(&sd->certs, &si.sid.issuer, &si.sid.serial);
    if (cert == nullptr) {
        SIGV_LOGE("SigVGetSubAlgoWithEncryptedDigest", SIGV_ERR_SIGNER_CERT, "Signer certificate not found.");
        return SIGV_ERR_SIGNER_CERT;
    }
    const uint32_t curve = SigvGetOidId(&cert->tbs.spki.algorithm.plainParams);
    if (!SupportedCurve(curve)) {
        SIGV_LOGE("SigVGetSubAlgoWithEncryptedDigest", SIGV_ERR_CURVE, "Unsupported curve.");
        return SIGV_ERR_CURVE;
    }
    *subAlgo = curve;
    return SIGV_OK;
}

} // extern "C"
