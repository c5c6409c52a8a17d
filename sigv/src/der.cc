// DER reader and the template decoding engine.
#include <cstring>

#include "internal.h"
#include "sigv_der.h"
#include "sigv_oid.h"

namespace {

constexpr uint32_t kTagBoolean = 1;
constexpr uint32_t kTagInteger = 2;
constexpr uint32_t kTagBitString = 3;

uint32_t Remaining(const SigvReader *r)
{
    if (r->size <= 0 || r->pos >= static_cast<uint32_t>(r->size)) {
        return 0;
    }
    return static_cast<uint32_t>(r->size) - r->pos;
}

// A reader over the next `len` octets of `r` (already checked to remain).
SigvReader Limit(const SigvReader *r, uint32_t len)
{
    SigvReader sub = *r;
    sub.size = static_cast<int32_t>(r->pos + len);
    return sub;
}

bool Matches(int32_t expected, uint32_t actual, int32_t wildcard)
{
    return expected == wildcard || static_cast<uint32_t>(expected) == actual;
}

struct Element {
    uint32_t start = 0;  // position of the identifier octet
    uint8_t cls = 0;
    uint8_t constructed = 0;
    uint32_t tag = 0;
    uint32_t len = 0;
    uint32_t content = 0;  // position of the first content octet
};

// Reads identifier and length; on failure the reader is back at the start.
SigvStatus ReadElement(SigvReader *r, Element *e)
{
    e->start = r->pos;
    SigvStatus st = InternalDecodeTag(r, &e->cls, &e->constructed, &e->tag);
    if (st == SIGV_OK) {
        st = InternalDecLen(r, &e->len);
    }
    if (st != SIGV_OK) {
        r->pos = e->start;
        return st;
    }
    e->content = r->pos;
    return SIGV_OK;
}

SigvStatus Fail(SigvReader *r, uint32_t start, SigvStatus st)
{
    r->pos = start;
    return st;
}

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

SigvStatus DecodeRaw(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const uint32_t start = r->pos;
    Element e;
    SigvStatus st = ReadElement(r, &e);
    if (st != SIGV_OK) {
        return st;
    }
    int32_t cls, form, tag;
    Expected(field, &cls, &form, &tag);
    if (!Matches(cls, e.cls, SIGV_ANY_CLASS) || !Matches(form, e.constructed, SIGV_ANY_FORM) ||
        !Matches(tag, e.tag, SIGV_ANY_TAG)) {
        return Fail(r, start, SIGV_ERR_WRONG_TAG);
    }
    // An INTEGER always has at least one content octet.
    if (e.cls == SIGV_CLASS_UNIVERSAL && e.tag == kTagInteger && e.len == 0) {
        return Fail(r, start, SIGV_ERR_INTEGER);
    }
    if ((field->flags & SIGV_F_LOOKAHEAD) != 0 && dest == nullptr) {
        return Fail(r, start, SIGV_ERR_LOOKAHEAD);
    }
    r->pos = e.content + e.len;
    if (dest != nullptr) {
        SigvAsnValue v{};
        v.cls = e.cls;
        v.constructed = e.constructed;
        v.tag = e.tag;
        if ((field->flags & SIGV_F_WHOLE) != 0) {
            v.data = r->data + start;
            v.len = r->pos - start;
        } else {
            v.data = r->data + e.content;
            v.len = e.len;
            if (e.tag == kTagInteger && v.len > 0 && v.data[0] == 0 && (field->flags & SIGV_F_SIGNED) == 0) {
                ++v.data;
                --v.len;
            }
        }
        if (v.len == 0) {
            v.data = nullptr;
        }
        const SigvDerTemplate *t = field->sub;
        if (field->mode == SIGV_TAG_IMPLICIT && t != nullptr) {
            if (t->cls != SIGV_ANY_CLASS) v.cls = static_cast<uint8_t>(t->cls);
            if (t->constructed != SIGV_ANY_FORM) v.constructed = static_cast<uint8_t>(t->constructed);
            if (t->tag != SIGV_ANY_TAG) v.tag = static_cast<uint32_t>(t->tag);
        }
        std::memcpy(dest, &v, sizeof(v));
    }
    if ((field->flags & SIGV_F_LOOKAHEAD) != 0) {
        r->pos = start;
    }
    *consumed = r->pos - start;
    return SIGV_OK;
}

bool Optional(const SigvTemplateField &f)
{
    return (f.flags & (SIGV_F_OPTIONAL | SIGV_F_DEFAULT)) != 0;
}

SigvStatus DecodeSequence(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    const uint32_t start = r->pos;
    const uint32_t tag = static_cast<uint32_t>(t->tag);
    uint32_t len = 0;
    uint8_t id = 0;
    SigvStatus st = InternalDecodeHeader(r, field, tag == kTagBitString ? 0 : 1, tag, &len, &id);
    if (st != SIGV_OK) {
        return Fail(r, start, st);
    }
    if (tag == kTagBitString) {
        uint8_t pad = 0;
        if (len == 0 || InternalReaderReadByte(r, &pad) != SIGV_OK) {
            return Fail(r, start, SIGV_ERR_BIT_STRING);
        }
        --len;
    }
    SigvReader in = Limit(r, len);
    const uint32_t contentStart = in.pos;
    for (uint32_t i = 0; i < t->fieldCount; ++i) {
        const SigvTemplateField &f = t->fields[i];
        if (in.pos - contentStart == len) {
            for (uint32_t k = i; k < t->fieldCount; ++k) {
                if (!Optional(t->fields[k])) {
                    return Fail(r, start, SIGV_ERR_SEQUENCE);
                }
            }
            break;
        }
        const uint32_t fieldStart = in.pos;
        void *fdest = (f.flags & SIGV_F_SKIP) != 0 ? nullptr : At(dest, f.offset);
        uint32_t used = 0;
        if (f.mode == SIGV_TAG_EXPLICIT) {
            Element e;
            st = ReadElement(&in, &e);
            if (st == SIGV_OK && (e.cls != SIGV_CLASS_CONTEXT || e.constructed != 1 || e.tag != f.tag)) {
                st = SIGV_ERR_SEQUENCE;
            }
            if (st == SIGV_OK) {
                SigvReader inner = Limit(&in, e.len);
                st = Decode(&inner, fdest, &used, &f);
                if (st == SIGV_OK && inner.pos != e.content + e.len) {
                    st = SIGV_ERR_SEQUENCE;
                }
                in.pos = e.content + e.len;
            } else if (st != SIGV_OK) {
                st = SIGV_ERR_SEQUENCE;
            }
        } else {
            st = Decode(&in, fdest, &used, &f);
        }
        if (st != SIGV_OK) {
            in.pos = fieldStart;
            if (Optional(f)) {
                continue;
            }
            return Fail(r, start, st);
        }
    }
    if (in.pos - contentStart != len) {
        return Fail(r, start, SIGV_ERR_SEQUENCE);
    }
    r->pos = in.pos;
    *consumed = r->pos - start;
    return SIGV_OK;
}

// Reads a primitive BIT STRING (or its IMPLICIT form) into `v`: v->data/len
// are the octets after the padding count.
SigvStatus ReadBitString(SigvReader *r, const SigvTemplateField *field, bool *skipped, SigvAsnValue *v)
{
    const uint32_t start = r->pos;
    Element e;
    SigvStatus st = ReadElement(r, &e);
    if (st != SIGV_OK) {
        return st;
    }
    const bool implicit = field->mode == SIGV_TAG_IMPLICIT;
    const uint32_t wantTag = implicit ? field->tag : kTagBitString;
    const uint8_t wantCls = implicit ? SIGV_CLASS_CONTEXT : SIGV_CLASS_UNIVERSAL;
    if (e.cls != wantCls || e.tag != wantTag) {
        return Fail(r, start, SIGV_ERR_IDENTIFIER);
    }
    if (e.constructed != 0 || e.len == 0) {
        return Fail(r, start, SIGV_ERR_BIT_STRING);
    }
    r->pos = e.content + e.len;
    *skipped = (field->flags & SIGV_F_SKIP) != 0;
    v->cls = e.cls;
    v->constructed = e.constructed;
    v->tag = e.tag;
    v->len = e.len - 1;
    v->data = v->len == 0 ? nullptr : r->data + e.content + 1;
    return SIGV_OK;
}

// Reads a BIT STRING and hands its value to `store` unless the field is skipped.
template <typename Store>
SigvStatus DecodeBits(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field, Store store)
{
    const uint32_t start = r->pos;
    SigvAsnValue v{};
    bool skipped = false;
    SigvStatus st = ReadBitString(r, field, &skipped, &v);
    if (st != SIGV_OK) {
        return st;
    }
    if (!skipped && (dest == nullptr || !store(v, dest))) {
        return Fail(r, start, SIGV_ERR_BIT_STRING);
    }
    *consumed = r->pos - start;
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
        if (v.data == nullptr) {
            return false;
        }
        // The first octet carries digitalSignature..cRLSign; only decipherOnly
        // lives in the second. Keep the first octet low whatever the length.
        int32_t value = v.data[0];
        if (v.len > 1) {
            value |= static_cast<int32_t>(v.data[1]) << 8;
        }
        std::memcpy(d, &value, sizeof(value));
        return true;
    });
}

