// Verification of CMS signers, timestamps and vouchers.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_cms.h"
#include "sigv_oid.h"
#include "sigv_pem.h"

namespace {

// Checks the signers of CMS signed data, their timestamp tokens and JSON vouchers, and reads
// summary facts out of a signature. SigvVerifyCms first adds the message's certificates and CRLs
// to the context, then checks algorithm limits, timestamp, certificate and signed attributes, and
// leaves the content check as entries in ctx->pending. The timestamp step comes before the
// signer's certificate because it sets ctx->verifyTime. Tokens and vouchers carry their content,
// so InternalVerifySignerInfo hashes it on the spot. SigvGetInfoFromSignature shares the token
// decoding but verifies no signature.
struct SignedDataOwner {
    SigvSignedData *sd = nullptr;
    ~SignedDataOwner() { SigvFreeSignedData(sd); }
};

// Frees a decoded record when the scope ends, so the early returns below need no cleanup of their
// own.
struct RecordOwner {
    void *rec = nullptr;
    ~RecordOwner() { SigvFree(rec); }
};

// Other types map to 0. InternalVerifyIssuerCert tests the certificate's bits with an AND, and x &
// 0 is 0, so an unknown type ends in SIGV_ERR_KEY_USAGE rather than skipping the purpose check.
uint32_t PurposeOf(uint32_t sigType)
{
    switch (sigType) {
        case SIGV_SIG_TYPE_CODE:
            return SIGV_EKU_CODE_SIGNING;
        case SIGV_SIG_TYPE_RELEASE:
            return SIGV_EKU_RELEASE_SIGNING;
        default:
            return 0;
    }
}

// Decides in VerifyOneSigner whether the signature covers the signed attributes or the content
// itself. It tests the pointer, not the length.
bool HasMessageDigest(const SigvSignerInfo &si)
{
    return si.signedAttrs.messageDigest.data != nullptr;
}

// Content octets of an OCTET STRING element.
SigvStatus ElementContent(const SigvAsnValue &whole, RecordOwner *owner, SigvAsnValue *content)
{
    if (whole.data == nullptr) {
        return SIGV_ERR_PARAM;
    }
    uint32_t used = 0;
    // content becomes a shallow copy of the decoded value. Keep both the owner and the encoded
    // input alive while it is in use.
    SigvStatus st = SigvAsnDecode(whole.data, whole.len, SigvGetTemplateOctetString(), 0, &owner->rec, &used);
    if (st == SIGV_OK) {
        *content = *static_cast<const SigvAsnValue *>(owner->rec);
    }
    return st;
}

// Decodes a timestamp token and its TSTInfo; the token record owns nothing of tst.
SigvStatus DecodeToken(const SigvSignerInfo *signer, SignedDataOwner *token, RecordOwner *eContent, RecordOwner *tst,
                       SigvAsnValue *tstOctets)
{
    const SigvAsnValue &raw = signer->unsignedAttrs.timestampToken;
    // A timestamp is mandatory: a signer without a token fails here in CMS and voucher
    // verification and also when signature information is read.
    if (raw.data == nullptr) {
        SIGV_LOGE("InternalVerifyTimeStamp", SIGV_ERR_PARAM, "Timestamp token not found.");
        return SIGV_ERR_PARAM;
    }
    uint32_t used = 0;
    SigvStatus st = SigvPkcs7DecodeSigned(raw.data, raw.len, &token->sd, &used);
    if (st != SIGV_OK) {
        return st;
    }
    // The token is unwrapped in layers: signed data, then the OCTET STRING inside it, then the
    // TSTInfo in those octets. tstOctets is kept for the caller because the token's signer signs a
    // digest of exactly these bytes.
    st = ElementContent(token->sd->content.encap.eContent, eContent, tstOctets);
    if (st == SIGV_OK && tstOctets->data == nullptr) {
        st = SIGV_ERR_SIGNED_DATA;
    }
    if (st == SIGV_OK) {
        st = SigvAsnDecode(tstOctets->data, tstOctets->len, SigvGetTemplateTstInfo(), 0, &tst->rec, &used);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE("InternalVerifyTstInfo", st, "Decode TSTInfo failed.");
    }
    return st;
}

// Both masks at 0 mean no restriction. As soon as one is set, both are tested, so a context with
// only allowedFamily set refuses every signer, because no sub-algorithm bit can match a mask of 0.
SigvStatus CheckAlgoRestrictions(const SigvVerifyCtx *ctx, const SigvSignedData *sd, const SigvSignerInfo &si)
{
    if (ctx->allowedFamily == 0 && ctx->allowedSubAlgo == 0) {
        return SIGV_OK;
    }
    const uint32_t family = SigvGetSigFamilyOfOid(&si.signatureAlgorithm.algorithm);
    if (family == 0) {
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    uint32_t sub = 0;
    if (SigVGetSubAlgoWithEncryptedDigest(sd, family, &sub) != SIGV_OK) {
        return SIGV_ERR_SIGNER_ALGO;
    }
    uint32_t mask = 0;
    if (InternalGetSigAlgoMask(family, &mask) != SIGV_OK || (mask & ctx->allowedFamily) == 0) {
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    // Overwrites mask, which held the family bit until now, with the bit of the sub-algorithm.
    if (InternalGetSubAlgoMask(family, sub, &mask) != SIGV_OK || (mask & ctx->allowedSubAlgo) == 0) {
        return SIGV_ERR_KEY_SIZE_UNSUPPORTED;
    }
    return SIGV_OK;
}

// Registers a signer with a messageDigest: same hash as an earlier signer must
// mean the same digest.
SigvStatus AddDigestSigner(SigvVerifyCtx *ctx, const SigvSignerInfo &si)
{
    SigvPendingSigner *p = nullptr;
    SigvStatus st = InternalGetDigestFromSignerInfo(&si, &p);
    if (st != SIGV_OK) {
        return st;
    }
    // The pending list gets one digest entry per hash algorithm. When the hash is already listed,
    // the new entry is dropped after the comparison, and the listed one stands for both signers.
    for (int32_t i = 0; i < ctx->pending.count; ++i) {
        const SigvPendingSigner *q = static_cast<const SigvPendingSigner *>(ctx->pending.items[i]);
        if (q->hashId != p->hashId) {
            continue;
        }
        // Lengths are compared first, so memcmp covers only bytes that both entries hold.
        const bool same =
            q->expectedLen == p->expectedLen && std::memcmp(q->expected, p->expected, p->expectedLen) == 0;
        InternalFreeVerifyProcess(p);
        return same ? SIGV_OK : SIGV_ERR_SIGNER_DIGESTS;
    }
    st = SigvDigestCreate(&p->digest);
    if (st == SIGV_OK) {
        st = SigvDigestInit(p->digest, static_cast<uint32_t>(p->hashId));
    }
    if (st == SIGV_OK) {
        // From here the list owns p, so p is freed below only if a step up to and including the
        // push failed.
        st = SigvListPush(&ctx->pending, p);
    }
    if (st != SIGV_OK) {
        InternalFreeVerifyProcess(p);
    }
    return st;
}

// Serves signers without a messageDigest attribute, whose signature covers the content directly.
// The content is not at hand here, so the initialised handle and a copy of the signature wait in
// the pending list, and the signature is not decided yet.
SigvStatus AddSignatureSigner(SigvVerifyCtx *ctx, const SigvSignerInfo &si, const SigvCert *cert)
{
    // The signature is copied into a fixed array of the pending entry, so oversized ones are
    // turned away before anything is allocated.
    if (si.signature.len > SIGV_MAX_SIGNATURE_LEN) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    SigvPendingSigner *p = nullptr;
    SigvStatus st = sigv::AllocZero(&p);
    if (st != SIGV_OK) {
        return st;
    }
    VerifyInfoOwner info;
    st = SigvCreateVerifyInfo(&info.info);
    if (st == SIGV_OK) st = SigvGetCmsVerifyInfo(&si, cert, info.info);
    if (st == SIGV_OK) st = SigvVerifyHandleCreate(&p->verify);
    if (st == SIGV_OK) st = SigvVerifyHandleInit(p->verify, info.info);
    if (st == SIGV_OK && si.signature.len > 0) {
        st = memcpy_s(p->signature, sizeof(p->signature), si.signature.data, si.signature.len) == 0
                 ? SIGV_OK
                 : SIGV_ERR_CRYPTO_INIT;
    }
    p->signatureLen = si.signature.len;
    // info.info may still be null when its creation failed, as this line also runs on the error
    // path.
    p->hashId = static_cast<int32_t>(info.info != nullptr ? info.info->digestId : 0);
    if (st == SIGV_OK) {
        st = SigvListPush(&ctx->pending, p);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE("InternalCreateVerifyHandle", st, "Create verify handle failed.");
        InternalFreeVerifyProcess(p);
    }
    return st;
}

// The order matters. The timestamp step sets ctx->verifyTime and adds the token's certificates to
// the store before the signer's certificate is looked up and checked. Any failure ends the signer,
// and a pending entry is added only as the last step.
SigvStatus VerifyOneSigner(SigvVerifyCtx *ctx, const SigvSignedData *sd, const SigvSignerInfo &si)
{
    SigvStatus st = CheckAlgoRestrictions(ctx, sd, si);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalVerifyAlgoAndSubAlgo", st);
        return st;
    }
    if ((st = SigvCheckDigestListed(&sd->content.digestAlgorithms, &si.digestAlgorithm)) != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyCms", st);
        return st;
    }
    if ((st = InternalVerifyTimeStamp(ctx, &si)) != SIGV_OK) {
        SIGV_LOGE("SigvVerifyCms", st, "Verify timestamp failed.");
        return st;
    }
    SigvCert *cert = SigvPkiFindCert(ctx, &si.sid.issuer, &si.sid.serial);
    if (cert == nullptr) {
        SIGV_LOGE("SigvVerifyCms", SIGV_ERR_SIGNER_CERT, "Signer certificate not found.");
        return SIGV_ERR_SIGNER_CERT;
    }
    // The certificate is judged for the purpose derived from ctx->sigType. The parameters of its
    // key are then compared with those the signer declares.
    if ((st = InternalVerifyIssuerCert(ctx, cert, PurposeOf(ctx->sigType))) != SIGV_OK ||
        (st = SigvCheckPssParams(&cert->tbs.spki.algorithm, &si.signatureAlgorithm)) != SIGV_OK) {
        SIGV_LOGE("SigvVerifyCms", st, "Verify signer certificate failed.");
        return st;
    }
    if (!HasMessageDigest(si)) {
        return AddSignatureSigner(ctx, si, cert);
    }
    // The attributes are verified over their encoded bytes, so the decoded values alone are not
    // enough.
    if (si.signedAttrsRaw.data == nullptr) {
        return SIGV_ERR_SIGNED_DATA;
    }
    uint32_t match = 0;
    st = InternalPkcs7DetachedSignatureVerify(&si, cert, &match);
    // The status tells whether the check could run, match whether the signature fits. Both have to
    // be good, and either failure is reported as SIGV_ERR_SIGNED_ATTRS.
    if (st != SIGV_OK || match != 1) {
        SIGV_LOGE("SigvVerifyCms", SIGV_ERR_SIGNED_ATTRS, "Signed attributes signature invalid.");
        return SIGV_ERR_SIGNED_ATTRS;
    }
    // The content type is one of the signed attributes, so it is compared only after the signature
    // over them has matched.
    if ((st = InternalCheckContentType(sd, &si)) != SIGV_OK) {
        return st;
    }
    st = AddDigestSigner(ctx, si);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalAddSignerInfoToVerifyProcess", st);
    }
    return st;
}

} // namespace

