// CRL update lists and certificate and CRL information lists.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_crl_internal.h"
#include "sigv_oid.h"
#include "sigv_pem.h"

namespace {

// Builds, merges and checks lists of CRL and certificate items, describes the contents of a CRL
// file, and judges whether a file consists of nothing but whole CRLs and certificates.
// SigvDecodeCrlToList fills an update list from one input, and SigvCrlUpdateListCompare merges an
// old and a new list into a fresh one, dropping items whose serial is revoked. Items are owned by
// their list, but their `der` pointers are borrowed, so the DER bytes have to outlive every list
// that refers to them. The description and whole-file paths take no verify context. Builders
// assemble a private list and hand it over only once every step has succeeded.
constexpr uint32_t kTagSequence = 16;

// Only certificates have a counter of their own; CRLs are the remainder. With itemCount 5 and
// certCount 2 there are 3 CRLs.
int32_t CountOfKind(const SigvCrlUpdateList *list, uint8_t kind)
{
    return kind == SIGV_UPDATE_KIND_CERT ? list->certCount : list->itemCount - list->certCount;
}

// Two limits apply, one on the total and one per kind, and reaching either closes the list to that
// kind.
bool Full(const SigvCrlUpdateList *list, uint8_t kind)
{
    return list->itemCount >= SIGV_UPDATE_MAX_ITEMS || CountOfKind(list, kind) >= SIGV_UPDATE_MAX_PER_KIND;
}

// Takes ownership of `item` and appends it.
void Append(SigvCrlUpdateList *list, SigvUpdateItem *item)
{
    // There is no bounds check here, so callers test the limits first. Both counters have to move
    // together, because CountOfKind derives the CRL count from them.
    list->items[list->itemCount++] = item;
    if (item->kind == SIGV_UPDATE_KIND_CERT) {
        list->certCount++;
    }
}

SigvStatus CopyItem(const SigvUpdateItem *item, SigvUpdateItem **out)
{
    SigvStatus st = sigv::AllocZero(out);
    // The copy is shallow: name and serial sit inside the item, while `der` goes on pointing at
    // the same bytes. FindCopyOf depends on that shared pointer.
    if (st == SIGV_OK && memcpy_s(*out, sizeof(**out), item, sizeof(*item)) != 0) {
        SigvFree(*out);
        *out = nullptr;
        st = SIGV_ERR_PARAM;
    }
    return st;
}

// Kind is part of the identity, so a certificate and a CRL bearing the same name stay distinct.
bool SameName(const SigvUpdateItem *a, const SigvUpdateItem *b)
{
    return a->kind == b->kind && SigvPalStrEqual(a->name, b->name) == 0;
}

bool SameDer(const SigvUpdateItem *a, const SigvUpdateItem *b)
{
    // Two items without DER count as equal, and SigvPalMemcmp is then not called.
    return a->derLen == b->derLen && (a->derLen == 0 || SigvPalMemcmp(a->der, b->der, a->derLen) == 0);
}

int FindByName(const SigvCrlUpdateList *list, const SigvUpdateItem *item)
{
    for (int32_t i = 0; i < list->itemCount; ++i) {
        if (SameName(list->items[i], item)) {
            return i;
        }
    }
    return -1;
}

// The result item copied from `newItem`, or -1 when it was left out.
int FindCopyOf(const SigvCrlUpdateList *result, const SigvUpdateItem *newItem)
{
    for (int32_t i = 0; i < result->itemCount; ++i) {
        const SigvUpdateItem *r = result->items[i];
        // Comparing the `der` pointer, not its contents, tells the copy of this very item from
        // another certificate with the same subject.
        if (SameName(r, newItem) && r->der == newItem->der && r->derLen == newItem->derLen) {
            return i;
        }
    }
    return -1;
}

// Puts a copy of `oldItem` where the result holds the copy of `newItem`.
SigvStatus KeepOld(SigvCrlUpdateList *result, const SigvUpdateItem *newItem, const SigvUpdateItem *oldItem)
{
    const int at = FindCopyOf(result, newItem);
    // The new item has no copy in the result when the old list's serials revoke it. The old item
    // is then appended; no list is passed for the revocation test, as SigvCrlListCompare has
    // already made it.
    if (at < 0) {
        return InternalAddToUpdateList(result, oldItem, nullptr);
    }
    SigvUpdateItem *copy = nullptr;
    const SigvStatus st = CopyItem(oldItem, &copy);
    if (st != SIGV_OK) {
        return st;
    }
    // The replacement is allocated before the old entry is freed, so a failed copy leaves the
    // result intact. Both items are of one kind, since the caller matched them by SameName, and
    // certCount needs no change.
    SigvFree(result->items[at]);
    result->items[at] = copy;
    return SIGV_OK;
}

// Unlike the helper of the same name for CRL information, this one accepts an empty serial and
// records length 0. InternalIsInUpdateList treats such an item as not revoked.
bool CopySerial(uint8_t *dst, uint32_t *dstLen, const SigvAsnValue &src)
{
    if (src.len > SIGV_SERIAL_MAX || (src.len > 0 && src.data == nullptr)) {
        return false;
    }
    if (src.len > 0 && memcpy_s(dst, SIGV_SERIAL_MAX, src.data, src.len) != 0) {
        return false;
    }
    *dstLen = src.len;
    return true;
}

// The item's name: the readable form of `name`.
SigvStatus SetItemName(SigvUpdateItem *item, const SigvName &name)
{
    char *text = nullptr;
    uint32_t length = 0;
    SigvStatus st = SigvGetReadableName(&name, &text, &length);
    if (st == SIGV_OK && strcpy_s(item->name, sizeof(item->name), text) != 0) {
        st = SIGV_ERR_PARAM;
    }
    // The readable name is only a temporary here, because the item holds its own copy in a fixed
    // buffer.
    SigvFree(text);
    return st;
}

void FreeListUnchecked(SigvCrlUpdateList *list)
{
    // Takes lists that were only partly built, so the loop is bounded by the array size as well as
    // by itemCount.
    for (int32_t i = 0; i < list->itemCount && i < SIGV_UPDATE_MAX_ITEMS; ++i) {
        SigvFree(list->items[i]);
    }
    // The revoked serials were allocated by SigvCopyRevokeList and belong to the list. The items'
    // DER is borrowed and is not freed.
    for (SigvRevokedSerials &r : list->revoked) {
        SigvFree(r.entries);
    }
    SigvFree(list);
}

void FreeBrief(SigvCrlBrief *brief)
{
    if (brief != nullptr) {
        // The issuer text is a separate allocation, so it goes before the record that points to
        // it.
        SigvFree(brief->issuer);
        SigvFree(brief);
    }
}

void FreeCertInfo(SigvCertInfo *info)
{
    if (info != nullptr) {
        SigvFree(info->issuer);
        SigvFree(info->subject);
        SigvFree(info);
    }
}

// Key length in bits, measured by the family of the certificate's own
// signature algorithm.
SigvStatus KeyBits(const SigvCert *cert, uint64_t *bits)
{
    switch (SigvGetSigFamily(SigvGetOidId(&cert->sigAlg.algorithm))) {
        case AOID_RSA:
        case AOID_RSASSAPSS:
            *bits = static_cast<uint64_t>(cert->tbs.spki.rsa.modulus.len) * 8;
            return SIGV_OK;
        case AOID_ECDSA:
        case AOID_SM2: {
            // An uncompressed point is one prefix octet followed by two coordinates of equal size.
            // 65 octets give (65 - 1) / 2 = 32, hence 256 bits. The zero test keeps the unsigned
            // subtraction from wrapping.
            const uint32_t point = cert->tbs.spki.ecPoint.len;
            *bits = point == 0 ? 0 : static_cast<uint64_t>((point - 1) / 2) * 8;
            return SIGV_OK;
        }
        default:
            return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
}

// May stop with the record half filled; AddInfos then releases it through FreeBrief, along with
// any issuer text already set.
SigvStatus SetCrlBrief(SigvCrlBrief *brief, const SigvCrl *crl)
{
    brief->crlNumber = crl->tbs.ext.crlNumber;
    brief->sigAlgId = SigvGetOidId(&crl->sigAlg.algorithm);
    if (brief->sigAlgId == AOID_UNKNOWN) {
        return SIGV_ERR_CRL_SIG_ALGO;
    }
    SigvStatus st = InternalGetCrlTimes(crl, &brief->thisUpdate, &brief->nextUpdate);
    if (st == SIGV_OK) {
        st = InternalGetReadableName(&crl->tbs.issuer, &brief->issuer, &brief->issuerSize);
    }
    return st;
}

SigvStatus SetCertInfo(SigvCertInfo *info, const SigvCert *cert)
{
    SigvStatus st = SigvTimeToSeconds(&cert->tbs.validity.notBefore, &info->notBefore);
    if (st == SIGV_OK) {
        st = SigvTimeToSeconds(&cert->tbs.validity.notAfter, &info->notAfter);
    }
    if (st != SIGV_OK) {
        return st;
    }
    info->sigAlgId = SigvGetOidId(&cert->sigAlg.algorithm);
    if (info->sigAlgId == AOID_UNKNOWN) {
        return SIGV_ERR_SIG_ALGO_UNSUPPORTED;
    }
    // Subject and issuer are separate allocations owned by the record. If the second one fails,
    // FreeCertInfo still releases the first.
    if ((st = InternalGetReadableName(&cert->tbs.subject, &info->subject, &info->subjectSize)) != SIGV_OK ||
        (st = InternalGetReadableName(&cert->tbs.issuer, &info->issuer, &info->issuerSize)) != SIGV_OK) {
        return st;
    }
    if (!CopySerial(info->serial, &info->serialLen, cert->tbs.serial)) {
        return SIGV_ERR_PARAM;
    }
    return KeyBits(cert, &info->keyBits);
}

// Appends a described copy of every record of `records` to `slots`, which
// hold `*count` entries; failures are logged under `logName`.
template <typename Info, typename Record>
SigvStatus AddInfos(Info **slots, int32_t *count, const SigvList *records, SigvStatus (*set)(Info *, const Record *),
                    void (*release)(Info *), const char *logName)
{
    for (int32_t i = 0; i < records->count; ++i) {
        // Checked before each allocation, so a full array ends the call with an error and does not
        // truncate the result silently.
        if (*count >= SIGV_LIST_CAPACITY) {
            SIGV_LOGE0(logName, SIGV_ERR_PARAM);
            return SIGV_ERR_PARAM;
        }
        Info *info = nullptr;
        SigvStatus st = sigv::AllocZero(&info);
        if (st == SIGV_OK) {
            st = set(info, static_cast<const Record *>(records->items[i]));
        }
        // `release` also runs when the allocation itself failed, which is why FreeBrief and
        // FreeCertInfo accept null.
        if (st != SIGV_OK) {
            SIGV_LOGE0(logName, st);
            release(info);
            return st;
        }
        // The count rises only for a finished record. After a failure the slots hold complete
        // entries alone, and SigvCrlCertInfoListFree can walk them.
        slots[(*count)++] = info;
    }
    return SIGV_OK;
}

// One CRL item of SigvDecodeCrlToList; appended on success, else freed.
SigvStatus AddCrlItem(SigvVerifyCtx *ctx, SigvCrlUpdateList *list, uint32_t *revokeIndex, const SigvCrl *crl,
                      uint32_t verify)
{
    // Tested before any allocation, as Append does not check limits.
    if (CountOfKind(list, SIGV_UPDATE_KIND_CRL) >= SIGV_UPDATE_MAX_PER_KIND) {
        return SIGV_ERR_PARAM;
    }
    SigvUpdateItem *item = nullptr;
    SigvStatus st = sigv::AllocZero(&item);
    if (st == SIGV_OK) {
        st = SigvSetCrlAddrInfo(item, crl);
    }
    // Without verification the item is complete at this point. Its serialLen stays 0, so
    // InternalIsInUpdateList will not report it as revoked.
    if (st != SIGV_OK || verify == 0) {
        if (st == SIGV_OK) {
            Append(list, item);
        } else {
            SigvFree(item);
        }
        return st;
    }
    SigvCrlInfo *info = nullptr;
    if (SigvGetCrlInfo(ctx, crl, &info) != SIGV_OK) {
        SigvFree(item); // a CRL without information is left out
        return SIGV_OK;
    }
    // A CRL whose issuer was not found or did not verify fails the whole call, unlike one without
    // information, which is merely left out.
    if (info->verified != 1) {
        st = SIGV_ERR_CRL_INFO;
    } else if (memcpy_s(item->serial, sizeof(item->serial), info->issuerSerial.octets, info->issuerSerial.len) != 0) {
        st = SIGV_ERR_PARAM;
    } else {
        // The item carries the serial of the certificate that issued the CRL, so the CRL drops out
        // of a merge once that certificate is revoked.
        item->serialLen = info->issuerSerial.len;
        st = SigvCopyRevokeList(list, revokeIndex, info);
    }
    // SigvCopyRevokeList made its own copy of the serials, so the information record can go on
    // every path.
    SigvFree(info->revoked);
    SigvFree(info);
    if (st != SIGV_OK) {
        SigvFree(item);
        return st;
    }
    // Appending comes last, so up to this point the item has a single owner and one place to free
    // it.
    Append(list, item);
    return SIGV_OK;
}

// --- whole CRL files ------------------------------------------------------

// The blocks a CRL file may hold.
struct WholeBlock {
    const char *begin; // BEGIN line
    const char *end;   // END line
    bool crl;
};
const WholeBlock kWholeBlocks[] = {
    {"-----BEGIN X509 CRL-----", "-----END X509 CRL-----", true},
    {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", false},
};

// Whether a certificate (crl false) or a CRL decodes from the start of `r`;
// the octets it takes go to *used.
bool DecodesAs(const SigvReader &r, bool crl, uint32_t *used)
{
    // An empty reader is turned down before a decoder is called, which also covers the end of a
    // file.
    if (sigv::Left(r) == 0) {
        return false;
    }
    if (crl) {
        SigvCrl *record = nullptr;
        const bool ok = SigvDecodeCrlDer(sigv::Here(r), sigv::Left(r), &record, used) == SIGV_OK;
        // The record is decoded only to see whether it can be; the result and the octets used are
        // all that is kept.
        SigvFreeCrl(record);
        return ok;
    }
    SigvCert *record = nullptr;
    const bool ok = SigvDecodeCert(sigv::Here(r), sigv::Left(r), &record, used) == SIGV_OK;
    SigvFreeCert(record);
    return ok;
}

// Whether a DER certificate or CRL decodes from the start of `r`.
bool StartsWithDer(const SigvReader &r)
{
    uint32_t used = 0;
    return DecodesAs(r, false, &used) || DecodesAs(r, true, &used);
}

// What the walk over a file has taken so far.
struct WholeTally {
    // The count covers both kinds. It limits the PEM walk and tells DerVerdict whether anything
    // decoded yet, whereas `crls` is what the caller gets.
    uint32_t blocks = 0;
    uint32_t certs = 0;
    uint32_t crls = 0;

    void Count(bool crl)
    {
        ++blocks;
        ++(crl ? crls : certs);
    }
};

// One PEM block at `r`: the BEGIN line of a CRL or certificate with its line
// end, base64 up to the END line, which decodes into exactly one record of
// the kind the label names. `r` moves past the END line; false (`r` as it
// was) for another label, a missing END line or a body that does not decode.
bool TakePemBlock(SigvReader *r, WholeTally *tally)
{
    for (const WholeBlock &kind : kWholeBlocks) {
        // All work is done on a copy and written back at the end, so a refused block leaves the
        // caller's reader in place.
        SigvReader in = *r;
        if (!sigv::SkipText(&in, kind.begin)) {
            continue;
        }
        // `endLine` starts right after the BEGIN text and is moved to the END line, so the body
        // between the two can be split off.
        SigvReader endLine = in;
        SigvReader body{};
        // The label must be followed directly by a line end, either LF or CRLF. Once the BEGIN
        // line has matched, a failure is final and no other label is tried.
        if (!(sigv::SkipText(&in, "\n") || sigv::SkipText(&in, "\r\n")) || !sigv::Find(&endLine, kind.end) ||
            !sigv::SplitTo(&in, endLine, &body) || sigv::Left(body) == 0) {
            return false;
        }
        uint8_t *der = nullptr;
        uint32_t derLen = 0;
        if (InternalBase64Decode(reinterpret_cast<const char *>(sigv::Here(body)), sigv::Left(body), &der, &derLen) !=
            SIGV_OK) {
            return false;
        }
        uint32_t used = 0;
        // The record has to use up the decoded bytes exactly. If 905 octets come out of the base64
        // and the record takes 900, the block is refused.
        const bool whole = DecodesAs(sigv::MakeReader(der, derLen), kind.crl, &used) && used == derLen;
        SigvFree(der);
        if (!whole) {
            return false;
        }
        (void)sigv::SkipText(&in, kind.end);
        // SplitTo left the reader at the END line, so this step takes it past the label to
        // whatever follows.
        tally->Count(kind.crl);
        *r = in;
        return true;
    }
    return false;
}

// PEM: before, between and after the blocks only blanks, tabs and line
// ends; every block a certificate or CRL that decodes, at most as many as
// one decode takes (the buffer list).
uint32_t PemVerdict(SigvReader text, WholeTally *tally)
{
    for (;;) {
        // Also runs after the last block, so trailing blanks and line ends still give a whole
        // file.
        sigv::SkipChars(&text, kPemSpace);
        if (sigv::Left(text) == 0) {
            return SIGV_CRL_FILE_WHOLE;
        }
        if (!sigv::StartsWith(text, kPemBegin)) {
            // Text that is no BEGIN line is tested for DER, which separates a file mixing both
            // encodings from one with foreign data.
            return StartsWithDer(text) ? SIGV_CRL_FILE_MIXED : SIGV_CRL_FILE_OUTSIDE_DATA;
        }
        // The limit counts certificates and CRLs together and is tested before the block is taken,
        // so exactly SIGV_LIST_CAPACITY blocks still pass.
        if (tally->blocks >= SIGV_LIST_CAPACITY || !TakePemBlock(&text, tally)) {
            return SIGV_CRL_FILE_BAD_BLOCK;
        }
    }
}

// What follows the DER records where nothing more decodes: PEM (the file
// mixes the two), a SEQUENCE that does not decode (damaged, cut short), or
// other data.
uint32_t DerRestVerdict(const SigvReader &rest)
{
    // Blanks are skipped only for the PEM test. The tag test below begins at the very first octet
    // of the rest.
    SigvReader text = rest;
    sigv::SkipChars(&text, kPemSpace);
    if (sigv::StartsWith(text, kPemBegin)) {
        return SIGV_CRL_FILE_MIXED;
    }
    SigvReader element = rest;
    uint8_t cls = 0;
    uint8_t constructed = 0;
    uint32_t tag = 0;
    // Reading the tag is enough: a record starting like a certificate or CRL counts as a damaged
    // block, anything else as data outside the blocks.
    const bool sequence = InternalDecodeTag(&element, &cls, &constructed, &tag) == SIGV_OK &&
                          cls == SIGV_CLASS_UNIVERSAL && constructed == 1 && tag == kTagSequence;
    return sequence ? SIGV_CRL_FILE_BAD_BLOCK : SIGV_CRL_FILE_OUTSIDE_DATA;
}

// DER: certificates and CRLs back to back, filling the file exactly, at
// most as many of a kind as one decode takes (its lists).
uint32_t DerVerdict(SigvReader der, WholeTally *tally)
{
    while (sigv::Left(der) > 0) {
        uint32_t used = 0;
        const bool cert = DecodesAs(der, false, &used);
        // The CRL decoder is tried only after the certificate decoder has refused, so a record is
        // counted once.
        const bool crl = !cert && DecodesAs(der, true, &used);
        if (!cert && !crl) {
            // After at least one good record the remainder is classified by its first octets. With
            // none, the question is whether PEM blocks come later in the file.
            if (tally->blocks > 0) {
                return DerRestVerdict(der);
            }
            // Nothing decodes at the start: text in front of PEM blocks, or
            // no CRL file at all.
            SigvReader pem = der;
            return sigv::Find(&pem, kPemBegin) ? SIGV_CRL_FILE_OUTSIDE_DATA : SIGV_CRL_FILE_BAD_BLOCK;
        }
        // The limit applies to each kind by itself here, whereas the PEM walk limits both
        // together.
        if ((crl ? tally->crls : tally->certs) >= SIGV_LIST_CAPACITY) {
            return SIGV_CRL_FILE_BAD_BLOCK;
        }
        tally->Count(crl);
        (void)sigv::Skip(&der, used);
    }
    return SIGV_CRL_FILE_WHOLE;
}

} // namespace

extern "C" {

// Fills an item the caller has allocated and still owns on failure. A CRL item takes its name from
// the issuer, and merging matches on that name.
SigvStatus SigvSetCrlAddrInfo(SigvUpdateItem *item, const SigvCrl *crl)
{
    if (item == nullptr || crl == nullptr) {
        return SIGV_ERR_PARAM;
    }
    item->kind = SIGV_UPDATE_KIND_CRL;
    // Borrowed pointer: the item does not copy the DER, and freeing the item does not free it.
    item->der = crl->der;
    item->derLen = crl->derLen;
    item->crlNumber = crl->tbs.ext.crlNumber;
    SigvStatus st = SigvTimeToSeconds(&crl->tbs.thisUpdate, &item->thisUpdate);
    if (st != SIGV_OK) {
        SIGV_LOGE("SigvSetCrlAddrInfo", st, "Convert thisUpdate failed.");
        return st;
    }
    st = SetItemName(item, crl->tbs.issuer);
    if (st != SIGV_OK) {
        SIGV_LOGE("SigvSetCrlAddrInfo", st, "Get issuer name failed.");
    }
    return st;
}

// Certificates already appended stay in the list when a later one fails, and the caller decides
// what happens to the list.
SigvStatus SigvAddCertsToUpdateList(SigvCrlUpdateList *list, const SigvList *certs)
{
    if (list == nullptr || certs == nullptr) {
        return SIGV_ERR_PARAM;
    }
    for (int32_t i = 0; i < certs->count; ++i) {
        const SigvCert *cert = static_cast<const SigvCert *>(certs->items[i]);
        if (list->certCount >= SIGV_UPDATE_MAX_PER_KIND || list->itemCount >= SIGV_UPDATE_MAX_ITEMS) {
            SIGV_LOGE0("SigvAddCertsToUpdateList", SIGV_ERR_PARAM);
            return SIGV_ERR_PARAM;
        }
        SigvUpdateItem *item = nullptr;
        SigvStatus st = sigv::AllocZero(&item);
        if (st == SIGV_OK) {
            item->kind = SIGV_UPDATE_KIND_CERT;
            item->der = cert->der;
            item->derLen = cert->derLen;
            // Certificates go by their subject, while CRL items go by their issuer.
            st = SetItemName(item, cert->tbs.subject);
        }
        if (st == SIGV_OK && !CopySerial(item->serial, &item->serialLen, cert->tbs.serial)) {
            st = SIGV_ERR_PARAM;
        }
        if (st != SIGV_OK) {
            SIGV_LOGE0("SigvAddCertsToUpdateList", st);
            SigvFree(item);
            return st;
        }
        Append(list, item);
    }
    return SIGV_OK;
}

// Gives the list its own copy of the serials, so `info` can be freed afterwards. `*index` is the
// next free slot and has to start at 0 for a new list.
SigvStatus SigvCopyRevokeList(SigvCrlUpdateList *list, uint32_t *index, const SigvCrlInfo *info)
{
    if (list == nullptr || index == nullptr || info == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // Nothing to copy is a success and uses up no slot, so only CRLs with revoked serials count
    // towards SIGV_UPDATE_REVOKE_LISTS.
    if (info->revokedCount == 0 || info->revoked == nullptr) {
        return SIGV_OK;
    }
    if (*index >= SIGV_UPDATE_REVOKE_LISTS) {
        SIGV_LOGE0("SigvCopyRevokeList", SIGV_ERR_LIST_FULL);
        return SIGV_ERR_LIST_FULL;
    }
    void *mem = nullptr;
    const size_t bytes = info->revokedCount * sizeof(SigvSerial);
    SigvStatus st = SigvPalMalloc(&mem, bytes);
    if (st == SIGV_OK && memcpy_s(mem, bytes, info->revoked, bytes) != 0) {
        SigvFree(mem);
        st = SIGV_ERR_PARAM;
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvCopyRevokeList", st);
        return st;
    }
    // From here on the list owns the array, and FreeListUnchecked releases it.
    list->revoked[*index].entries = static_cast<SigvSerial *>(mem);
    list->revoked[*index].count = info->revokedCount;
    ++*index;
    return SIGV_OK;
}

// Searches the revoked serials of `list`, not its items: 1 means that the list revokes the serial
// carried by `item`.
int InternalIsInUpdateList(const SigvCrlUpdateList *list, const SigvUpdateItem *item)
{
    // An item without a serial cannot be matched, so it counts as not revoked.
    if (list == nullptr || item == nullptr || item->serialLen == 0) {
        return 0;
    }
    // All slots are visited; an unused one has count 0 in a zeroed list and adds nothing.
    for (const SigvRevokedSerials &r : list->revoked) {
        for (uint32_t i = 0; i < r.count; ++i) {
            if (r.entries[i].len == item->serialLen &&
                std::memcmp(r.entries[i].octets, item->serial, item->serialLen) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

SigvStatus InternalAddToUpdateList(SigvCrlUpdateList *list, const SigvUpdateItem *item, const SigvCrlUpdateList *other)
{
    if (list == nullptr || item == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (Full(list, item->kind)) {
        return SIGV_ERR_CRL_INFO;
    }
    // An item revoked by `other` is left out and SIGV_OK is returned. The status does not tell
    // this from an append, which is why KeepOld looks for the copy itself.
    if (other != nullptr && InternalIsInUpdateList(other, item) == 1) {
        return SIGV_OK;
    }
    SigvUpdateItem *copy = nullptr;
    const SigvStatus st = CopyItem(item, &copy);
    if (st == SIGV_OK) {
        Append(list, copy);
    }
    return st;
}

// Has to pass before a merge, as the comparison code dereferences items without null tests.
SigvStatus SigvCheckCrlUpdateList(const SigvCrlUpdateList *list)
{
    if (list == nullptr || list->itemCount > SIGV_UPDATE_MAX_ITEMS) {
        return SIGV_ERR_PARAM;
    }
    if (list->itemCount <= 0) {
        SIGV_LOGE0("SigvCheckCrlUpdateList", SIGV_ERR_CRL_LIST_EMPTY);
        return SIGV_ERR_CRL_LIST_EMPTY;
    }
    for (int32_t i = 0; i < list->itemCount; ++i) {
        const SigvUpdateItem *a = list->items[i];
        if (a == nullptr || (a->kind != SIGV_UPDATE_KIND_CRL && a->kind != SIGV_UPDATE_KIND_CERT)) {
            return SIGV_ERR_PARAM;
        }
        for (int32_t k = i + 1; k < list->itemCount; ++k) {
            const SigvUpdateItem *b = list->items[k];
            // One CRL per issuer is allowed, so the name alone decides. Several certificates may
            // share a subject, and only identical DER makes them duplicates. A null `b` is passed
            // over here and rejected when the outer loop reaches it.
            if (b != nullptr && SameName(a, b) && (a->kind == SIGV_UPDATE_KIND_CRL || SameDer(a, b))) {
                SIGV_LOGE0("SigvCheckCrlUpdateList", SIGV_ERR_CRL_SAME_ISSUER);
                return SIGV_ERR_CRL_SAME_ISSUER;
            }
        }
    }
    return SIGV_OK;
}

// Expects `result` to hold the copies of the new items already, and works the old items into it.
// On an error the result may be partly changed, so the caller discards it.
SigvStatus SigvCrlListCompare(const SigvCrlUpdateList *oldList, const SigvCrlUpdateList *newList,
                              SigvCrlUpdateList *result)
{
    if (oldList == nullptr || newList == nullptr || result == nullptr) {
        return SIGV_ERR_PARAM;
    }
    for (int32_t i = 0; i < oldList->itemCount; ++i) {
        const SigvUpdateItem *oldItem = oldList->items[i];
        // An old item revoked by either list is dropped before any matching by name.
        if (InternalIsInUpdateList(oldList, oldItem) == 1 || InternalIsInUpdateList(newList, oldItem) == 1) {
            continue;
        }
        const int k = FindByName(newList, oldItem);
        SigvStatus st = SIGV_OK;
        // The new list has nothing of this kind and name, so the old item carries over.
        if (k < 0) {
            st = InternalAddToUpdateList(result, oldItem, nullptr);
        } else if (oldItem->kind == SIGV_UPDATE_KIND_CRL) {
            const SigvUpdateItem *newItem = newList->items[k];
            const bool numberOlder = newItem->crlNumber < oldItem->crlNumber;
            const bool timeOlder = newItem->thisUpdate < oldItem->thisUpdate;
            // CRL number and time have to agree. Against an old CRL with number 7 and time 200, a
            // new one with 6 and 150 is older and the old one is kept; 8 and 150 contradict each
            // other and give SIGV_ERR_CRL_INFO; 8 and 250 leave the new copy in place.
            if (numberOlder && timeOlder) {
                st = KeepOld(result, newItem, oldItem);
            } else if (numberOlder || timeOlder) {
                st = SIGV_ERR_CRL_INFO;
            }
        } else if (!SameDer(newList->items[k], oldItem)) {
            st = KeepOld(result, newList->items[k], oldItem);
        }
        if (st != SIGV_OK) {
            SIGV_LOGE0("SigvCrlListCompare", st);
            return st;
        }
    }
    return SIGV_OK;
}

// Both inputs stay unchanged. The merged list has copied items but shares their DER bytes, and it
// gets no revoked serials of its own.
SigvStatus SigvCrlUpdateListCompare(SigvVerifyCtx *ctx, const SigvCrlUpdateList *oldList,
                                    const SigvCrlUpdateList *newList, SigvCrlUpdateList **out)
{
    SigvStatus st = sigv::CheckCall(ctx, oldList == nullptr || newList == nullptr || out == nullptr,
                                    "InternalCheckCrlUpdateCompare");
    if (st != SIGV_OK) {
        return st;
    }
    if ((st = SigvCheckCrlUpdateList(oldList)) != SIGV_OK || (st = SigvCheckCrlUpdateList(newList)) != SIGV_OK) {
        return st;
    }
    SigvCrlUpdateList *result = nullptr;
    if ((st = sigv::AllocZero(&result)) != SIGV_OK) {
        return st;
    }
    // The new items go in first, filtered by the old list's revoked serials, because
    // SigvCrlListCompare replaces entries by finding these copies.
    for (int32_t i = 0; i < newList->itemCount && st == SIGV_OK; ++i) {
        st = InternalAddToUpdateList(result, newList->items[i], oldList);
    }
    if (st == SIGV_OK) {
        st = SigvCrlListCompare(oldList, newList, result);
    }
    if (st != SIGV_OK) {
        FreeListUnchecked(result);
        return st;
    }
    *out = result;
    return SIGV_OK;
}

SigvStatus SigvFreeUpdateList(SigvCrlUpdateList *list)
{
    // The limits are checked before freeing, and a list outside them is refused and left
    // allocated.
    if (list == nullptr || list->itemCount > SIGV_UPDATE_MAX_ITEMS || list->certCount > SIGV_UPDATE_MAX_PER_KIND ||
        list->itemCount - list->certCount > SIGV_UPDATE_MAX_PER_KIND) {
        return SIGV_ERR_PARAM;
    }
    FreeListUnchecked(list);
    return SIGV_OK;
}

SigvStatus SigvDecodeCrlToList(SigvVerifyCtx *ctx, const SigvUpdateInput *input, SigvCrlUpdateList **out)
{
    // Asking for certificates in the list requires verification, so `withCerts` at 1 with `verify`
    // at 0 is refused.
    const bool invalid = input == nullptr || out == nullptr || input->data == nullptr || input->length == 0 ||
                         (input->verify == 0 && input->withCerts == 1);
    SigvStatus st = sigv::CheckCall(ctx, invalid, "InternalCheckParamDecodeCrlToList");
    if (st != SIGV_OK) {
        return st;
    }
    // The CRL state of the context is cleared before each decoding, after the length has been
    // accepted.
    if ((st = SigvCheckBufLen(input->length)) != SIGV_OK || (st = SigvResetCrl(ctx)) != SIGV_OK) {
        return st;
    }
    SigvList certs{};
    SigvList crls{};
    st = SigvDecodeAndCheckCrl(&ctx->buffers, input->data, input->length, &certs, &crls);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvDecodeCrlToList", st);
        sigv::ReleaseCertsAndCrls(&certs, &crls);
        return st;
    }
    SigvCrlUpdateList *list = nullptr;
    // A failed allocation sets `st`, which keeps the loops below from touching a null list.
    if (sigv::AllocZero(&list) != SIGV_OK) {
        st = SIGV_ERR_CRL_DECODE;
    } else if (input->verify == 1 &&
               (SigvAddCrlToStore(ctx, &crls) != SIGV_OK || SigvAddCertToStore(ctx, &certs, 0) != SIGV_OK)) {
        st = SIGV_ERR_CRL_DECODE;
    }
    // Shared by all CRLs of the input, so each one with revoked serials takes the next slot.
    uint32_t revokeIndex = 0;
    for (int32_t i = 0; i < crls.count && st == SIGV_OK; ++i) {
        st = AddCrlItem(ctx, list, &revokeIndex, static_cast<const SigvCrl *>(crls.items[i]), input->verify);
        if (st != SIGV_OK) {
            SIGV_LOGE0("InternalAddCrlsToUpdateList", st);
        }
    }
    if (st == SIGV_OK && input->withCerts == 1) {
        st = SigvAddCertsToUpdateList(list, &certs);
    }
    // Released on success and failure alike, once the last item has been built from the records.
    sigv::ReleaseCertsAndCrls(&certs, &crls);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvDecodeCrlToList", st);
        if (list != nullptr) {
            FreeListUnchecked(list);
        }
        return st;
    }
    *out = list;
    return SIGV_OK;
}

// Appends to what the list already holds. Entries added before a failure remain, and freeing the
// list is up to the caller.
SigvStatus SigvAddCrlsInfoToList(SigvCrlCertInfoList *list, const SigvList *crls)
{
    if (list == nullptr || crls == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return AddInfos(list->crls, &list->crlCount, crls, SetCrlBrief, FreeBrief, "InternalSetCrlInfo");
}

SigvStatus SigvAddCertsInfoToList(SigvCrlCertInfoList *list, const SigvList *certs)
{
    if (list == nullptr || certs == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return AddInfos(list->certs, &list->certCount, certs, SetCertInfo, FreeCertInfo, "InternalSetCertInfo");
}

// The status only says whether the check could run. A damaged or mixed file still returns SIGV_OK,
// with the finding in `*verdict` and the CRLs taken up to that point in `*crlCount`.
SigvStatus SigvCheckCrlFileWhole(const uint8_t *data, uint32_t length, uint32_t *verdict, uint32_t *crlCount)
{
    if (data == nullptr || length == 0 || verdict == nullptr || crlCount == nullptr) {
        SIGV_LOGE0("SigvCheckCrlFileWhole", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    const SigvStatus st = SigvCheckBufLen(length);
    if (st != SIGV_OK) {
        return st;
    }
    // PEM or DER, told apart as the decoders tell them apart.
    const SigvReader all = sigv::MakeReader(data, length);
    // Blanks are skipped on a copy, just to recognise PEM; both walks start again from the first
    // octet.
    SigvReader start = all;
    sigv::SkipChars(&start, kPemSpace);
    WholeTally tally;
    *verdict = sigv::StartsWith(start, kPemBegin) ? PemVerdict(all, &tally) : DerVerdict(all, &tally);
    *crlCount = tally.crls;
    return SIGV_OK;
}

SigvStatus SigvDecodeCrlCertInfoToList(const uint8_t *data, uint32_t length, SigvCrlCertInfoList **out)
{
    if (data == nullptr || out == nullptr || length == 0) {
        SIGV_LOGE0("InternalCheckParamDecodeCrlCertInfoToList", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = SigvCheckBufLen(length);
    if (st != SIGV_OK) {
        return st;
    }
    // There is no context here, so the decoder's buffers are kept in a local list that ends with
    // the call.
    SigvList buffers{};
    SigvList certs{};
    SigvList crls{};
    SigvCrlCertInfoList *list = nullptr;
    st = InternalDecodePemCertCrl(&buffers, data, length, &certs, &crls);
    if (st == SIGV_OK) {
        st = sigv::AllocZero(&list);
    }
    if (st == SIGV_OK) {
        st = SigvAddCrlsInfoToList(list, &crls);
    }
    if (st == SIGV_OK) {
        st = SigvAddCertsInfoToList(list, &certs);
    }
    sigv::ReleaseCertsAndCrls(&certs, &crls);
    // The buffers can go because the information records hold converted values and their own
    // copies of names and serials.
    SigvListClear(&buffers, SigvFree);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvDecodeCrlCertInfoToList", st);
        if (list != nullptr) {
            (void)SigvCrlCertInfoListFree(list);
        }
        return st;
    }
    *out = list;
    return SIGV_OK;
}

SigvStatus SigvCrlCertInfoListFree(SigvCrlCertInfoList *list)
{
    // Counts above the array size are refused before any slot is read, and the list is then not
    // freed.
    if (list == nullptr || list->crlCount > SIGV_LIST_CAPACITY || list->certCount > SIGV_LIST_CAPACITY) {
        SIGV_LOGE0("SigvCrlCertInfoListFree", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    for (int32_t i = 0; i < list->crlCount; ++i) {
        FreeBrief(list->crls[i]);
    }
    for (int32_t i = 0; i < list->certCount; ++i) {
        FreeCertInfo(list->certs[i]);
    }
    SigvFree(list);
    return SIGV_OK;
}

} // extern "C"