SigvStatus DecodeInteger(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    const uint32_t start = r->pos;
    uint32_t len = 0;
    uint8_t id = 0;
    SigvStatus st = InternalDecodeHeader(r, field, 0, static_cast<uint32_t>(t->tag), &len, &id);
    if (st != SIGV_OK) {
        return Fail(r, start, st);
    }
    const uint32_t content = r->pos;
    r->pos = content + len;
    if ((field->flags & SIGV_F_SKIP) != 0) {
        *consumed = r->pos - start;
        return SIGV_OK;
    }
    if (dest == nullptr || len > 4 || len == 0) {
        return Fail(r, start, len == 0 && t->tag == static_cast<int32_t>(kTagBoolean) ? SIGV_ERR_BOOLEAN
                                                                                       : SIGV_ERR_INTEGER);
    }
    const uint8_t *p = r->data + content;
    int32_t value = 0;
    if (t->tag == static_cast<int32_t>(kTagBoolean)) {
        if (len != 1) {
            return Fail(r, start, SIGV_ERR_BOOLEAN);
        }
        value = p[0] == 0xFF ? 1 : 0;
    } else {
        uint32_t u = (p[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0u;
        for (uint32_t i = 0; i < len; ++i) {
            u = (u << 8) | p[i];
        }
        value = static_cast<int32_t>(u);
    }
    std::memcpy(dest, &value, sizeof(value));
    *consumed = r->pos - start;
    return SIGV_OK;
}

SigvStatus DecodeList(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    if (t->fieldCount != 1 || t->fields == nullptr || t->fields[0].sub == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const SigvTemplateField &item = t->fields[0];
    const uint32_t start = r->pos;
    uint32_t len = 0;
    uint8_t id = 0;
    if (InternalDecodeHeader(r, field, 1, static_cast<uint32_t>(t->tag), &len, &id) != SIGV_OK) {
        return Fail(r, start, SIGV_ERR_LIST);
    }
    SigvReader in = Limit(r, len);
    const uint32_t end = in.pos + len;
    uint32_t count = 0;
    const uint32_t itemSize = item.sub->recordSize;
    while (in.pos < end) {
        if (count >= item.maxItems) {
            return Fail(r, start, SIGV_ERR_LIST);
        }
        void *idest = At(dest, item.offset + SIGV_LIST_ITEMS_OFFSET + count * itemSize);
        uint32_t used = 0;
        if (Decode(&in, idest, &used, &item) != SIGV_OK || used == 0) {
            return Fail(r, start, SIGV_ERR_LIST);
        }
        ++count;
    }
    if (dest != nullptr) {
        std::memcpy(At(dest, item.offset), &count, sizeof(count));
    }
    r->pos = end;
    *consumed = r->pos - start;
    return SIGV_OK;
}

// Items of an extended-key-usage list; only the first is looked at.
struct EkuItems {
    uint32_t count;
    uint32_t pad;
    SigvAsnValue items[10];
};
static_assert(offsetof(EkuItems, items) == SIGV_LIST_ITEMS_OFFSET, "list layout");

const SigvDerTemplate kAnyRaw = {nullptr, SIGV_DEC_RAW, SIGV_ANY_CLASS, SIGV_ANY_FORM, SIGV_ANY_TAG, 0,
                                 sizeof(SigvAsnValue)};
const SigvTemplateField kEkuItem[] = {{&kAnyRaw, 0, SIGV_TAG_NONE, 0, 0, 10}};
const SigvDerTemplate kEkuList = {kEkuItem, SIGV_DEC_LIST, SIGV_CLASS_UNIVERSAL, 1, 16, 1, sizeof(EkuItems)};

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
            case AOID_KP_CODESIGNING: flag = 8; break;
            case AOID_KP_TIMESTAMPING: flag = 64; break;
            case AOID_VN_KP_VOUCHERSIGNING: flag = 512; break;
            case AOID_VN_KP_RELEASESIGNING: flag = 1024; break;
            default: break;
        }
    }
    uint32_t cur = 0;
    std::memcpy(&cur, dest, sizeof(cur));
    cur |= flag;
    std::memcpy(dest, &cur, sizeof(cur));
    return SIGV_OK;
}