extern "C" {

// Also called with the signed data of a timestamp token, so certificates from the message and from
// its token end up in the same context. Empty lists are skipped and count as success.
SigvStatus InternalAddCmsCertsCrlsToStore(SigvVerifyCtx *ctx, const SigvSignedData *sd)
{
    if (ctx == nullptr || sd == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (sd->certs.count > 0) {
        SigvStatus st = SigvAddCertToStore(ctx, &sd->certs, 0);
        if (st != SIGV_OK) {
            return st;
        }
    }
    if (sd->crls.count > 0) {
        // Set before the CRLs are added, so it stays 1 even if adding them fails. CRLs from a
        // timestamp token set it as well.
        ctx->cmsCrlFlag = 1;
        return SigvAddCrlToStore(ctx, &sd->crls);
    }
    return SIGV_OK;
}

// Looks at the first listed algorithm only. An empty list gives SIGV_ERR_SIGNED_ATTRS, the same as
// a mismatch.
SigvStatus SigvCheckDigestListed(const SigvDigestAlgList *list, const SigvShortAlgId *digest)
{
    if (list == nullptr || digest == nullptr) {
        return SIGV_ERR_PARAM;
    }
    for (uint32_t i = 0; i < list->count && i < 1; ++i) {
        const SigvShortAlgId &e = list->items[i];
        // The tag of the parameters is compared besides their value, so two empty values of
        // different types do not pass as equal.
        if (SigvCompareAsnValue(&e.algorithm, &digest->algorithm) == 0 &&
            SigvCompareAsnValue(&e.parameters, &digest->parameters) == 0 &&
            e.parameters.tag == digest->parameters.tag) {
            return SIGV_OK;
        }
    }
    return SIGV_ERR_SIGNED_ATTRS;
}

SigvStatus InternalCheckContentType(const SigvSignedData *sd, const SigvSignerInfo *signer)
{
    // A missing contentType attribute is refused explicitly, so the result does not depend on how
    // two absent values compare. The null tests come first because the comparison reads through
    // both pointers.
    if (sd == nullptr || signer == nullptr ||
        SigvCompareAsnValue(&signer->signedAttrs.contentType, &sd->content.encap.eContentType) != 0 ||
        signer->signedAttrs.contentType.data == nullptr) {
        SIGV_LOGE("InternalCheckContentType", SIGV_ERR_SIGNED_ATTRS, "eContentType is not Uniform.");
        return SIGV_ERR_SIGNED_ATTRS;
    }
    return SIGV_OK;
}

SigvStatus InternalVerifyIssuerCert(SigvVerifyCtx *ctx, SigvCert *cert, uint32_t purpose)
{
    if (ctx == nullptr || cert == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // The certificate needs the digital signature bit and at least one bit of the requested
    // purpose. Further purposes in the certificate do no harm here.
    if ((cert->tbs.ext.keyUsage & SIGV_KU_DIGITAL_SIGNATURE) == 0 || (cert->tbs.ext.extKeyUsage & purpose) == 0) {
        SIGV_LOGE("InternalVerifyIssuerCert", SIGV_ERR_KEY_USAGE, "Key usage or purpose of the signer not allowed.");
        return SIGV_ERR_KEY_USAGE;
    }
    uint32_t valid = 0;
    // The status and valid are separate answers. A check that ran without error but left valid at
    // 0 becomes SIGV_ERR_PATH_NOT_VERIFIED.
    SigvStatus st = SigvPkiVerifyCert(ctx, cert, 1, purpose == SIGV_EKU_TIME_STAMPING ? 1 : 0, &valid);
    if (st != SIGV_OK) {
        return st;
    }
    return valid == 1 ? SIGV_OK : SIGV_ERR_PATH_NOT_VERIFIED;
}

// Verifies the signature over the signed attributes, not over the content. Callers must test
// *match as well as the status. It is cleared before the work starts, so an early failure past the
// parameter check cannot leave an old 1 behind.
SigvStatus InternalPkcs7DetachedSignatureVerify(const SigvSignerInfo *signer, const SigvCert *cert, uint32_t *match)
{
    // An encoded element has at least an identifier and a length octet, and the first octet is
    // skipped below.
    if (signer == nullptr || cert == nullptr || match == nullptr || signer->signedAttrsRaw.len < 2) {
        return SIGV_ERR_PARAM;
    }
    *match = 0;
    VerifyInfoOwner info;
    SigvVerifyHandle *h = nullptr;
    SigvStatus st = SigvCreateVerifyInfo(&info.info);
    if (st == SIGV_OK) st = SigvGetCmsVerifyInfo(signer, cert, info.info);
    if (st == SIGV_OK) st = SigvVerifyHandleCreate(&h);
    if (st == SIGV_OK) st = SigvVerifyHandleInit(h, info.info);
    // h may still be null at this point, depending on which step failed.
    if (st != SIGV_OK) {
        SIGV_LOGE("InternalPkcs7DetachedSignatureVerify", st, "Failed to init verify context .");
        SigvVerifyHandleFree(h);
        return st;
    }
    const SigvAsnValue &attrs = signer->signedAttrsRaw;
    // Signed attributes are signed as an explicit SET OF, not as the [0] field:
    // the recorded identifier, then the element's length octets and content.
    const uint8_t id = static_cast<uint8_t>(attrs.cls * 64 + attrs.constructed * 32 + attrs.tag);
    SigvReader rest = sigv::MakeReader(attrs.data, attrs.len);
    (void)sigv::Skip(&rest, 1);
    // Class 0, constructed 1 and tag 17 give 0 * 64 + 1 * 32 + 17 = 49, the 0x31 that starts a
    // SET, whereas a constructed [0] field starts with 0xA0. Only this octet is replaced. The
    // length and content octets follow unchanged from the original encoding.
    st = SigvVerifyHandleUpdate(h, &id, 1);
    if (st == SIGV_OK) st = SigvVerifyHandleUpdate(h, sigv::Here(rest), sigv::Left(rest));
    if (st == SIGV_OK) st = SigvVerifyHandleFinal(h, signer->signature.data, signer->signature.len, match);
    if (st != SIGV_OK) {
        SIGV_LOGE("InternalPkcs7DetachedSignatureVerify", st, "Failed to init verify context.");
    }
    SigvVerifyHandleFree(h);
    return st;
}

// Builds an entry that holds the digest the signer claims, without a hash handle. AddDigestSigner
// adds the handle once it knows the hash is not yet pending. *out is written on success only, and
// the caller then owns the entry.
SigvStatus InternalGetDigestFromSignerInfo(const SigvSignerInfo *signer, SigvPendingSigner **out)
{
    if (signer == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const uint32_t hashId = SigvGetHashIdOfAlgo(&signer->digestAlgorithm.algorithm);
    if (hashId == 0) {
        return SIGV_ERR_SIGNER_DIGEST_ALGO;
    }
    const SigvAsnValue &md = signer->signedAttrs.messageDigest;
    // Must stay ahead of the copy, since expected is a fixed array.
    if (md.len > SIGV_MAX_DIGEST_LEN) {
        return SIGV_ERR_DIGEST_TOO_LONG;
    }
    SigvPendingSigner *p = nullptr;
    SigvStatus st = sigv::AllocZero(&p);
    if (st != SIGV_OK) {
        return st;
    }
    p->hashId = static_cast<int32_t>(hashId);
    // An empty value skips the copy, because memcpy does not allow a null source even for zero
    // bytes.
    if (md.len > 0) {
        std::memcpy(p->expected, md.data, md.len);
    }
    p->expectedLen = md.len;
    *out = p;
    return SIGV_OK;
}

// Usually only one of the two handles is set: digest entries have no verify handle and signature
// entries have no digest. An entry that failed while being built may have neither.
void InternalFreeVerifyProcess(SigvPendingSigner *pending)
{
    if (pending == nullptr) {
        return;
    }
    SigvDigestFree(pending->digest);
    SigvVerifyHandleFree(pending->verify);
    SigvFree(pending);
}

// Shared by timestamp tokens and vouchers. Unlike VerifyOneSigner it has the content in hand, so
// it compares the digest directly and leaves nothing in ctx->pending. kind selects the required
// certificate purpose and the error code for a digest mismatch.
SigvStatus InternalVerifySignerInfo(SigvVerifyCtx *ctx, const SigvSignedData *sd, const SigvSignerInfo *signer,
                                    const SigvAsnValue *content, uint32_t kind)
{
    (void)sd;
    if (ctx == nullptr || signer == nullptr || content == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // Searches the context, so the caller must have run InternalAddCmsCertsCrlsToStore for this
    // signed data first.
    SigvCert *cert = SigvPkiFindCert(ctx, &signer->sid.issuer, &signer->sid.serial);
    if (cert == nullptr) {
        SIGV_LOGE("InternalVerifySignerInfo", SIGV_ERR_TS_SIGNER_CERT, "Signer certificate not found.");
        return SIGV_ERR_TS_SIGNER_CERT;
    }
    // Any kind other than SIGV_SIGNER_TIMESTAMP is treated as a voucher.
    const uint32_t purpose = kind == SIGV_SIGNER_TIMESTAMP ? SIGV_EKU_TIME_STAMPING : SIGV_EKU_VOUCHER_SIGNING;
    SigvStatus st = InternalVerifyIssuerCert(ctx, cert, purpose);
    if (st == SIGV_OK) {
        st = SigvCheckPssParams(&cert->tbs.spki.algorithm, &signer->signatureAlgorithm);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalVerifySignerInfo", st);
        return st;
    }
    // There is no fallback to a signature directly over the content here: both the attribute and
    // the encoded attributes are required.
    if (!HasMessageDigest(*signer) || signer->signedAttrsRaw.data == nullptr) {
        SIGV_LOGE("InternalVerifySignerInfo", SIGV_ERR_SIGNED_DATA, "Signer without message digest.");
        return SIGV_ERR_SIGNED_DATA;
    }
    uint32_t match = 0;
    st = InternalPkcs7DetachedSignatureVerify(signer, cert, &match);
    if (st != SIGV_OK || match != 1) {
        SIGV_LOGE0("InternalVerifyAttributeSign", SIGV_ERR_SIGNED_ATTRS);
        return SIGV_ERR_SIGNED_ATTRS;
    }
    uint8_t digest[SIGV_MAX_DIGEST_LEN] = {0};
    uint32_t digestLen = sizeof(digest);
    // The signature checked above covers the attributes, and their messageDigest covers the
    // content. Only both checks together tie the content to the signer.
    st = InternalHashContent(content->data, content->len, SigvGetHashIdOfAlgo(&signer->digestAlgorithm.algorithm),
                             digest, &digestLen);
    const SigvAsnValue &md = signer->signedAttrs.messageDigest;
    // The length test comes before memcmp, so a shorter or longer attribute is a mismatch and not
    // a partial comparison. A failed hash calculation is reported with the same error.
    if (st != SIGV_OK || digestLen != md.len || std::memcmp(digest, md.data, md.len) != 0) {
        const SigvStatus err = kind == SIGV_SIGNER_TIMESTAMP ? SIGV_ERR_TS_DIGEST : SIGV_ERR_VOUCHER_DIGEST;
        SIGV_LOGE("InternalVerifySignerInfo", err, "Content digest does not match.");
        return err;
    }
    return InternalCheckContentType(sd, signer);
}

// Checks that the token belongs to this signer, takes over its time and then verifies the token's
// own signer. Besides returning a status it changes ctx: verifyTime is replaced, and the token's
// certificates and CRLs are added.
SigvStatus InternalVerifyTimeStamp(SigvVerifyCtx *ctx, const SigvSignerInfo *signer)
{
    if (ctx == nullptr || signer == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // These owners must live until the function returns, because tst and tstOctets refer to what
    // they hold.
    SignedDataOwner token;
    RecordOwner eContent;
    RecordOwner tstRec;
    SigvAsnValue tstOctets{};
    SigvStatus st = DecodeToken(signer, &token, &eContent, &tstRec, &tstOctets);
    if (st != SIGV_OK) {
        return st;
    }
    // The content type is tested after decoding, so content that does not parse as TSTInfo is
    // reported as a decoding error and not as a wrong type.
    if (SigvGetOidId(&token.sd->content.encap.eContentType) != AOID_PKCS7_TSTINFO) {
        SIGV_LOGE("InternalVerifyTstInfo", SIGV_ERR_TS_CONTENT_TYPE, "the timestamp eContentType not TSTInfo.");
        return SIGV_ERR_TS_CONTENT_TYPE;
    }
    const SigvTstInfo *tst = static_cast<const SigvTstInfo *>(tstRec.rec);
    const uint32_t hashId = SigvGetHashIdOfAlgo(&tst->hashAlgorithm.algorithm);
    if (hashId == 0) {
        SIGV_LOGE0("InternalVerifyTstInfo", SIGV_ERR_SIG_ALGO_UNSUPPORTED);
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    uint8_t digest[SIGV_MAX_DIGEST_LEN] = {0};
    uint32_t digestLen = sizeof(digest);
    // The timestamp covers the signature value, not the signed content. Hashing this signer's
    // signature with the algorithm named in the token must reproduce the imprint, for example 32
    // equal bytes for SHA-256. A token taken from another signature fails here.
    st = InternalHashContent(signer->signature.data, signer->signature.len, hashId, digest, &digestLen);
    if (st != SIGV_OK || digestLen != tst->hashedMessage.len ||
        std::memcmp(digest, tst->hashedMessage.data, digestLen) != 0) {
        SIGV_LOGE("InternalVerifyTstInfo", SIGV_ERR_TS_IMPRINT, "the timestamp not match with target cms.");
        return SIGV_ERR_TS_IMPRINT;
    }
    int64_t genTime = 0;
    if ((st = SigvTimeToSeconds(&tst->genTime, &genTime)) != SIGV_OK) {
        SIGV_LOGE0("InternalVerifyTstInfo", st);
        return st;
    }
    // Set before any certificate of the token or of the outer signer is checked.
    ctx->verifyTime = genTime;
    // InternalVerifySignerInfo finds the token's signer by issuer and serial in the context, so
    // the certificates have to be added before it is called.
    if ((st = InternalAddCmsCertsCrlsToStore(ctx, token.sd)) != SIGV_OK) {
        return st;
    }
    const SigvSignerInfoList &signers = token.sd->content.signerInfos;
    for (uint32_t i = 0; i < signers.count && i < 1; ++i) {
        st = SigvCheckDigestListed(&token.sd->content.digestAlgorithms, &signers.items[i].digestAlgorithm);
        if (st == SIGV_OK) {
            // tstOctets is the token's content, so its hash is compared with the messageDigest of
            // the token's signer.
            st = InternalVerifySignerInfo(ctx, token.sd, &signers.items[i], &tstOctets, SIGV_SIGNER_TIMESTAMP);
        }
        if (st != SIGV_OK) {
            SIGV_LOGE0("InternalVerifyTimeStamp", st);
            return st;
        }
    }
    return SIGV_OK;
}

// SIGV_OK does not yet cover the content. For a signer handled here an entry remains in
// ctx->pending, with either an expected digest or an open signature check, which still has to be
// settled against the data.
SigvStatus SigvVerifyCms(SigvVerifyCtx *ctx, const SigvSignedData *sd)
{
    if (ctx == nullptr || sd == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = InternalAddCmsCertsCrlsToStore(ctx, sd);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyCms", st);
        return st;
    }
    const SigvSignerInfoList &signers = sd->content.signerInfos;
    for (uint32_t i = 0; i < signers.count && i < 1; ++i) {
        if ((st = VerifyOneSigner(ctx, sd, signers.items[i])) != SIGV_OK) {
            return st;
        }
    }
    // Runs after the signer loop, when the context also holds the certificates that came with the
    // timestamp token.
    st = SigvPkiVerifyCertList(ctx);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyCms", st);
    }
    return st;
}

// Also accepts an object that was only partly filled, since SigvFree ignores null members.
void SigvFreeVoucherContent(SigvVoucherContent *content)
{
    if (content == nullptr) {
        return;
    }
    SigvFree(content->contentType);
    SigvFree(content->content);
    SigvFree(content);
}

// Verifies a JSON voucher and returns copies of its content type and content. The caller releases
// the result with SigvFreeVoucherContent. *out is written only after all checks and copies
// succeeded.
SigvStatus SigvVerifyVoucherSignature(SigvVerifyCtx *ctx, const SigvSignedData *sd, SigvVoucherContent **out)
{
    if (ctx == nullptr || sd == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (SigvGetOidId(&sd->content.encap.eContentType) != AOID_CT_ANIMAJSONVOUCHER) {
        SIGV_LOGE("SigvVerifyVoucherSignature", SIGV_ERR_VOUCHER_NOT_JSON, "the voucher eContentType is not JSON.");
        return SIGV_ERR_VOUCHER_NOT_JSON;
    }
    SigvStatus st = InternalAddCmsCertsCrlsToStore(ctx, sd);
    if (st != SIGV_OK) {
        return st;
    }
    RecordOwner eContent;
    SigvAsnValue content{};
    bool any = false;
    const SigvSignerInfoList &signers = sd->content.signerInfos;
    for (uint32_t i = 0; i < signers.count && i < 1; ++i) {
        const SigvSignerInfo &si = signers.items[i];
        // The timestamp is handled before the voucher signer, because it sets the verification
        // time in ctx and adds the token's certificates.
        if ((st = SigvCheckDigestListed(&sd->content.digestAlgorithms, &si.digestAlgorithm)) != SIGV_OK ||
            (st = InternalVerifyTimeStamp(ctx, &si)) != SIGV_OK) {
            SIGV_LOGE0("SigvVerifyVoucherSignature", st);
            return st;
        }
        // The content must be embedded, as this call has no parameter through which detached data
        // could be supplied.
        if (sd->content.encap.eContent.data == nullptr) {
            SIGV_LOGE0("SigvVerifyVoucherSignature", SIGV_ERR_VOUCHER_NO_CONTENT);
            return SIGV_ERR_VOUCHER_NO_CONTENT;
        }
        // Releases the record of an earlier round before the decoder stores a new pointer in its
        // place. In the first round it is null.
        SigvFree(eContent.rec);
        eContent.rec = nullptr;
        if ((st = ElementContent(sd->content.encap.eContent, &eContent, &content)) != SIGV_OK ||
            (st = InternalVerifySignerInfo(ctx, sd, &si, &content, SIGV_SIGNER_VOUCHER)) != SIGV_OK) {
            SIGV_LOGE0("SigvVerifyVoucherSignature", st);
            return st;
        }
        any = true;
    }
    // Signed data without a signer would otherwise pass through the loop unchecked and return
    // empty content as verified.
    if (!any) {
        return SIGV_ERR_PARAM;
    }
    SigvVoucherContent *v = nullptr;
    const SigvAsnValue &type = sd->content.encap.eContentType;
    st = sigv::AllocZero(&v);
    if (st == SIGV_OK) st = InternalDupBuffer(&v->contentType, type.data, type.len);
    // The result needs its own copy, because content refers to the decoded record and the signed
    // data, and eContent is released on return.
    if (st == SIGV_OK) st = InternalDupBuffer(&v->content, content.data, content.len);
    if (st != SIGV_OK) {
        SIGV_LOGE("InternalObtainVoucherContent", st, "Copy voucher content failed.");
        SigvFreeVoucherContent(v);
        return st;
    }
    v->contentTypeLen = type.len;
    v->contentLen = content.len;
    *out = v;
    return SIGV_OK;
}

// Counterpart of SigvGetInfoFromSignature, which also uses it for a result that was only partly
// filled.
void SigvFreeSignatureInfo(SigvSignatureInfo *info)
{
    if (info == nullptr) {
        return;
    }
    SigvFree(info->sigTypeOid);
    SigvFree(info);
}

} // extern "C"

namespace {

// The switch compares the whole value, so a certificate with two purpose bits set matches no case
// and gives null. This is stricter than InternalVerifyIssuerCert, which accepts additional bits.
// The strings are literals and must not be freed.
const char *SigTypeText(uint32_t eku)
{
    switch (eku) {
        case SIGV_EKU_CODE_SIGNING:
            return "1.3.6.1.5.5.7.3.3";
        case SIGV_EKU_TIME_STAMPING:
            return "1.3.6.1.5.5.7.3.8";
        case SIGV_EKU_VOUCHER_SIGNING:
            return "1.3.6.1.4.1.32473.201.1.3.2";
        case SIGV_EKU_RELEASE_SIGNING:
            return "1.3.6.1.4.1.32473.201.1.3.1";
        default:
            return nullptr;
    }
}

// Fills info field by field from the first signer and stops at the first problem. Fields set
// before a failure stay set, and the caller frees the object.
SigvStatus FillSignatureInfo(const SigvSignedData *sd, SigvSignatureInfo *info)
{
    const SigvSignerInfo &si = sd->content.signerInfos.items[0];
    info->version = 1;
    info->digestId = SigvGetHashIdOfAlgo(&si.digestAlgorithm.algorithm);
    if (info->digestId == 0) {
        SIGV_LOGE0("InternaGetDigest", SIGV_ERR_DIGEST_UNSUPPORTED);
        return SIGV_ERR_DIGEST_UNSUPPORTED;
    }
    info->sigAlgoId = SigvGetOidId(&si.signatureAlgorithm.algorithm);
    uint32_t mask = 0;
    // The call only serves to test whether the algorithm is supported. The mask itself is not
    // used.
    if (info->sigAlgoId == 0 || InternalGetDigestAlgoMask(info->sigAlgoId, &mask) != SIGV_OK) {
        SIGV_LOGE0("InternalGetSigAlgo", SIGV_ERR_SIG_ALGO_UNSUPPORTED);
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    const uint32_t family = SigvGetSigFamily(info->sigAlgoId);
    if (family == 0) {
        SIGV_LOGE0("InternalGetSubAlgo", SIGV_ERR_SIG_ALGO_UNSUPPORTED);
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    SigvStatus st = SigVGetSubAlgoWithEncryptedDigest(sd, family, &info->subAlgo);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalGetSubAlgo", st);
        return st;
    }
    if (InternalGetSubAlgoMask(family, info->subAlgo, &mask) != SIGV_OK) {
        SIGV_LOGE0("InternalGetSubAlgo", SIGV_ERR_KEY_SIZE_UNSUPPORTED);
        return SIGV_ERR_KEY_SIZE_UNSUPPORTED;
    }
    SignedDataOwner token;
    RecordOwner eContent;
    RecordOwner tst;
    SigvAsnValue tstOctets{};
    // The signing time is the genTime of the timestamp token, not an attribute written by the
    // signer. The token is only decoded here, and neither its imprint nor its signature is
    // checked.
    st = DecodeToken(&si, &token, &eContent, &tst, &tstOctets);
    if (st == SIGV_OK) {
        st = SigvTimeToSeconds(&static_cast<const SigvTstInfo *>(tst.rec)->genTime, &info->signingTime);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalGetSignTime", st);
        return st;
    }
    // There is no verification context here, so the certificate is searched among those carried by
    // the signature itself.
    const SigvCert *cert = InternalFindCertInList(&sd->certs, &si.sid.issuer, &si.sid.serial);
    if (cert == nullptr) {
        SIGV_LOGE0("InternalGetSigType", SIGV_ERR_SIGNER_CERT);
        return SIGV_ERR_SIGNER_CERT;
    }
    const char *text = SigTypeText(cert->tbs.ext.extKeyUsage);
    if (text == nullptr) {
        SIGV_LOGE0("InternalFindSigTypeByExtKuId", SIGV_ERR_KEY_USAGE);
        SIGV_LOGE0("InternalGetSigType", SIGV_ERR_KEY_USAGE);
        return SIGV_ERR_KEY_USAGE;
    }
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    st = InternalDupBuffer(reinterpret_cast<uint8_t **>(&info->sigTypeOid), reinterpret_cast<const uint8_t *>(text),
                           len);
    // One more than strlen: "1.3.6.1.5.5.7.3.3" has 17 characters and is reported as 18.
    info->sigTypeOidLen = len + 1;
    return st;
}

} // namespace

// Decodes a signature and reports its algorithms, time and type without verifying it, so the
// result describes what the signature claims. On success the caller owns *out and releases it with
// SigvFreeSignatureInfo. On failure *out is not touched.
extern "C" SigvStatus SigvGetInfoFromSignature(const uint8_t *data, uint32_t length, SigvSignatureInfo **out)
{
    if (data == nullptr || length == 0 || out == nullptr) {
        SIGV_LOGE0("InternalCheckParamGetInfoFromSignature", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = SigvCheckBufLen(length);
    if (st != SIGV_OK) {
        return st;
    }
    // Everything starts out empty or null, so the cleanup below can run in one straight sequence
    // whichever step failed.
    SigvList buffers{};
    SigvSignedData *sd = nullptr;
    SigvSignatureInfo *info = nullptr;
    st = SigvDecodeSignature(&buffers, data, length, &sd);
    if (st == SIGV_OK) st = sigv::AllocZero(&info);
    if (st == SIGV_OK) st = FillSignatureInfo(sd, info);
    // The decoded data can go on success as well, since info holds numbers and its own copy of the
    // type text.
    SigvFreeSignedData(sd);
    SigvListClear(&buffers, SigvFree);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalGetSigInfoFromP7signed", st);
        SIGV_LOGE0("SigvGetInfoFromSignature", st);
        SigvFreeSignatureInfo(info);
        return st;
    }
    *out = info;
    return SIGV_OK;
}
