// DER elements and the template decoding engine.
#include <cstring>
#include <new>
#include <set>
#include <string_view>

#include "internal.h"
#include "sigv_der.h"
#include "sigv_oid.h"

namespace {

constexpr uint32_t kTagBoolean = 1;
constexpr uint32_t kTagInteger = 2;
constexpr uint32_t kTagBitString = 3;
constexpr uint32_t kTagOctetString = 4;
constexpr uint32_t kTagOid = 6;
constexpr uint32_t kTagSequence = 16;
constexpr uint32_t kTagSet = 17;

bool Matches(int32_t expected, uint32_t actual, int32_t wildcard)
{
    return expected == wildcard || static_cast<uint32_t>(expected) == actual;
}

// Octets a reader has moved on from `before` (a copy taken earlier) to `after`.
uint32_t Used(const SigvReader &before, const SigvReader &after)
{
    return sigv::Left(before) - sigv::Left(after);
}

// The unread octets of `r` as the value's content; NULL when there are none.
void SetContent(SigvAsnValue *v, const SigvReader &r)
{
    v->len = sigv::Left(r);
    v->data = v->len == 0 ? nullptr : sigv::Here(r);
}

// One element taken off the front of a reader.
struct Element {
    uint8_t cls = 0;
    uint8_t constructed = 0;
    uint32_t tag = 0;
    SigvReader whole{};   // identifier, length and content octets
    SigvReader content{}; // content octets
};

// Reads the next element's identifier and length and splits the element off:
// `e` gets the element and its content as readers of their own, and `r` moves
// past it. On failure `r` is unchanged.
SigvStatus GetElement(SigvReader *r, Element *e)
{
    SigvReader in = *r;
    uint32_t len = 0;
    SigvStatus st = InternalDecodeTag(&in, &e->cls, &e->constructed, &e->tag);
    if (st == SIGV_OK) {
        st = InternalDecLen(&in, &len);
    }
    if (st != SIGV_OK) {
        return st;
    }
    SigvReader start = *r;
    if (!sigv::GetBytes(&in, len, &e->content) || !sigv::SplitTo(&start, in, &e->whole)) {
        return SIGV_ERR_LENGTH;
    }
    *r = in;
    return SIGV_OK;
}

// The element a field expects (InternalDecodeHeader), its content handed out
// as a reader of its own; `r` moves past the element, on success only.
SigvStatus GetContent(SigvReader *r, const SigvTemplateField *field, uint8_t constructed, uint32_t tag,
                      SigvReader *content)
{
    SigvReader in = *r;
    uint32_t len = 0;
    uint8_t id = 0;
    SigvStatus st = InternalDecodeHeader(&in, field, constructed, tag, &len, &id);
    if (st != SIGV_OK) {
        return st;
    }
    if (!sigv::GetBytes(&in, len, content)) {
        return SIGV_ERR_LENGTH;
    }
    *r = in;
    return SIGV_OK;
}

// Every decoder below reads from a copy of its reader and moves the reader
// only when it succeeds, so a failed field leaves it where the field began.
SigvStatus Decode(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field);

void *At(void *dest, uint32_t offset)
{
    return dest == nullptr ? nullptr : static_cast<uint8_t *>(dest) + offset;
}

// Expected identifier of a primitive or constructed element of `tmpl` in `field`.
void Expected(const SigvTemplateField *field, int32_t *cls, int32_t *form, int32_t *tag)
{
    const SigvDerTemplate *t = field->sub;
    *cls = t != nullptr ? t->cls : SIGV_ANY_CLASS;
    *form = t != nullptr ? t->constructed : SIGV_ANY_FORM;
    *tag = t != nullptr ? t->tag : SIGV_ANY_TAG;
    if (field->mode == SIGV_TAG_IMPLICIT) {
        *cls = SIGV_CLASS_CONTEXT;
        *tag = static_cast<int32_t>(field->tag);
    }
}

// DER's rule for an INTEGER: its first nine bits are not all equal, so a
// leading 0x00 or 0xFF octet is there only to carry the sign. Values that
// are equal then have equal octets.
bool MinimalInteger(SigvReader content)
{
    uint8_t first = 0;
    uint8_t second = 0;
    if (!sigv::GetU8(&content, &first) || !sigv::GetU8(&content, &second)) {
        return true;
    }
    return !((first == 0x00 && second < 0x80) || (first == 0xFF && second >= 0x80));
}

SigvStatus DecodeRaw(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    SigvReader in = *r;
    Element e;
    SigvStatus st = GetElement(&in, &e);
    if (st != SIGV_OK) {
        return st;
    }
    int32_t cls, form, tag;
    Expected(field, &cls, &form, &tag);
    if (!Matches(cls, e.cls, SIGV_ANY_CLASS) || !Matches(form, e.constructed, SIGV_ANY_FORM) ||
        !Matches(tag, e.tag, SIGV_ANY_TAG)) {
        return SIGV_ERR_WRONG_TAG;
    }
    // An INTEGER always has at least one content octet.
    if (e.cls == SIGV_CLASS_UNIVERSAL && e.tag == kTagInteger && sigv::Left(e.content) == 0) {
        return SIGV_ERR_INTEGER;
    }
    if ((field->flags & SIGV_F_SIGNED) != 0 && e.tag == kTagInteger && !MinimalInteger(e.content)) {
        SIGV_LOGE("InternalDecodeRaw", SIGV_ERR_INTEGER, "Serial number not minimally encoded.");
        return SIGV_ERR_INTEGER;
    }
    const bool lookAhead = (field->flags & SIGV_F_LOOKAHEAD) != 0;
    if (lookAhead && dest == nullptr) {
        return SIGV_ERR_LOOKAHEAD;
    }
    if (dest != nullptr) {
        SigvAsnValue v{};
        v.cls = e.cls;
        v.constructed = e.constructed;
        v.tag = e.tag;
        if ((field->flags & SIGV_F_WHOLE) != 0) {
            SetContent(&v, e.whole);
        } else {
            // An INTEGER loses one leading zero octet, unless the field keeps its sign.
            SigvReader content = e.content;
            uint8_t first = 0;
            if (e.tag == kTagInteger && (field->flags & SIGV_F_SIGNED) == 0 && sigv::PeekU8(content, &first) &&
                first == 0) {
                (void)sigv::Skip(&content, 1);
            }
            SetContent(&v, content);
        }
        const SigvDerTemplate *t = field->sub;
        if (field->mode == SIGV_TAG_IMPLICIT && t != nullptr) {
            if (t->cls != SIGV_ANY_CLASS) v.cls = static_cast<uint8_t>(t->cls);
            if (t->constructed != SIGV_ANY_FORM) v.constructed = static_cast<uint8_t>(t->constructed);
            if (t->tag != SIGV_ANY_TAG) v.tag = static_cast<uint32_t>(t->tag);
        }
        std::memcpy(dest, &v, sizeof(v));
    }
    // Looking ahead reads the element without moving past it.
    if (!lookAhead) {
        *consumed = Used(*r, in);
        *r = in;
    }
    return SIGV_OK;
}

bool Optional(const SigvTemplateField &f)
{
    return (f.flags & (SIGV_F_OPTIONAL | SIGV_F_DEFAULT)) != 0;
}

// An EXPLICIT field: its context-specific wrapper, whose content must be
// exactly the field's own element.
SigvStatus DecodeExplicit(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    SigvReader in = *r;
    Element e;
    if (GetElement(&in, &e) != SIGV_OK || e.cls != SIGV_CLASS_CONTEXT || e.constructed != 1 || e.tag != field->tag) {
        return SIGV_ERR_SEQUENCE;
    }
    SigvReader inner = e.content;
    uint32_t used = 0;
    SigvStatus st = Decode(&inner, dest, &used, field);
    if (st != SIGV_OK) {
        return st;
    }
    if (sigv::Left(inner) != 0) {
        return SIGV_ERR_SEQUENCE;
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

SigvStatus DecodeSequence(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    const uint32_t tag = static_cast<uint32_t>(t->tag);
    SigvReader in = *r;
    SigvReader content{};
    SigvStatus st = GetContent(&in, field, tag == kTagBitString ? 0 : 1, tag, &content);
    if (st != SIGV_OK) {
        return st;
    }
    // A BIT STRING holding a structure: its first octet counts padding bits.
    if (tag == kTagBitString && !sigv::Skip(&content, 1)) {
        return SIGV_ERR_BIT_STRING;
    }
    for (uint32_t i = 0; i < t->fieldCount; ++i) {
        if (sigv::Left(content) == 0) {
            // The content is used up: the remaining fields must be optional.
            for (uint32_t k = i; k < t->fieldCount; ++k) {
                if (!Optional(t->fields[k])) {
                    return SIGV_ERR_SEQUENCE;
                }
            }
            break;
        }
        const SigvTemplateField &f = t->fields[i];
        void *fdest = (f.flags & SIGV_F_SKIP) != 0 ? nullptr : At(dest, f.offset);
        uint32_t used = 0;
        st = f.mode == SIGV_TAG_EXPLICIT ? DecodeExplicit(&content, fdest, &used, &f)
                                         : Decode(&content, fdest, &used, &f);
        if (st != SIGV_OK && !Optional(f)) {
            return st;
        }
    }
    if (sigv::Left(content) != 0) {
        return SIGV_ERR_SEQUENCE;
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

// Reads a primitive BIT STRING (or its IMPLICIT form) into `v`: v->data/len
// are the octets after the padding count.
SigvStatus ReadBitString(SigvReader *r, const SigvTemplateField *field, SigvAsnValue *v)
{
    SigvReader in = *r;
    Element e;
    SigvStatus st = GetElement(&in, &e);
    if (st != SIGV_OK) {
        return st;
    }
    const bool implicit = field->mode == SIGV_TAG_IMPLICIT;
    const uint32_t wantTag = implicit ? field->tag : kTagBitString;
    const uint8_t wantCls = implicit ? SIGV_CLASS_CONTEXT : SIGV_CLASS_UNIVERSAL;
    if (e.cls != wantCls || e.tag != wantTag) {
        return SIGV_ERR_IDENTIFIER;
    }
    SigvReader bits = e.content;
    if (e.constructed != 0 || !sigv::Skip(&bits, 1)) {
        return SIGV_ERR_BIT_STRING;
    }
    v->cls = e.cls;
    v->constructed = e.constructed;
    v->tag = e.tag;
    SetContent(v, bits);
    *r = in;
    return SIGV_OK;
}

// Reads a BIT STRING and hands its value to `store` unless the field is skipped.
template <typename Store>
SigvStatus DecodeBits(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field, Store store)
{
    SigvReader in = *r;
    SigvAsnValue v{};
    SigvStatus st = ReadBitString(&in, field, &v);
    if (st != SIGV_OK) {
        return st;
    }
    if ((field->flags & SIGV_F_SKIP) == 0 && (dest == nullptr || !store(v, dest))) {
        return SIGV_ERR_BIT_STRING;
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

SigvStatus DecodeBitString(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    return DecodeBits(r, dest, consumed, field, [](const SigvAsnValue &v, void *d) {
        std::memcpy(d, &v, sizeof(v));
        return true;
    });
}

SigvStatus DecodeKeyUsage(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    return DecodeBits(r, dest, consumed, field, [](const SigvAsnValue &v, void *d) {
        // The first octet carries digitalSignature..cRLSign; only decipherOnly
        // lives in the second. Keep the first octet low whatever the length.
        SigvReader bits = sigv::MakeReader(v.data, v.len);
        uint8_t first = 0;
        uint8_t second = 0;
        if (!sigv::GetU8(&bits, &first)) {
            return false;
        }
        int32_t value = first;
        if (sigv::GetU8(&bits, &second)) {
            value |= static_cast<int32_t>(second) << 8;
        }
        std::memcpy(d, &value, sizeof(value));
        return true;
    });
}

SigvStatus DecodeInteger(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    const bool boolean = t->tag == static_cast<int32_t>(kTagBoolean);
    SigvReader in = *r;
    SigvReader content{};
    SigvStatus st = GetContent(&in, field, 0, static_cast<uint32_t>(t->tag), &content);
    if (st != SIGV_OK) {
        return st;
    }
    if ((field->flags & SIGV_F_SKIP) == 0) {
        const uint32_t len = sigv::Left(content);
        if (dest == nullptr || len > 4 || len == 0) {
            return len == 0 && boolean ? SIGV_ERR_BOOLEAN : SIGV_ERR_INTEGER;
        }
        if (boolean && len != 1) {
            return SIGV_ERR_BOOLEAN;
        }
        uint8_t b = 0;
        (void)sigv::PeekU8(content, &b);
        int32_t value = 0;
        if (boolean) {
            value = b == 0xFF ? 1 : 0;
        } else {
            // Big-endian two's complement, sign-extended from the first octet.
            uint32_t u = (b & 0x80) != 0 ? 0xFFFFFFFFu : 0u;
            while (sigv::GetU8(&content, &b)) {
                u = (u << 8) | b;
            }
            value = static_cast<int32_t>(u);
        }
        std::memcpy(dest, &value, sizeof(value));
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

SigvStatus DecodeList(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    if (t->fieldCount != 1 || t->fields == nullptr || t->fields[0].sub == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const SigvTemplateField &item = t->fields[0];
    SigvReader in = *r;
    SigvReader content{};
    if (GetContent(&in, field, 1, static_cast<uint32_t>(t->tag), &content) != SIGV_OK) {
        return SIGV_ERR_LIST;
    }
    uint32_t count = 0;
    const uint32_t itemSize = item.sub->recordSize;
    while (sigv::Left(content) > 0) {
        if (count >= item.maxItems) {
            return SIGV_ERR_LIST;
        }
        void *idest = At(dest, item.offset + SIGV_LIST_ITEMS_OFFSET + count * itemSize);
        uint32_t used = 0;
        if (Decode(&content, idest, &used, &item) != SIGV_OK || used == 0) {
            return SIGV_ERR_LIST;
        }
        ++count;
    }
    if (dest != nullptr) {
        std::memcpy(At(dest, item.offset), &count, sizeof(count));
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

// Items of an extended-key-usage list; only the first is looked at.
struct EkuItems {
    uint32_t count;
    uint32_t pad;
    SigvAsnValue items[10];
};
static_assert(offsetof(EkuItems, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");

const SigvDerTemplate kOidRaw = {nullptr, SIGV_DEC_RAW, SIGV_CLASS_UNIVERSAL, 0, kTagOid, 0, sizeof(SigvAsnValue)};
const SigvDerTemplate kOctetStringRaw = {nullptr, SIGV_DEC_RAW,        SIGV_CLASS_UNIVERSAL, 0, kTagOctetString,
                                         0,       sizeof(SigvAsnValue)};
const SigvDerTemplate kSetRaw = {nullptr, SIGV_DEC_RAW, SIGV_CLASS_UNIVERSAL, 1, kTagSet, 0, sizeof(SigvAsnValue)};
const SigvTemplateField kEkuItem[] = {{&kOidRaw, 0, SIGV_TAG_NONE, 0, 0, 10}};
const SigvDerTemplate kEkuList = {kEkuItem, SIGV_DEC_LIST, SIGV_CLASS_UNIVERSAL, 1, kTagSequence, 1, sizeof(EkuItems)};

SigvStatus DecodeExtKeyUsage(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    if (dest == nullptr) {
        return SIGV_ERR_PARAM;
    }
    EkuItems items{};
    SigvTemplateField f = *field;
    f.sub = &kEkuList;
    SigvStatus st = DecodeList(r, &items, consumed, &f);
    if (st != SIGV_OK) {
        return st;
    }
    uint32_t flag = 0;
    if (items.count > 0) {
        switch (SigvGetOidId(&items.items[0])) {
            case AOID_KP_CODESIGNING:
                flag = 8;
                break;
            case AOID_KP_TIMESTAMPING:
                flag = 64;
                break;
            case AOID_VN_KP_VOUCHERSIGNING:
                flag = 512;
                break;
            case AOID_VN_KP_RELEASESIGNING:
                flag = 1024;
                break;
            default:
                break;
        }
    }
    uint32_t cur = 0;
    std::memcpy(&cur, dest, sizeof(cur));
    cur |= flag;
    std::memcpy(dest, &cur, sizeof(cur));
    return SIGV_OK;
}

// The items of OID-defined sets: an extension (in a SEQUENCE) is
// SEQUENCE { OID, BOOLEAN DEFAULT FALSE, OCTET STRING }, an attribute (in a
// SET) SEQUENCE { OID, SET }.
using OidItem = SigvExtensionItem;
const SigvDerTemplate kBooleanTmpl = {nullptr, SIGV_DEC_INTEGER, SIGV_CLASS_UNIVERSAL, 0, 1, 0, sizeof(int32_t)};
const SigvTemplateField kExtensionItemFields[] = {
    {&kOidRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, oid), 0},
    {&kBooleanTmpl, 0, SIGV_TAG_NONE, SIGV_F_DEFAULT, offsetof(OidItem, critical), 0},
    {&kOctetStringRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, value), 0},
};
const SigvDerTemplate kExtensionItem = {
    kExtensionItemFields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, kTagSequence, 3, sizeof(OidItem)};
const SigvTemplateField kAttributeItemFields[] = {
    {&kOidRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, oid), 0},
    {&kSetRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, value), 0},
};
const SigvDerTemplate kAttributeItem = {
    kAttributeItemFields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, kTagSequence, 2, sizeof(OidItem)};

// The OIDs of a certificate's or CRL's extensions: none may appear twice
// (RFC 5280, 4.2), or a later instance could override what an earlier one
// says.
class ExtensionOids {
public:
    // False, after logging, when `oid` was added before; SIGV_ERR_NO_MEMORY
    // in *st when it could not be kept.
    bool AddOnce(const SigvAsnValue &oid, SigvStatus *st)
    {
        const std::string_view octets(reinterpret_cast<const char *>(oid.data), oid.len);
        try {
            if (!seen_.insert(octets).second) {
                SIGV_LOGE("InternalDecodeOidSet", SIGV_ERR_LIST, "Extension appears twice.");
                *st = SIGV_ERR_LIST;
                return false;
            }
        } catch (const std::bad_alloc &) {
            *st = SIGV_ERR_NO_MEMORY;
            return false;
        }
        return true;
    }

private:
    std::set<std::string_view> seen_;
};

// An extension's value is one element: `element` gets it. A value that is
// cut short, or has octets after its element, is malformed.
SigvStatus OneElement(SigvReader value, SigvReader *element)
{
    Element e;
    SigvStatus st = GetElement(&value, &e);
    if (st != SIGV_OK) {
        return st;
    }
    if (sigv::Left(value) != 0) {
        SIGV_LOGE("InternalDecodeOidSet", SIGV_ERR_LIST, "Extension value has trailing octets.");
        return SIGV_ERR_LIST;
    }
    *element = e.whole;
    return SIGV_OK;
}

// Extensions and attributes. A malformed item, an extension that appears
// twice and an extension value that is not one element fail the set. An
// extension value that is one element but not what its slot takes (a
// cRLNumber longer than the 32 bits it is read into, a BOOLEAN of two
// octets...) fails only an optional set: the whole set then counts as
// absent, its record left zero, and the certificate or CRL around it goes
// on. What is left zero never widens what a record may do: a certificate
// without CA flag, key usage or extended key usage; a CRL without number or
// issuing distribution point, so not indirect (it speaks for its own issuer
// only); a CRL entry without reason, which revokes from the start.
SigvStatus DecodeOidSet(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    SigvReader in = *r;
    SigvReader content{};
    if (GetContent(&in, field, 1, static_cast<uint32_t>(t->tag), &content) != SIGV_OK) {
        return SIGV_ERR_LIST;
    }
    // Extensions come in a SEQUENCE, attributes in a SET.
    const bool extensions = static_cast<uint32_t>(t->tag) != kTagSet;
    const SigvDerTemplate *itemTemplate = extensions ? &kExtensionItem : &kAttributeItem;
    const SigvTemplateField itemField = {itemTemplate, 0, SIGV_TAG_NONE, 0, 0, 0};
    ExtensionOids oids;
    // The first extension value that its slot did not take.
    SigvStatus unfit = SIGV_OK;
    while (sigv::Left(content) > 0) {
        OidItem item{};
        uint32_t used = 0;
        SigvStatus st = DecodeSequence(&content, &item, &used, &itemField);
        if (st != SIGV_OK) {
            return st;
        }
        if (item.value.len == 0 || item.value.data == nullptr) {
            return SIGV_ERR_LIST;
        }
        if (extensions && !oids.AddOnce(item.oid, &st)) {
            return st;
        }
        const uint32_t oidId = SigvGetOidId(&item.oid);
        const SigvTemplateField *slot = nullptr;
        for (uint32_t i = 0; oidId != 0 && i < t->fieldCount; ++i) {
            if (t->fields[i].tag == oidId) {
                slot = &t->fields[i];
                break;
            }
        }
        if (slot == nullptr || dest == nullptr) {
            continue;
        }
        if (slot->sub == nullptr || slot->sub->kind == SIGV_DEC_NONE) {
            return SIGV_ERR_LIST;
        }
        // The value's octets are decoded as an input of their own: an
        // extension's one element, or an attribute's SET, whose first value
        // is read.
        SigvReader value = sigv::MakeReader(item.value.data, item.value.len);
        if (extensions && (st = OneElement(value, &value)) != SIGV_OK) {
            return st;
        }
        uint32_t valueUsed = 0;
        SigvTemplateField inner = *slot;
        inner.mode = SIGV_TAG_NONE;
        st = Decode(&value, At(dest, slot->offset), &valueUsed, &inner);
        if (st != SIGV_OK && !extensions) {
            return st;
        }
        if (st != SIGV_OK && unfit == SIGV_OK) {
            unfit = st;
        }
    }
    if (unfit != SIGV_OK) {
        if (!Optional(*field)) {
            return unfit;
        }
        SIGV_LOGW("InternalDecodeOidSet", unfit,
                  "Extension value does not decode: the extensions are taken as absent.");
        std::memset(dest, 0, t->recordSize);
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

SigvStatus Decode(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    *consumed = 0;
    if (field->sub == nullptr) {
        return SIGV_ERR_NO_DECODER;
    }
    switch (field->sub->kind) {
        case SIGV_DEC_RAW:
            return DecodeRaw(r, dest, consumed, field);
        case SIGV_DEC_SEQUENCE:
            return DecodeSequence(r, dest, consumed, field);
        case SIGV_DEC_BIT_STRING:
            return DecodeBitString(r, dest, consumed, field);
        case SIGV_DEC_BITS_TO_INT:
            return SigvBitsToInt(r, dest, consumed, field);
        case SIGV_DEC_KEY_USAGE:
            return DecodeKeyUsage(r, dest, consumed, field);
        case SIGV_DEC_INTEGER:
            return DecodeInteger(r, dest, consumed, field);
        case SIGV_DEC_LIST:
            return DecodeList(r, dest, consumed, field);
        case SIGV_DEC_EXT_KEY_USAGE:
            return DecodeExtKeyUsage(r, dest, consumed, field);
        case SIGV_DEC_OID_SET:
            return DecodeOidSet(r, dest, consumed, field);
        default:
            return SIGV_ERR_NO_DECODER;
    }
}

} // namespace

extern "C" {

const SigvDerTemplate *SigvGetTemplateExtensionItem(void)
{
    return &kExtensionItem;
}

const SigvDerTemplate *SigvGetTemplateExtKeyUsage(void)
{
    return &kEkuList;
}

SigvStatus InternalDecodeTag(SigvReader *r, uint8_t *cls, uint8_t *constructed, uint32_t *tag)
{
    if (r == nullptr || cls == nullptr || constructed == nullptr || tag == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = *r;
    uint8_t b = 0;
    if (!sigv::GetU8(&in, &b)) {
        return SIGV_ERR_DER_END;
    }
    if ((b & 0x1F) == 0x1F) {
        return SIGV_ERR_IDENTIFIER;
    }
    *cls = static_cast<uint8_t>(b >> 6);
    *constructed = static_cast<uint8_t>((b >> 5) & 1);
    *tag = b & 0x1Fu;
    *r = in;
    return SIGV_OK;
}

SigvStatus InternalDecLen(SigvReader *r, uint32_t *len)
{
    if (r == nullptr || len == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = *r;
    uint8_t b = 0;
    if (!sigv::GetU8(&in, &b)) {
        return SIGV_ERR_DER_END;
    }
    uint32_t value = b;
    if (b >= 0x80) {
        const uint32_t n = b & 0x7Fu;
        if (n == 0 || n > 4) {
            SIGV_LOGW("InternalDecLen", SIGV_ERR_LENGTH, "indefinit length not supported.");
            return SIGV_ERR_LENGTH;
        }
        value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (!sigv::GetU8(&in, &b)) {
                return SIGV_ERR_LENGTH;
            }
            value = (value << 8) | b;
        }
    }
    if (value > sigv::Left(in)) {
        SIGV_LOGE("InternalDecLen", SIGV_ERR_LENGTH, "overflow length.");
        return SIGV_ERR_LENGTH;
    }
    *len = value;
    *r = in;
    return SIGV_OK;
}

SigvStatus InternalDecodeHeader(SigvReader *r, const SigvTemplateField *field, uint8_t constructed, uint32_t tag,
                                uint32_t *len, uint8_t *identifier)
{
    if (r == nullptr || field == nullptr || len == nullptr || identifier == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = *r;
    uint8_t cls = 0;
    uint8_t cons = 0;
    uint32_t t = 0;
    SigvStatus st = InternalDecodeTag(&in, &cls, &cons, &t);
    if (st != SIGV_OK) {
        return st;
    }
    const bool implicit = field->mode == SIGV_TAG_IMPLICIT;
    const uint8_t wantCls = implicit ? SIGV_CLASS_CONTEXT : SIGV_CLASS_UNIVERSAL;
    const uint32_t wantTag = implicit ? field->tag : tag;
    if (cls != wantCls || cons != constructed || t != wantTag) {
        return SIGV_ERR_IDENTIFIER;
    }
    st = InternalDecLen(&in, len);
    if (st != SIGV_OK) {
        return st;
    }
    *identifier = static_cast<uint8_t>((cls << 6) | (cons << 5) | t);
    *r = in;
    return SIGV_OK;
}

SigvStatus SigvBitsToInt(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    if (r == nullptr || consumed == nullptr || field == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = *r;
    SigvAsnValue v{};
    SigvStatus st = ReadBitString(&in, field, &v);
    if (st != SIGV_OK) {
        return st;
    }
    if ((field->flags & SIGV_F_SKIP) == 0) {
        if (v.data == nullptr || dest == nullptr) {
            SIGV_LOGE("SigvBitsToInt", SIGV_ERR_BIT_STRING, "Decode bits to intger failed.");
            return SIGV_ERR_BIT_STRING;
        }
        SigvReader bits = sigv::MakeReader(v.data, v.len);
        uint8_t first = 0;
        uint8_t second = 0;
        int32_t value = 0;
        if (v.len == 1 && sigv::GetU8(&bits, &first)) {
            value = first;
        } else if (v.len == 2 && sigv::GetU8(&bits, &first) && sigv::GetU8(&bits, &second)) {
            value = first * 256 + second;
        } else {
            SIGV_LOGE("SigvBitsToInt", SIGV_ERR_BIT_STRING, "unsupported length count");
            return SIGV_ERR_BIT_STRING;
        }
        std::memcpy(dest, &value, sizeof(value));
    }
    *consumed = Used(*r, in);
    *r = in;
    return SIGV_OK;
}

SigvStatus SigvAsnDecode(const uint8_t *buf, uint32_t len, const SigvDerTemplate *tmpl, uint32_t flags, void **out,
                         uint32_t *consumed)
{
    if (buf == nullptr || len == 0 || tmpl == nullptr || out == nullptr || consumed == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (tmpl->kind == SIGV_DEC_NONE) {
        return SIGV_ERR_NO_DECODER;
    }
    SigvReader r{};
    SigvStatus st = InternalReaderInit(&r, buf, len);
    if (st != SIGV_OK) {
        return st;
    }
    void *rec = nullptr;
    st = SigvMallocZero(&rec, tmpl->recordSize);
    if (st != SIGV_OK) {
        return st;
    }
    const SigvTemplateField top = {tmpl, 0, SIGV_TAG_NONE, static_cast<uint16_t>(flags), 0, 0};
    uint32_t used = 0;
    st = Decode(&r, rec, &used, &top);
    if (st != SIGV_OK) {
        SigvFree(rec);
        return st;
    }
    *out = rec;
    *consumed = used;
    return SIGV_OK;
}

} // extern "C"