using OidItem = SigvExtensionItem;
const SigvDerTemplate kBooleanTmpl = {nullptr, SIGV_DEC_INTEGER, SIGV_CLASS_UNIVERSAL, 0, 1, 0, sizeof(int32_t)};
const SigvTemplateField kOidItemFields[] = {
    {&kAnyRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, oid), 0},
    {&kBooleanTmpl, 0, SIGV_TAG_NONE, SIGV_F_DEFAULT, offsetof(OidItem, critical), 0},
    {&kAnyRaw, 0, SIGV_TAG_NONE, 0, offsetof(OidItem, value), 0},
};
const SigvDerTemplate kOidItem = {kOidItemFields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 3, sizeof(OidItem)};

SigvStatus DecodeOidSet(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    const SigvDerTemplate *t = field->sub;
    const uint32_t start = r->pos;
    uint32_t len = 0;
    uint8_t id = 0;
    if (InternalDecodeHeader(r, field, 1, static_cast<uint32_t>(t->tag), &len, &id) != SIGV_OK) {
        return Fail(r, start, SIGV_ERR_LIST);
    }
    SigvReader in = Limit(r, len);
    const uint32_t end = in.pos + len;
    const SigvTemplateField itemField = {&kOidItem, 0, SIGV_TAG_NONE, 0, 0, 0};
    while (in.pos < end) {
        OidItem item{};
        uint32_t used = 0;
        SigvStatus st = DecodeSequence(&in, &item, &used, &itemField);
        if (st != SIGV_OK) {
            return Fail(r, start, st);
        }
        if (item.value.len == 0 || item.value.data == nullptr) {
            return Fail(r, start, SIGV_ERR_LIST);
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
            return Fail(r, start, SIGV_ERR_LIST);
        }
        SigvReader value{};
        (void)InternalReaderInit(&value, item.value.data, item.value.len);
        uint32_t valueUsed = 0;
        SigvTemplateField inner = *slot;
        inner.mode = SIGV_TAG_NONE;
        st = Decode(&value, At(dest, slot->offset), &valueUsed, &inner);
        if (st != SIGV_OK) {
            return Fail(r, start, st);
        }
    }
    if (in.pos != end) {
        return Fail(r, start, SIGV_ERR_LIST);
    }
    r->pos = end;
    *consumed = r->pos - start;
    return SIGV_OK;
}

