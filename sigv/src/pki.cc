// PKI store and certificate path verification.
#include <cstring>

#include "internal.h"
#include "sigv_crypto.h"
#include "sigv_oid.h"
#include "sigv_pki.h"

namespace {

// Holds the certificates and CRLs of a context and decides whether a certificate is acceptable at
// ctx->verifyTime. The store is created, filled through the add functions, then used for
// verification. VerifyPath checks dates, finds a root, ranks the fitting CRLs and verifies a CRL's
// issuer by calling back into SigvPkiVerifyCert, with ctx->depth bounding the recursion. Issuer
// searches remember a verified match in cert->issuer and later searches rely on it, so such links
// must go when their target leaves the store.
constexpr uint32_t kScoreRevoked = 0x80;
// The bits are ordered so that plain numeric comparison ranks CRLs: a listed serial outweighs
// being current, which outweighs the issuer match. A current CRL of the same issuer scores 0x40 +
// 0x20 = 0x60; an expired one listing the serial scores 0x80 + 0x20 = 0xA0 and is tried first.
constexpr uint32_t kScoreCurrent = 0x40;
constexpr uint32_t kScoreSameIssuer = 0x20;
constexpr uint32_t kScoreIndirect = 0x10;

// Compares addresses without reading through cert, so it can be asked about a certificate that has
// already been released.
bool InStore(const SigvPkiStore *store, const SigvCert *cert)
{
    for (int32_t i = 0; i < store->certs.count; ++i) {
        if (store->certs.items[i] == cert) {
            return true;
        }
    }
    return false;
}

// Issuer links are plain pointers between store entries: drop the ones whose
// target left the store, so that a later allocation at the same address can
// never be taken for a verified issuer.
void DropStaleIssuerLinks(SigvPkiStore *store)
{
    for (int32_t i = 0; i < store->certs.count; ++i) {
        SigvCert *c = static_cast<SigvCert *>(store->certs.items[i]);
        if (c->issuer != nullptr && !InStore(store, c->issuer)) {
            c->issuer = nullptr;
        }
    }
}

SigvCert *At(const SigvList &l, int32_t i)
{
    return static_cast<SigvCert *>(l.items[i]);
}

bool NamesEqual(const SigvName &a, const SigvName &b)
{
    return SigvCompareName(&a, &b) == SIGV_OK;
}

// 1 when key verifies the signature over tbs.
bool Signs(const SigvCert *key, const SigvAsnValue &tbs, const SigvAsnValue &sig, const SigvAlgorithmId &alg)
{
    uint32_t match = 0;
    return SigvVerifyCertSignature(&tbs, &sig, &key->tbs.spki, &alg, &match) == SIGV_OK && match == 1;
}

struct Candidate {
    uint32_t score;
    SigvCrl *crl;
};

int CompareCandidates(const void *a, const void *b)
{
    return InternalCompareUint(static_cast<const Candidate *>(a)->score, static_cast<const Candidate *>(b)->score);
}

bool Revokes(const SigvCrl *crl, const SigvAsnValue &serial)
{
    for (uint32_t i = 0; i < crl->tbs.revoked.count && i < SIGV_CRL_MAX_REVOKED; ++i) {
        if (SigvCompareAsnValue(&crl->tbs.revoked.items[i].serial, &serial) == 0) {
            return true;
        }
    }
    return false;
}

SigvStatus CheckDates(const SigvVerifyCtx *ctx, const SigvCert *cert)
{
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    SigvStatus st = SigvTimeToSeconds(&cert->tbs.validity.notBefore, &notBefore);
    if (st == SIGV_OK) {
        st = SigvTimeToSeconds(&cert->tbs.validity.notAfter, &notAfter);
    }
    // Both limits are inclusive: with notBefore 100 and notAfter 200, times 100 and 200 pass while
    // 99 and 201 fail.
    if (st == SIGV_OK && ctx->verifyTime < notBefore) {
        st = SIGV_ERR_CERT_NOT_YET_VALID;
    } else if (st == SIGV_OK && ctx->verifyTime > notAfter) {
        st = SIGV_ERR_CERT_EXPIRED;
    }
    if (st != SIGV_OK) {
        SIGV_LOGW("SigvPkiVerifyCert", st, "Check date for certificate failed, verify may fail.");
    }
    return st;
}

bool IsSelfSigned(SigvCert *cert)
{
    uint32_t self = 0;
    // A check that ends in an error counts as not self-signed, so path building goes on looking
    // for an issuer.
    return SigvCheckSelfSigned(cert, &self) == SIGV_OK && self == 1;
}

// Candidates for the CRL check of `cert` (root `root`), best first.
SigvStatus CollectCandidates(SigvVerifyCtx *ctx, SigvCert *cert, SigvCert *root, Candidate *slots, SigvList *out)
{
    // A certificate without issuer attributes gets no candidates; VerifyPath turns the empty list
    // into SIGV_ERR_NO_CRL despite the OK status.
    if (cert->tbs.issuer.count == 0) {
        return SIGV_OK;
    }
    const SigvList &crls = ctx->store->crls;
    for (int32_t i = 0; i < crls.count; ++i) {
        SigvCrl *crl = static_cast<SigvCrl *>(crls.items[i]);
        const bool sameIssuer = NamesEqual(crl->tbs.issuer, cert->tbs.issuer);
        const bool indirect = crl->tbs.ext.idp.indirectCrl == 1;
        if (!sameIssuer && !indirect) {
            continue;
        }
        SigvCert *crlIssuer = InternalFindCrlIssuer(ctx, crl);
        // The CRL's signer must lead to the same root object as the certificate being checked, not
        // merely to some root.
        if (crlIssuer == nullptr || InternalFindCertRoot(ctx, crlIssuer, 0) != root) {
            continue;
        }
        uint32_t score = (sameIssuer ? kScoreSameIssuer : 0) | (indirect ? kScoreIndirect : 0);
        if (Revokes(crl, cert->tbs.serial)) {
            score |= kScoreRevoked;
        }
        int64_t next = 0;
        if (SigvTimeToSeconds(&crl->tbs.nextUpdate, &next) != SIGV_OK) {
            continue;
        }
        if (ctx->verifyTime > next) {
            SIGV_LOGW("SigvPkiVerifyCert", SIGV_WARN_CRL_EXPIRED,
                      "Found an expired CRL, it most likely cause NO CRL error.");
            // Expiry does not take back a listed serial, so such a CRL keeps its score. An expired
            // CRL without the serial cannot vouch for the present and is dropped through score 0.
            if ((score & kScoreRevoked) == 0) {
                score = 0;
            }
        } else {
            score |= kScoreCurrent;
        }
        if (score == 0) {
            continue;
        }
        // The list stores pointers, so each candidate needs its own slot. The index is clamped to
        // stay inside the array; with a full list the push fails and collecting is abandoned.
        Candidate *c = &slots[out->count < SIGV_LIST_CAPACITY ? out->count : 0];
        c->score = score;
        c->crl = crl;
        SigvStatus st = SigvListPush(out, c);
        if (st != SIGV_OK) {
            return st;
        }
    }
    return SIGV_OK;
}

// Applies the chosen CRL's entries for `cert`; 0x88200002 when it is revoked.
SigvStatus CheckRevocation(const SigvVerifyCtx *ctx, const SigvCert *cert, const SigvCrl *crl, uint32_t strict)
{
    // An entry whose date lies ahead does not end the search, because a later entry with the same
    // serial may already apply.
    for (uint32_t i = 0; i < crl->tbs.revoked.count && i < SIGV_CRL_MAX_REVOKED; ++i) {
        const SigvCrlEntry &e = crl->tbs.revoked.items[i];
        if (SigvCompareAsnValue(&e.serial, &cert->tbs.serial) != 0) {
            continue;
        }
        // Reasons that do not question the key revoke only from their date on.
        const bool dated = e.reasonCode == 3 || e.reasonCode == 4 || e.reasonCode == 5;
        // With strict 1, or for a CA certificate, reasons other than 3, 4 and 5 revoke regardless
        // of date. Otherwise the date decides: an entry dated 500 revokes at verifyTime 500 but
        // not at 499.
        bool revoked = (strict == 1 || cert->tbs.ext.ca == 1) && !dated;
        if (!revoked) {
            int64_t when = 0;
            SigvStatus st = SigvTimeToSeconds(&e.revocationDate, &when);
            if (st != SIGV_OK) {
                return st;
            }
            revoked = when <= ctx->verifyTime;
        }
        if (revoked) {
            SIGV_LOGE("SigvPkiVerifyCert", SIGV_ERR_CERT_REVOKED, "The certificate was revoked.\r\n");
            return SIGV_ERR_CERT_REVOKED;
        }
    }
    return SIGV_OK;
}

// Walks from cert towards its root, one certificate per round. Issuers that form a circle cannot
// keep it running, because InternalFindCertRoot gives up after a bounded number of links. The
// caller must preset valid to 0.
SigvStatus VerifyPath(SigvVerifyCtx *ctx, SigvCert *cert, uint32_t strict, uint32_t *valid)
{
    SigvCert *current = cert;
    for (;;) {
        SigvStatus st = CheckDates(ctx, current);
        if (st != SIGV_OK) {
            return st;
        }
        if (IsSelfSigned(current)) {
            *valid = 1;
            return SIGV_OK;
        }
        SigvCert *root = InternalFindCertRoot(ctx, current, 0);
        if (root == nullptr) {
            SIGV_LOGE("SigvPkiVerifyCert", SIGV_ERR_ISSUER_NOT_FOUND, "Can't find root for certificate.");
            return SIGV_ERR_ISSUER_NOT_FOUND;
        }
        Candidate slots[SIGV_LIST_CAPACITY] = {};
        SigvList candidates{};
        st = CollectCandidates(ctx, current, root, slots, &candidates);
        ctx->lastPathStatus = static_cast<int32_t>(st);
        if (st != SIGV_OK) {
            return st;
        }
        (void)SigvListSort(&candidates, CompareCandidates);
        if (candidates.count == 0) {
            SIGV_LOGE("SigvPkiVerifyCert", SIGV_ERR_NO_CRL, "Can't find CRL for certificate.");
            return SIGV_ERR_NO_CRL;
        }
        const SigvCrl *chosen = nullptr;
        SigvStatus last = SIGV_OK;
        // Tries candidates from the highest score down and stops at the first whose issuer
        // verifies, so a CRL reporting a revocation counts only if its signer passes.
        for (int32_t i = 0; i < candidates.count && chosen == nullptr; ++i) {
            const Candidate *c = static_cast<const Candidate *>(candidates.items[i]);
            SigvCert *crlIssuer = InternalFindCrlIssuer(ctx, c->crl);
            uint32_t issuerValid = 0;
            if (crlIssuer != nullptr) {
                // topLevel is 0 so that the depth keeps growing; restarting at 1 would remove the
                // bound on CRL issuers that depend on one another.
                last = SigvPkiVerifyCert(ctx, crlIssuer, 0, strict, &issuerValid);
            }
            if (issuerValid == 1) {
                chosen = c->crl;
            }
        }
        if (chosen == nullptr) {
            // Only the most recent failure is reported. last is still SIGV_OK only when no
            // candidate had an issuer to verify.
            st = last != SIGV_OK ? last : SIGV_ERR_CRL_ISSUER;
            SIGV_LOGE("SigvPkiVerifyCert", st, "Verify CRL failed.");
            return st;
        }
        st = CheckRevocation(ctx, current, chosen, strict);
        if (st != SIGV_OK) {
            return st;
        }
        SigvCert *issuer = InternalFindCertIssuer(ctx, current);
        if (issuer == nullptr) {
            return SIGV_ERR_ISSUER_NOT_FOUND;
        }
        st = SigvCheckPssParams(&issuer->tbs.spki.algorithm, &current->sigAlg);
        if (st != SIGV_OK) {
            return st;
        }
        // A CRL that is not indirect was admitted for its matching issuer name, and the recursion
        // has already verified its signer's path, so the walk can stop. An indirect CRL may come
        // from elsewhere, so the issuer of current is checked in the next round.
        if (chosen->tbs.ext.idp.indirectCrl != 1) {
            *valid = 1;
            return SIGV_OK;
        }
        current = issuer;
    }
}

} // namespace

