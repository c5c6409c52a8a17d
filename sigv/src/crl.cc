// CRL files in a verify context: CRL information and comparison.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_crl_internal.h"
#include "sigv_oid.h"
#include "sigv_pem.h"

namespace {

// Turns decoded CRLs into information records, with issuer, times, verification result and revoked
// serials, and decides which of two such lists is newer. Decoding goes from file or buffer through
// the context's stores to InternalBuildCrlInfoList, which calls SigvGetCrlInfo for each CRL. The
// `verified` flag, `revoked` serials and `issuerSerial` set there are what SigvCrlCompare later
// relies on, so lists have to be built before they are compared. A returned list belongs to the
// caller, who gives it back through SigvFreeCrlInfoList.
void FreeInfo(SigvCrlInfo *info)
{
    if (info != nullptr) {
        SigvFree(info->revoked);
        SigvFree(info);
    }
}

// False means there is no usable serial, and the caller then reuses the slot. With source lengths
// 3, 0 and 2, the first and third land in slots 0 and 1 and the count ends at 2.
bool CopySerial(SigvSerial *dst, const SigvAsnValue &src)
{
    if (src.len == 0 || src.len > SIGV_SERIAL_MAX || src.data == nullptr) {
        return false;
    }
    if (memcpy_s(dst->octets, sizeof(dst->octets), src.data, src.len) != 0) {
        // An entry of length 0 still takes a slot, but IssuersCovered asks for s.len > 0 and so
        // does not match it.
        dst->len = 0;
        return true; // a failed copy records length 0
    }
    dst->len = src.len;
    return true;
}

// SigvPalStrEqual gives 0 for equal strings. The first match wins, so the answer is unambiguous
// only in a list without duplicate issuers.
int FindIssuer(const SigvCrlInfoList *list, const char *issuer)
{
    for (int32_t i = 0; i < list->count; ++i) {
        if (SigvPalStrEqual(list->items[i]->issuer, issuer) == 0) {
            return i;
        }
    }
    return -1;
}

bool HasDuplicateIssuer(const SigvCrlInfoList *list)
{
    for (int32_t i = 0; i < list->count; ++i) {
        for (int32_t k = i + 1; k < list->count; ++k) {
            if (SigvPalStrEqual(list->items[i]->issuer, list->items[k]->issuer) == 0) {
                return true;
            }
        }
    }
    return false;
}

bool AllVerified(const SigvCrlInfoList *list)
{
    for (int32_t i = 0; i < list->count; ++i) {
        // The null test matters beyond this function: SigvCrlCompare calls it before the helpers
        // that dereference the items unchecked.
        if (list->items[i] == nullptr || list->items[i]->verified != 1) {
            return false;
        }
    }
    return true;
}

// Direction of A against B by the thisUpdate of infos of the same issuer:
// 0 none, 1 A newer, 2 B newer, 3 mixed.
uint32_t CompareInfoLists(const SigvCrlInfoList *a, const SigvCrlInfoList *b)
{
    uint32_t dir = SIGV_CRL_SAME;
    for (int32_t i = 0; i < a->count; ++i) {
        const int k = FindIssuer(b, a->items[i]->issuer);
        // An issuer that only one list has says nothing about direction; IssuersCovered deals with
        // it later.
        if (k < 0) {
            continue;
        }
        const int64_t ta = a->items[i]->thisUpdate;
        const int64_t tb = b->items[k]->thisUpdate;
        const uint32_t d = tb < ta ? SIGV_CRL_A_NEWER : (tb > ta ? SIGV_CRL_B_NEWER : SIGV_CRL_SAME);
        if (d == SIGV_CRL_SAME) {
            continue;
        }
        // Two common issuers that point opposite ways settle the matter. If A has X at 200 and Y
        // at 100 while B has X at 150 and Y at 120, X says A is newer, Y says B is, and the result
        // is mixed.
        if (dir != SIGV_CRL_SAME && d != dir) {
            return SIGV_CRL_MIXED;
        }
        dir = d;
    }
    return dir;
}

// Every issuer of the older list appears in the newer one, or the older CRL's
// issuing certificate is revoked by the newer list's root CRL.
bool IssuersCovered(const SigvCrlInfoList *newer, const SigvCrlInfoList *older)
{
    // SigvPkiVerifyCrlIssuer stores serials only for a CRL whose issuer is self-signed, so a
    // non-zero revokedCount is what marks the root CRL. The first such entry is used.
    const SigvCrlInfo *rootCrl = nullptr;
    for (int32_t i = 0; i < newer->count && rootCrl == nullptr; ++i) {
        if (newer->items[i]->revokedCount > 0) {
            rootCrl = newer->items[i];
        }
    }
    for (int32_t i = 0; i < older->count; ++i) {
        const SigvCrlInfo *o = older->items[i];
        if (FindIssuer(newer, o->issuer) >= 0) {
            continue;
        }
        bool revoked = false;
        // Without a root CRL the loop does not run, `revoked` stays false, and an issuer absent
        // from the newer list fails the check.
        for (uint32_t k = 0; rootCrl != nullptr && k < rootCrl->revokedCount && !revoked; ++k) {
            const SigvSerial &s = rootCrl->revoked[k];
            revoked =
                s.len == o->issuerSerial.len && s.len > 0 && std::memcmp(s.octets, o->issuerSerial.octets, s.len) == 0;
        }
        if (!revoked) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

// Also used by the update list code. nextUpdate is converted only once thisUpdate has succeeded,
// so after an error the second output may be unset.
SigvStatus InternalGetCrlTimes(const SigvCrl *crl, int64_t *thisUpdate, int64_t *nextUpdate)
{
    if (crl == nullptr || thisUpdate == nullptr || nextUpdate == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = SigvTimeToSeconds(&crl->tbs.thisUpdate, thisUpdate);
    return st != SIGV_OK ? st : SigvTimeToSeconds(&crl->tbs.nextUpdate, nextUpdate);
}

SigvStatus SigvPkiVerifyCrlIssuer(SigvVerifyCtx *ctx, SigvCrlInfo *info, const SigvCrl *crl)
{
    if (ctx == nullptr || info == nullptr || crl == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvCert *issuer = InternalFindCrlIssuer(ctx, crl);
    // An unknown issuer is no error: the record is kept with `verified` at 0, which SigvCrlCompare
    // later refuses.
    if (issuer == nullptr) {
        return SIGV_OK;
    }
    // Set before the issuer is verified, from the time the CRL was issued. The context keeps this
    // value after the call.
    ctx->verifyTime = info->thisUpdate;
    uint32_t valid = 0;
    // A failed verification is not returned either; it shows only in `verified` staying 0.
    if (SigvPkiVerifyCert(ctx, issuer, 1, 1, &valid) == SIGV_OK && valid == 1) {
        info->verified = 1;
    }
    uint32_t self = 0;
    SigvStatus st = SigvCheckSelfSigned(issuer, &self);
    if (st != SIGV_OK) {
        return st;
    }
    const SigvRevokedList &revoked = crl->tbs.revoked;
    // Serials are kept for self-signed issuers only, since IssuersCovered looks for revoked CRL
    // issuers in the root's CRL.
    if (self == 1 && revoked.count > 0) {
        void *mem = nullptr;
        st = SigvMallocZero(&mem, revoked.count * sizeof(SigvSerial));
        if (st != SIGV_OK) {
            return st;
        }
        info->revoked = static_cast<SigvSerial *>(mem);
        for (uint32_t i = 0; i < revoked.count && i < SIGV_CRL_MAX_REVOKED; ++i) {
            // The write position is revokedCount and not `i`, so skipped serials leave no gaps.
            if (CopySerial(&info->revoked[info->revokedCount], revoked.items[i].serial)) {
                info->revokedCount++;
            }
        }
    }
    const SigvAsnValue &serial = issuer->tbs.serial;
    // A serial of unusable length leaves issuerSerial.len at 0, which no stored serial can match.
    if (serial.len <= SIGV_SERIAL_MAX && serial.len > 0) {
        if (memcpy_s(info->issuerSerial.octets, sizeof(info->issuerSerial.octets), serial.data, serial.len) != 0) {
            SigvFree(info->revoked);
            // SigvGetCrlInfo passes the record to FreeInfo on this error, so a pointer left here
            // would be freed twice.
            info->revoked = nullptr;
            info->revokedCount = 0;
            return SIGV_ERR_PARAM;
        }
        info->issuerSerial.len = serial.len;
    }
    return SIGV_OK;
}

// On success the caller owns the record; on failure it is freed here and `*out` is not written.
SigvStatus SigvGetCrlInfo(SigvVerifyCtx *ctx, const SigvCrl *crl, SigvCrlInfo **out)
{
    if (ctx == nullptr || crl == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvCrlInfo *info = nullptr;
    SigvStatus st = sigv::AllocZero(&info);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvGetCrlInfo", st);
        return st;
    }
    char *name = nullptr;
    uint32_t len = 0;
    // A name that cannot be read or copied does not fail the call.
    if (SigvGetReadableName(&crl->tbs.issuer, &name, &len) == SIGV_OK &&
        strcpy_s(info->issuer, sizeof(info->issuer), name) != 0) {
        SIGV_LOGW("InternalGetCrlIssuerName", SIGV_ERR_PARAM, "Copy issuer name failed.");
    }
    SigvFree(name);
    // The times have to be filled first, because SigvPkiVerifyCrlIssuer reads info->thisUpdate.
    st = InternalGetCrlTimes(crl, &info->thisUpdate, &info->nextUpdate);
    if (st == SIGV_OK) {
        st = SigvPkiVerifyCrlIssuer(ctx, info, crl);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvGetCrlInfo", st);
        FreeInfo(info);
        return st;
    }
    *out = info;
    return SIGV_OK;
}

SigvStatus InternalBuildCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList **out, const SigvList *crls)
{
    if (ctx == nullptr || out == nullptr || crls == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvCrlInfoList *list = nullptr;
    SigvStatus st = sigv::AllocZero(&list);
    if (st != SIGV_OK) {
        return st;
    }
    for (int32_t i = 0; i < crls->count && list->count < SIGV_LIST_CAPACITY; ++i) {
        const SigvCrl *crl = static_cast<const SigvCrl *>(crls->items[i]);
        SigvCrlInfo *info = nullptr;
        // A CRL whose information cannot be built is skipped, so the list may be shorter than
        // `crls`, or empty, with SIGV_OK returned.
        if (crl != nullptr && SigvGetCrlInfo(ctx, crl, &info) == SIGV_OK) {
            list->items[list->count++] = info;
        }
    }
    *out = list;
    return SIGV_OK;
}

SigvStatus SigvDecodeCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length, SigvCrlInfoList **out)
{
    SigvStatus st = sigv::CheckCall(ctx, data == nullptr || length == 0, "InternalCheckParamDecodeCrl");
    if (st != SIGV_OK) {
        return st;
    }
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // The length is checked before the reset, so an oversized input leaves the context's earlier
    // CRL state alone.
    if ((st = SigvCheckBufLen(length)) != SIGV_OK || (st = SigvResetCrl(ctx)) != SIGV_OK) {
        return st;
    }
    SigvList certs{};
    SigvList crls{};
    st = SigvDecodeAndCheckCrl(&ctx->buffers, data, length, &certs, &crls);
    if (st != SIGV_OK) {
        sigv::ReleaseCertsAndCrls(&certs, &crls);
        return st;
    }
    // The order counts: CRLs and certificates enter the context before the list is built, as
    // building it looks up and verifies issuers through that context. Building comes last, so
    // `*out` is written only if all three succeed.
    if (SigvAddCrlToStore(ctx, &crls) != SIGV_OK || SigvAddCertToStore(ctx, &certs, 0) != SIGV_OK ||
        InternalBuildCrlInfoList(ctx, out, &crls) != SIGV_OK) {
        SIGV_LOGE("SigvDecodeCrl", SIGV_ERR_CRL_DECODE, "Add CRL or its certificates failed.");
        st = SIGV_ERR_CRL_DECODE;
    }
    sigv::ReleaseCertsAndCrls(&certs, &crls);
    return st;
}

SigvStatus SigvDecodeCrlFile(SigvVerifyCtx *ctx, const char *path, SigvCrlInfoList **out)
{
    SigvStatus st = sigv::CheckCall(ctx, path == nullptr, "InternalCheckParamDecodeCrlFile");
    if (st != SIGV_OK) {
        return st;
    }
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    if ((st = SigvReadFile(path, &buf, &len)) != SIGV_OK) {
        SIGV_LOGE0("SigvDecodeCrlFile", st);
        return st;
    }
    // The file buffer is freed whatever the decoding returned.
    st = SigvDecodeCrl(ctx, buf, len, out);
    SigvFree(buf);
    return st;
}

// `*result` is set on success and for unverified, duplicate or uncovered lists, where it is
// SIGV_CRL_MIXED beside the error. Parameter errors and empty lists leave it alone.
SigvStatus SigvCrlCompare(SigvVerifyCtx *ctx, const SigvCrlInfoList *a, const SigvCrlInfoList *b, uint32_t *result)
{
    const bool invalid = a == nullptr || b == nullptr || result == nullptr || a->count > SIGV_LIST_CAPACITY ||
                         b->count > SIGV_LIST_CAPACITY;
    SigvStatus st = sigv::CheckCall(ctx, invalid, "InternalCheckParamCrlCompare");
    if (st != SIGV_OK) {
        return st;
    }
    if (a->count <= 0 || b->count <= 0) {
        return SIGV_ERR_CRL_LIST_EMPTY;
    }
    if (!AllVerified(a) || !AllVerified(b)) {
        *result = SIGV_CRL_MIXED;
        SIGV_LOGE0("InternalCompareCrlInfoLists", SIGV_ERR_CRL_INFO);
        return SIGV_ERR_CRL_INFO;
    }
    uint32_t dir = CompareInfoLists(a, b);
    // CompareInfoLists looks only at the first entry of an issuer, so a direction found with
    // duplicates present is discarded here.
    if (HasDuplicateIssuer(a) || HasDuplicateIssuer(b)) {
        *result = SIGV_CRL_MIXED;
        SIGV_LOGE0("InternalHasDuplicateIssuer", SIGV_ERR_CRL_SAME_ISSUER);
        return SIGV_ERR_CRL_SAME_ISSUER;
    }
    if (dir == SIGV_CRL_MIXED) {
        *result = dir;
        return SIGV_OK;
    }
    // With no direction from the times, the longer list counts as newer: 3 entries against 2 gives
    // SIGV_CRL_A_NEWER, provided that A then covers B's issuers.
    if (dir == SIGV_CRL_SAME && a->count != b->count) {
        dir = a->count > b->count ? SIGV_CRL_A_NEWER : SIGV_CRL_B_NEWER;
    }
    // When the lists tie in both time and length, B takes the newer role, so A's issuers are
    // looked up in B.
    const bool aNewer = dir == SIGV_CRL_A_NEWER;
    if (!IssuersCovered(aNewer ? a : b, aNewer ? b : a)) {
        *result = SIGV_CRL_MIXED;
        SIGV_LOGE0("InternalCheckOlderCovered", SIGV_ERR_CRL_ISSUER_MISSING);
        return SIGV_ERR_CRL_ISSUER_MISSING;
    }
    *result = dir;
    return SIGV_OK;
}

SigvStatus SigvFreeCrlInfoList(SigvVerifyCtx *ctx, SigvCrlInfoList *list)
{
    if (ctx == nullptr || list == nullptr || list->count > SIGV_LIST_CAPACITY) {
        return SIGV_ERR_PARAM;
    }
    for (int32_t i = 0; i < list->count; ++i) {
        // Each record is freed together with its own array of revoked serials.
        FreeInfo(list->items[i]);
    }
    SigvFree(list);
    return SIGV_OK;
}

} // extern "C"