SigvStatus Decode(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    *consumed = 0;
    if (field->sub == nullptr) {
        return SIGV_ERR_NO_DECODER;
    }
    switch (field->sub->kind) {
        case SIGV_DEC_RAW: return DecodeRaw(r, dest, consumed, field);
        case SIGV_DEC_SEQUENCE: return DecodeSequence(r, dest, consumed, field);
        case SIGV_DEC_BIT_STRING: return DecodeBitString(r, dest, consumed, field);
        case SIGV_DEC_BITS_TO_INT: return SigvBitsToInt(r, dest, consumed, field);
        case SIGV_DEC_KEY_USAGE: return DecodeKeyUsage(r, dest, consumed, field);
        case SIGV_DEC_INTEGER: return DecodeInteger(r, dest, consumed, field);
        case SIGV_DEC_LIST: return DecodeList(r, dest, consumed, field);
        case SIGV_DEC_EXT_KEY_USAGE: return DecodeExtKeyUsage(r, dest, consumed, field);
        case SIGV_DEC_OID_SET: return DecodeOidSet(r, dest, consumed, field);
        default: return SIGV_ERR_NO_DECODER;
    }
}

}  // namespace

extern "C" {

const SigvDerTemplate *SigvGetTemplateExtensionItem(void)
{
    return &kOidItem;
}

const SigvDerTemplate *SigvGetTemplateExtKeyUsage(void)
{
    return &kEkuList;
}

SigvStatus InternalReaderInit(SigvReader *r, const uint8_t *buf, uint32_t len)
{
    if (r == nullptr || buf == nullptr || len == 0 || len > 0x7FFFFFFFu) {
        return SIGV_ERR_PARAM;
    }
    r->data = buf;
    r->size = static_cast<int32_t>(len);
    r->pos = 0;
    return SIGV_OK;
}

SigvStatus InternalReaderReadByte(SigvReader *r, uint8_t *out)
{
    if (r == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (Remaining(r) == 0) {
        return SIGV_ERR_DER_END;
    }
    *out = r->data[r->pos++];
    return SIGV_OK;
}

SigvStatus InternalReaderSkip(SigvReader *r, int32_t count, int mode)
{
    if (r == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (mode != 1) {
        return static_cast<SigvStatus>(-1);
    }
    const int64_t next = static_cast<int64_t>(r->pos) + count;
    if (next < 0 || next > r->size) {
        return static_cast<SigvStatus>(-1);
    }
    r->pos = static_cast<uint32_t>(next);
    return SIGV_OK;
}

SigvStatus InternalDecodeTag(SigvReader *r, uint8_t *cls, uint8_t *constructed, uint32_t *tag)
{
    uint8_t b = 0;
    SigvStatus st = InternalReaderReadByte(r, &b);
    if (st != SIGV_OK) {
        return st;
    }
    if ((b & 0x1F) == 0x1F) {
        r->pos--;
        return SIGV_ERR_IDENTIFIER;
    }
    *cls = static_cast<uint8_t>(b >> 6);
    *constructed = static_cast<uint8_t>((b >> 5) & 1);
    *tag = b & 0x1Fu;
    return SIGV_OK;
}

SigvStatus InternalDecLen(SigvReader *r, uint32_t *len)
{
    uint8_t b = 0;
    SigvStatus st = InternalReaderReadByte(r, &b);
    if (st != SIGV_OK) {
        return st;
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
            st = InternalReaderReadByte(r, &b);
            if (st != SIGV_OK) {
                return SIGV_ERR_LENGTH;
            }
            value = (value << 8) | b;
        }
    }
    if (value > Remaining(r)) {
        SIGV_LOGE("InternalDecLen", SIGV_ERR_LENGTH, "overflow length.");
        return SIGV_ERR_LENGTH;
    }
    *len = value;
    return SIGV_OK;
}

SigvStatus InternalDecodeHeader(SigvReader *r, const SigvTemplateField *field, uint8_t constructed, uint32_t tag,
                                uint32_t *len, uint8_t *identifier)
{
    if (r == nullptr || field == nullptr || len == nullptr || identifier == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const uint32_t start = r->pos;
    uint8_t cls = 0;
    uint8_t cons = 0;
    uint32_t t = 0;
    SigvStatus st = InternalDecodeTag(r, &cls, &cons, &t);
    if (st != SIGV_OK) {
        return st;
    }
    const bool implicit = field->mode == SIGV_TAG_IMPLICIT;
    const uint8_t wantCls = implicit ? SIGV_CLASS_CONTEXT : SIGV_CLASS_UNIVERSAL;
    const uint32_t wantTag = implicit ? field->tag : tag;
    if (cls != wantCls || cons != constructed || t != wantTag) {
        r->pos = start;
        return SIGV_ERR_IDENTIFIER;
    }
    *identifier = static_cast<uint8_t>((cls << 6) | (cons << 5) | t);
    st = InternalDecLen(r, len);
    if (st != SIGV_OK) {
        r->pos = start;
    }
    return st;
}

SigvStatus SigvBitsToInt(SigvReader *r, void *dest, uint32_t *consumed, const SigvTemplateField *field)
{
    if (r == nullptr || consumed == nullptr || field == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const uint32_t start = r->pos;
    SigvAsnValue v{};
    bool skipped = false;
    SigvStatus st = ReadBitString(r, field, &skipped, &v);
    if (st != SIGV_OK) {
        return st;
    }
    if (!skipped) {
        if (v.data == nullptr || dest == nullptr) {
            SIGV_LOGE("SigvBitsToInt", SIGV_ERR_BIT_STRING, "Decode bits to intger failed.");
            return Fail(r, start, SIGV_ERR_BIT_STRING);
        }
        int32_t value = 0;
        if (v.len == 1) {
            value = v.data[0];
        } else if (v.len == 2) {
            value = v.data[0] * 256 + v.data[1];
        } else {
            SIGV_LOGE("SigvBitsToInt", SIGV_ERR_BIT_STRING, "unsupported length count");
            return Fail(r, start, SIGV_ERR_BIT_STRING);
        }
        std::memcpy(dest, &value, sizeof(value));
    }
    *consumed = r->pos - start;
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

}  // extern "C"