extern "C" {

// Returns -1 for the larger value; SigvListSort swaps on a positive result, so high scores come
// first, such as 0x60 before 0x50.
int InternalCompareUint(uint32_t a, uint32_t b)
{
    return a > b ? -1 : (a == b ? 0 : 1);
}

SigvStatus SigvCheckCtx(const SigvVerifyCtx *ctx)
{
    if (ctx == nullptr) {
        return SIGV_ERR_NO_CTX;
    }
    return ctx->marker == SIGV_CTX_MARKER ? SIGV_OK : SIGV_ERR_CTX_MARKER;
}

SigvStatus SigvPkiCreateStore(SigvVerifyCtx *ctx)
{
    if (ctx == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return sigv::AllocZero(&ctx->store);
}

void SigvPkiDestroyStore(SigvVerifyCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return;
    }
    sigv::ReleaseCertsAndCrls(&ctx->store->certs, &ctx->store->crls);
    SigvFree(ctx->store);
    ctx->store = nullptr;
}

// With all equal to 1 the store is emptied; otherwise self-signed certificates stay. A failed
// check does not stop the pass, and the last such error is returned at the end.
SigvStatus SigvResetCert(SigvVerifyCtx *ctx, uint32_t all)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        SIGV_LOGE0("SigvResetCert", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    SigvList &certs = ctx->store->certs;
    if (all == 1) {
        SigvListClear(&certs, sigv::ReleaseCert);
        return SIGV_OK;
    }
    SigvList keep{};
    SigvList drop{};
    SigvStatus result = SIGV_OK;
    for (int32_t i = 0; i < certs.count; ++i) {
        uint32_t self = 0;
        SigvStatus st = SigvCheckSelfSigned(At(certs, i), &self);
        if (st != SIGV_OK) {
            // Reported, and released all the same: certificates taken from a
            // signature point into a buffer that does not outlive the reset.
            SIGV_LOGE("SigvResetCert", st, "Failed to check self sign for certificate.");
            result = st;
            self = 0;
        }
        (void)SigvListPush(self == 1 ? &keep : &drop, certs.items[i]);
    }
    // The kept entries go back first, so the store's list names no released certificate. Links are
    // dropped last, judged against what stayed.
    certs = keep;
    SigvListClear(&drop, sigv::ReleaseCert);
    DropStaleIssuerLinks(ctx->store);
    return result;
}

SigvStatus SigvResetCrl(SigvVerifyCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        SIGV_LOGE0("SigvResetCrl", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    SigvListClear(&ctx->store->crls, sigv::ReleaseCrl);
    return SIGV_OK;
}

SigvStatus SigvPkiAddCert(SigvVerifyCtx *ctx, SigvCert *cert)
{
    if (ctx == nullptr || cert == nullptr || ctx->store == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; ++i) {
        const SigvCert *c = At(certs, i);
        // Equal signatures over equal data are an ordinary duplicate. Equal signatures over
        // different data get a separate status, which SigvAddCertToStore treats as a failure.
        if (SigvCompareAsnValue(&c->sigValue, &cert->sigValue) == 0) {
            return SigvCompareAsnValue(&c->tbsRaw, &cert->tbsRaw) == 0 ? SIGV_ERR_CERT_DUPLICATE
                                                                       : SIGV_ERR_CERT_SAME_SIGNATURE;
        }
    }
    SigvStatus st = SigvListPush(&certs, cert);
    // The store's reference is counted only after a successful push; a refused certificate keeps
    // its old count.
    if (st == SIGV_OK) {
        cert->refCount++;
    }
    return st;
}

SigvStatus SigvPkiAddCrl(SigvVerifyCtx *ctx, SigvCrl *crl)
{
    if (ctx == nullptr || crl == nullptr || ctx->store == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvList &crls = ctx->store->crls;
    for (int32_t i = 0; i < crls.count; ++i) {
        if (SigvCompareAsnValue(&static_cast<SigvCrl *>(crls.items[i])->sigValue, &crl->sigValue) == 0) {
            return SIGV_ERR_CRL_DUPLICATE;
        }
    }
    SigvStatus st = SigvListPush(&crls, crl);
    if (st == SIGV_OK) {
        crl->refCount++;
    }
    return st;
}

// Stops at the first real error, leaving earlier entries in the store. Duplicates are passed over,
// so adding a list again does no harm. An empty list is an error here, while SigvAddCrlToStore
// accepts one.
SigvStatus SigvAddCertToStore(SigvVerifyCtx *ctx, const SigvList *certs, uint32_t rootsAllowed)
{
    if (ctx == nullptr || certs == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (certs->count <= 0) {
        return static_cast<SigvStatus>(-1);
    }
    for (int32_t i = 0; i < certs->count; ++i) {
        SigvCert *cert = At(*certs, i);
        if (rootsAllowed == 0) {
            uint32_t self = 0;
            SigvStatus st = SigvCheckSelfSigned(cert, &self);
            if (st != SIGV_OK) {
                SIGV_LOGE("SigvAddCertToStore", st, "Failed to check self sign for certificate.");
                return st;
            }
            if (self == 1) {
                SIGV_LOGW("SigvAddCertToStore", 0,
                          "There is a root certificate, which is not allowed when add crl or cms.");
                continue;
            }
        }
        SigvStatus st = SigvPkiAddCert(ctx, cert);
        if (st != SIGV_OK && st != SIGV_ERR_CERT_DUPLICATE) {
            SIGV_LOGE("SigvAddCertToStore", st, "Failed to add certificate into PKI context.");
            return st;
        }
    }
    return SIGV_OK;
}

SigvStatus SigvAddCrlToStore(SigvVerifyCtx *ctx, const SigvList *crls)
{
    if (ctx == nullptr || crls == nullptr) {
        return SIGV_ERR_PARAM;
    }
    for (int32_t i = 0; i < crls->count; ++i) {
        SigvStatus st = SigvPkiAddCrl(ctx, static_cast<SigvCrl *>(crls->items[i]));
        if (st != SIGV_OK && st != SIGV_ERR_CRL_DUPLICATE) {
            SIGV_LOGE("SigvAddCrlToStore", st, "Failed to add CRL into PKI context.");
            return st;
        }
    }
    return SIGV_OK;
}

SigvCert *InternalFindCertInList(const SigvList *certs, const SigvName *issuer, const SigvAsnValue *serial)
{
    if (certs == nullptr || issuer == nullptr || serial == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < certs->count; ++i) {
        SigvCert *c = At(*certs, i);
        if (NamesEqual(c->tbs.issuer, *issuer) && SigvCompareAsnValue(&c->tbs.serial, serial) == 0) {
            return c;
        }
    }
    return nullptr;
}

SigvCert *SigvPkiFindCert(const SigvVerifyCtx *ctx, const SigvName *issuer, const SigvAsnValue *serial)
{
    if (ctx == nullptr || ctx->store == nullptr || issuer == nullptr || serial == nullptr || issuer->count == 0 ||
        serial->len == 0) {
        return nullptr;
    }
    return InternalFindCertInList(&ctx->store->certs, issuer, serial);
}

// Hands out the store's own lists, not copies: edits reach the store, and the pointers become
// invalid after SigvPkiDestroyStore.
SigvStatus SigvGetCertAndCrlList(SigvVerifyCtx *ctx, SigvList **certs, SigvList **crls)
{
    if (ctx == nullptr || ctx->store == nullptr || (certs == nullptr && crls == nullptr)) {
        SIGV_LOGE0("SigvGetCertAndCrlList", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    if (certs != nullptr) *certs = &ctx->store->certs;
    if (crls != nullptr) *crls = &ctx->store->crls;
    return SIGV_OK;
}

// The answer is in selfSigned, while the status tells whether the check could be completed:
// differing names or a mismatched signature give SIGV_OK with 0. Success links the certificate to
// itself, so the signature is not verified again.
SigvStatus SigvCheckSelfSigned(SigvCert *cert, uint32_t *selfSigned)
{
    if (cert == nullptr || selfSigned == nullptr) {
        return SIGV_ERR_PARAM;
    }
    *selfSigned = 0;
    if (cert->issuer == cert) {
        *selfSigned = 1;
        return SIGV_OK;
    }
    if (!NamesEqual(cert->tbs.issuer, cert->tbs.subject)) {
        return SIGV_OK;
    }
    uint32_t match = 0;
    SigvStatus st = SigvVerifyCertSignature(&cert->tbsRaw, &cert->sigValue, &cert->tbs.spki, &cert->sigAlg, &match);
    if (st == SIGV_OK) {
        st = SigvCheckPssParams(&cert->tbs.spki.algorithm, &cert->sigAlg);
    }
    if (st != SIGV_OK) {
        return st;
    }
    if (match == 1) {
        *selfSigned = 1;
        cert->issuer = cert;
    }
    return SIGV_OK;
}

SigvCert *InternalFindCertIssuer(SigvVerifyCtx *ctx, SigvCert *cert)
{
    if (ctx == nullptr || ctx->store == nullptr || cert == nullptr) {
        return nullptr;
    }
    const SigvList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; ++i) {
        SigvCert *c = At(certs, i);
        if (c->tbs.ext.ca != 1) {
            continue;
        }
        // A known link replaces the name and signature tests, but its target must still be in the
        // store and be a CA. Otherwise the result is null, with no new search.
        if (cert->issuer != nullptr) {
            if (c == cert->issuer) {
                return c;
            }
            continue;
        }
        if (NamesEqual(c->tbs.subject, cert->tbs.issuer) && (c->tbs.ext.keyUsage & SIGV_KU_KEY_CERT_SIGN) != 0 &&
            Signs(c, cert->tbsRaw, cert->sigValue, cert->sigAlg)) {
            cert->issuer = c;
            return c;
        }
    }
    return nullptr;
}

// Unlike the certificate search, this requires no CA flag and remembers nothing, so the signature
// is verified anew on each call.
SigvCert *InternalFindCrlIssuer(SigvVerifyCtx *ctx, const SigvCrl *crl)
{
    if (ctx == nullptr || ctx->store == nullptr || crl == nullptr) {
        return nullptr;
    }
    const SigvList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; ++i) {
        SigvCert *c = At(certs, i);
        if (NamesEqual(c->tbs.subject, crl->tbs.issuer) && (c->tbs.ext.keyUsage & SIGV_KU_CRL_SIGN) != 0 &&
            Signs(c, crl->tbsRaw, crl->sigValue, crl->sigAlg)) {
            return c;
        }
    }
    return nullptr;
}

// Starts with cert itself, so a root is its own result. From depth 0, certificates up to depth
// SIGV_MAX_PATH_DEPTH are examined; beyond that, or without an issuer, it returns null.
SigvCert *InternalFindCertRoot(SigvVerifyCtx *ctx, SigvCert *cert, int32_t depth)
{
    for (SigvCert *c = cert; c != nullptr; c = InternalFindCertIssuer(ctx, c), ++depth) {
        if (depth > SIGV_MAX_PATH_DEPTH) {
            SIGV_LOGE("InternalFindCertRoot", static_cast<SigvStatus>(-1), "find path too deep.");
            return nullptr;
        }
        if (IsSelfSigned(c)) {
            return c;
        }
    }
    return nullptr;
}

SigvStatus SigvPkiVerifyCert(SigvVerifyCtx *ctx, SigvCert *cert, uint32_t topLevel, uint32_t strict, uint32_t *valid)
{
    if (ctx == nullptr || cert == nullptr || valid == nullptr || ctx->store == nullptr) {
        return SIGV_ERR_PARAM;
    }
    *valid = 0;
    // A top-level call runs at depth 1 and leaves 0. A nested call adds 1 and restores the old
    // value, so two CRL issuers tried one after the other from depth 1 both run at 2.
    const int32_t savedDepth = ctx->depth;
    if (topLevel == 1) {
        ctx->depth = 1;
    } else if (ctx->depth > SIGV_MAX_PATH_DEPTH) {
        SIGV_LOGE("SigvPkiVerifyCert", SIGV_ERR_PATH_TOO_DEEP, "The path of certificate is too deep.");
        return SIGV_ERR_PATH_TOO_DEEP;
    } else {
        ctx->depth++;
    }
    SigvStatus st = VerifyPath(ctx, cert, strict, valid);
    ctx->depth = topLevel == 1 ? 0 : savedDepth;
    if (st != SIGV_OK) {
        *valid = 0;
    }
    return st;
}

// Links certificates to their issuers ahead of path checks. One whose issuer is absent stays
// unlinked without an error, and a root can match itself and be linked to itself.
SigvStatus SigvPkiVerifyCertList(SigvVerifyCtx *ctx)
{
    if (ctx == nullptr || ctx->store == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const SigvList &certs = ctx->store->certs;
    for (int32_t i = 0; i < certs.count; ++i) {
        SigvCert *c = At(certs, i);
        if (c->issuer != nullptr) {
            continue;
        }
        for (int32_t k = 0; k < certs.count; ++k) {
            SigvCert *candidate = At(certs, k);
            if (!NamesEqual(candidate->tbs.subject, c->tbs.issuer)) {
                continue;
            }
            // The first certificate with the fitting name decides: if its key does not verify the
            // signature, the call fails without trying another of that name.
            if (!Signs(candidate, c->tbsRaw, c->sigValue, c->sigAlg)) {
                SIGV_LOGE("SigvPkiVerifyCertList", SIGV_ERR_PATH_NOT_VERIFIED, "Verify issuer signature failed.");
                return SIGV_ERR_PATH_NOT_VERIFIED;
            }
            c->issuer = candidate;
            break;
        }
    }
    return SIGV_OK;
}

} // extern "C"
