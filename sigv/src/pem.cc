// PEM armour, base64 and DER streams.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_cms.h"
#include "sigv_pem.h"

namespace {

constexpr uint32_t kMinInput = 38;
constexpr uint32_t kIgnoredTail = 32;
const char kBegin[] = "-----BEGIN";
const char kEnd[] = "-----END";
const char kDashes[] = "-----";

int B64Value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return SIGV_B64_PAD;
    return -1;
}

bool StartsWith(const uint8_t *data, uint32_t len, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return len >= n && std::memcmp(data, prefix, n) == 0;
}

// Releases the records a failed call appended beyond `keep`.
void TrimList(SigvList *list, int32_t keep, void (*release)(void *))
{
    if (list == nullptr) {
        return;
    }
    while (list->count > keep) {
        release(list->items[--list->count]);
        list->items[list->count] = nullptr;
    }
}

// One PEM block kind: its BEGIN and END lines, where the body starts, and how
// the DER is decoded and where the record goes.
struct BlockKind {
    const char *label;     // text after "-----BEGIN "
    const char *begin;     // full BEGIN line
    const char *end;       // full END line
    uint32_t bodyOffset;   // body start, counted from the block start
    const char *logName;
};

const BlockKind kCertBlock = {"CERTIFICATE", "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", 28,
                              "InternalPemDecodeCert"};
const BlockKind kCrlBlock = {"X509 CRL", "-----BEGIN X509 CRL-----", "-----END X509 CRL-----", 24,
                             "InternalPemDecodeCrl"};

// Decodes one block; a failure costs only this block.
void DecodeBlock(SigvList *bufList, const char *start, const char *blockEnd, const BlockKind &kind,
                 SigvList *certList, SigvList *crlList)
{
    if (std::strncmp(start, kind.begin, std::strlen(kind.begin)) != 0) {
        return;
    }
    const char *body = start + kind.bodyOffset;
    const char *endMarker = std::strstr(start, kind.end);
    // The END line must follow the body inside this block.
    if (endMarker == nullptr || endMarker < body || endMarker > blockEnd) {
        SIGV_LOGE(kind.logName, SIGV_ERR_PEM, "Invalid PEM block.");
        return;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    SigvStatus st = InternalBase64Decode(body, static_cast<uint32_t>(endMarker - body), &der, &derLen);
    if (st != SIGV_OK) {
        SIGV_LOGE(kind.logName, st, "Decode base64 failed.");
        return;
    }
    const bool isCert = &kind == &kCertBlock;
    SigvList *target = isCert ? certList : crlList;
    if (target == nullptr) {
        SigvFree(der);  // nothing would refer to it
        return;
    }
    void *rec = nullptr;
    uint32_t used = 0;
    if (isCert) {
        SigvCert *c = nullptr;
        st = SigvDecodeCert(der, derLen, &c, &used);
        rec = c;
    } else {
        SigvCrl *c = nullptr;
        st = SigvDecodeCrlDer(der, derLen, &c, &used);
        rec = c;
    }
    if (st != SIGV_OK) {
        SIGV_LOGE(kind.logName, st, "Decode DER failed.");
        SigvFree(der);
        return;
    }
    st = SigvListPush(bufList, der);
    if (st != SIGV_OK) {
        SIGV_LOGE(kind.logName, st, "Add buffer to list failed.");
        (isCert ? sigv::ReleaseCert : sigv::ReleaseCrl)(rec);
        SigvFree(der);
        return;
    }
    st = SigvListPush(target, rec);
    if (st != SIGV_OK) {
        SIGV_LOGE(kind.logName, st, "Add record to list failed.");
        (isCert ? sigv::ReleaseCert : sigv::ReleaseCrl)(rec);
    }
}

SigvStatus DecodePemBlocks(SigvList *bufList, const char *text, SigvList *certList, SigvList *crlList)
{
    const char *pos = std::strstr(text, kBegin);
    while (pos != nullptr) {
        const char *end = std::strstr(pos, kEnd);
        const char *close = end == nullptr ? nullptr : std::strstr(end + 8, kDashes);
        if (close == nullptr) {
            SIGV_LOGE("InternalDecodePemCertCrl", SIGV_ERR_PEM, "PEM end marker not found.");
            return SIGV_ERR_PEM;
        }
        const char *blockEnd = close + std::strlen(kDashes);
        const char *label = pos + std::strlen(kBegin) + 1;
        if (*(label - 1) == ' ' && std::strncmp(label, kCertBlock.label, std::strlen(kCertBlock.label)) == 0) {
            DecodeBlock(bufList, pos, blockEnd, kCertBlock, certList, crlList);
        } else if (*(label - 1) == ' ' && std::strncmp(label, kCrlBlock.label, std::strlen(kCrlBlock.label)) == 0) {
            DecodeBlock(bufList, pos, blockEnd, kCrlBlock, certList, crlList);
        }
        pos = std::strstr(blockEnd, kBegin);
    }
    return SIGV_OK;
}

}  // namespace

extern "C" {

SigvStatus InternalB64NextChar(const char *text, const char *end, const char **pos, uint8_t *out)
{
    if (text == nullptr || end == nullptr || pos == nullptr || *pos == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const char *p = *pos;
    while (p < end && (*p == '\r' || *p == '\n')) {
        ++p;
    }
    if (p >= end) {
        *pos = p;
        return SIGV_ERR_BASE64;
    }
    const uint8_t c = static_cast<uint8_t>(*p);
    const int v = c >= 0x80 ? -1 : B64Value(c);
    if (v < 0) {
        return SIGV_ERR_BASE64;
    }
    *out = static_cast<uint8_t>(v);
    *pos = p + 1;
    return SIGV_OK;
}

SigvStatus InternalB64GetDecLen(const char *text, uint32_t length, uint8_t *buffer, uint32_t *size)
{
    if (text == nullptr || length == 0 || size == nullptr) {
        return SIGV_ERR_PARAM;
    }
    uint32_t n = length;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) {
        --n;
    }
    uint32_t count = 0;
    uint32_t pads = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n' || (c == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            continue;
        }
        if (c >= 0x80 || c == ' ' || (c == '=' && i + 2 < n)) {
            return SIGV_ERR_BASE64;
        }
        ++count;
        if (c == '=') {
            ++pads;
        }
    }
    if (count % 4 != 0) {
        SIGV_LOGE("InternalB64GetDecLen", SIGV_ERR_BASE64, "Invalid base64 length.");
        return SIGV_ERR_BASE64;
    }
    const uint32_t decLen = (count * 6 + 7) / 8 - pads;
    if (buffer == nullptr || *size < decLen) {
        *size = decLen;
        return SIGV_OK;
    }
    if (count < 4) {
        return SIGV_ERR_BASE64;
    }
    const char *pos = text;
    const char *end = text + n;
    uint32_t out = 0;
    for (;;) {
        while (pos < end && (*pos == '\r' || *pos == '\n')) {
            ++pos;
        }
        if (pos >= end) {
            break;
        }
        uint8_t q[4] = {0};
        for (uint8_t &v : q) {
            SigvStatus st = InternalB64NextChar(text, end, &pos, &v);
            if (st != SIGV_OK) {
                return st;
            }
        }
        if (q[0] == SIGV_B64_PAD || q[1] == SIGV_B64_PAD || (q[2] == SIGV_B64_PAD && q[3] != SIGV_B64_PAD)) {
            return SIGV_ERR_BASE64;
        }
        const uint8_t octets[3] = {static_cast<uint8_t>((q[0] << 2) | (q[1] >> 4)),
                                   static_cast<uint8_t>(((q[1] & 0x0F) << 4) | ((q[2] & 0x3F) >> 2)),
                                   static_cast<uint8_t>(((q[2] & 0x03) << 6) | (q[3] & 0x3F))};
        const uint32_t produce = q[2] == SIGV_B64_PAD ? 1 : (q[3] == SIGV_B64_PAD ? 2 : 3);
        if (out + produce > decLen) {
            return SIGV_ERR_BASE64;  // never write past the computed length
        }
        for (uint32_t i = 0; i < produce; ++i) {
            buffer[out++] = octets[i];
        }
        if (produce < 3) {
            break;
        }
    }
    *size = out;
    return SIGV_OK;
}

SigvStatus InternalBase64Decode(const char *text, uint32_t length, uint8_t **out, uint32_t *outLen)
{
    if (out == nullptr || outLen == nullptr) {
        return SIGV_ERR_PARAM;
    }
    uint32_t size = 0;
    SigvStatus st = InternalB64GetDecLen(text, length, nullptr, &size);
    if (st != SIGV_OK) {
        return st;
    }
    if (size == 0) {
        return SIGV_ERR_PEM;
    }
    void *buf = nullptr;
    st = SigvPalMalloc(&buf, size);
    if (st != SIGV_OK) {
        return st;
    }
    uint32_t got = size;
    st = InternalB64GetDecLen(text, length, static_cast<uint8_t *>(buf), &got);
    if (st != SIGV_OK || got == 0) {
        SigvFree(buf);
        return st != SIGV_OK ? st : SIGV_ERR_PEM;
    }
    *out = static_cast<uint8_t *>(buf);
    *outLen = got;
    return SIGV_OK;
}

SigvStatus InternalDupBuffer(uint8_t **out, const uint8_t *src, uint32_t length)
{
    if (out == nullptr || src == nullptr) {
        return SIGV_ERR_PARAM;
    }
    void *buf = nullptr;
    SigvStatus st = SigvPalMalloc(&buf, static_cast<size_t>(length) + 1);
    if (st != SIGV_OK) {
        return st;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    if (length > 0 && memcpy_s(b, static_cast<size_t>(length) + 1, src, length) != 0) {
        SigvFree(buf);
        return SIGV_ERR_NO_MEMORY;
    }
    b[length] = 0;
    *out = b;
    return SIGV_OK;
}

SigvStatus SigvDecodeStreamCertCrl(SigvList *bufList, const uint8_t *data, uint32_t size, SigvList *certList,
                                   SigvList *crlList)
{
    if (bufList == nullptr || data == nullptr || size == 0) {
        return SIGV_ERR_PARAM;
    }
    void *mem = nullptr;
    SigvStatus st = SigvPalMalloc(&mem, size);
    if (st != SIGV_OK) {
        return st;
    }
    uint8_t *copy = static_cast<uint8_t *>(mem);
    std::memcpy(copy, data, size);
    const int32_t certKeep = certList != nullptr ? certList->count : 0;
    const int32_t crlKeep = crlList != nullptr ? crlList->count : 0;
    uint32_t pos = 0;
    while (pos < size && st == SIGV_OK) {
        uint32_t used = 0;
        SigvCert *cert = nullptr;
        if (SigvDecodeCert(copy + pos, size - pos, &cert, &used) == SIGV_OK) {
            if (certList == nullptr) {
                SigvFreeCert(cert);
            } else if ((st = SigvListPush(certList, cert)) != SIGV_OK) {
                SIGV_LOGE("SigvDecodeStreamCertCrl", st, "Add certificate to list failed.");
                SigvFreeCert(cert);
            }
            pos += used;
            continue;
        }
        SigvCrl *crl = nullptr;
        SigvStatus crlSt = SigvDecodeCrlDer(copy + pos, size - pos, &crl, &used);
        if (crlSt == SIGV_OK) {
            if (crlList == nullptr) {
                SigvFreeCrl(crl);
            } else if ((st = SigvListPush(crlList, crl)) != SIGV_OK) {
                SIGV_LOGE("SigvDecodeStreamCertCrl", st, "Add CRL to list failed.");
                SigvFreeCrl(crl);
            }
            pos += used;
            continue;
        }
        if (size - pos > kIgnoredTail) {
            SIGV_LOGE("SigvDecodeStreamCertCrl", crlSt, "Decode DER stream failed.");
            st = crlSt;
        }
        break;
    }
    if (st == SIGV_OK) {
        st = SigvListPush(bufList, copy);
        if (st != SIGV_OK) {
            SIGV_LOGE("SigvDecodeStreamCertCrl", st, "Add buffer to list failed.");
        }
    }
    if (st != SIGV_OK) {
        // Records of this call point into the copy: they go with it.
        TrimList(certList, certKeep, sigv::ReleaseCert);
        TrimList(crlList, crlKeep, sigv::ReleaseCrl);
        SigvFree(copy);
    }
    return st;
}

SigvStatus InternalDecodePemCertCrl(SigvList *bufList, const uint8_t *data, uint32_t length, SigvList *certList,
                                    SigvList *crlList)
{
    if (bufList == nullptr || data == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (length < kMinInput) {
        SIGV_LOGE0("InternalDecodePemCertCrl", SIGV_ERR_PEM);
        return SIGV_ERR_PEM;
    }
    if (!StartsWith(data, length, kBegin)) {
        return SigvDecodeStreamCertCrl(bufList, data, length, certList, crlList);
    }
    uint8_t *text = nullptr;
    SigvStatus st = InternalDupBuffer(&text, data, length);
    if (st != SIGV_OK) {
        return st;
    }
    st = DecodePemBlocks(bufList, reinterpret_cast<const char *>(text), certList, crlList);
    SigvFree(text);
    return st;
}

SigvStatus SigvDecodeAndCheckCrl(SigvList *bufList, const uint8_t *data, uint32_t length, SigvList *certList,
                                 SigvList *crlList)
{
    if (crlList == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (InternalDecodePemCertCrl(bufList, data, length, certList, crlList) != SIGV_OK) {
        SIGV_LOGE("SigvDecodeAndCheckCrl", SIGV_ERR_CRL_DECODE, "Decode CRL failed or crlList is empty");
        return SIGV_ERR_CRL_DECODE;
    }
    if (crlList->count < 1 || crlList->count > SIGV_LIST_CAPACITY) {
        SIGV_LOGE("SigvDecodeAndCheckCrl", SIGV_ERR_CRL_NONE, "Decode CRL failed.");
        return SIGV_ERR_CRL_NONE;
    }
    return SIGV_OK;
}

SigvStatus SigvPemDecodeCms(SigvList *bufList, const char *text, uint32_t length, SigvSignedData **out)
{
    if (bufList == nullptr || text == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    struct Label {
        const char *begin;
        const char *end;
        SigvStatus missingEnd;
    };
    static const Label kLabels[] = {
        {"-----BEGIN CMS-----", "-----END CMS-----", SIGV_ERR_PEM},
        {"-----BEGIN PKCS7-----", "-----END PKCS7-----", static_cast<SigvStatus>(-1)},
    };
    const Label *label = nullptr;
    for (const Label &l : kLabels) {
        if (std::strncmp(text, l.begin, std::strlen(l.begin)) == 0) {
            label = &l;
        }
    }
    if (label == nullptr) {
        SIGV_LOGE("SigvPemDecodeCms", SIGV_ERR_PEM, "Not a CMS PEM block.");
        return SIGV_ERR_PEM;
    }
    const char *body = text + std::strlen(label->begin);
    const char *end = std::strstr(body, label->end);
    if (end == nullptr) {
        SIGV_LOGE("SigvPemDecodeCms", label->missingEnd, "PEM end marker not found.");
        return label->missingEnd;
    }
    const uint32_t bodyLen = static_cast<uint32_t>(end - body);
    if (bodyLen > length) {
        SIGV_LOGE0("SigvPemDecodeCms", SIGV_ERR_PEM);
        return SIGV_ERR_PEM;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    SigvStatus st = InternalBase64Decode(body, bodyLen, &der, &derLen);
    if (st != SIGV_OK) {
        SIGV_LOGE("SigvPemDecodeCms", st, "Decode base64 failed.");
        return st;
    }
    SigvSignedData *sd = nullptr;
    uint32_t used = 0;
    st = SigvPkcs7DecodeSigned(der, derLen, &sd, &used);
    if (st == SIGV_OK) {
        st = SigvListPush(bufList, der);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE("SigvPemDecodeCms", st, "Decode CMS failed.");
        SigvFreeSignedData(sd);
        SigvFree(der);
        return st;
    }
    *out = sd;
    return SIGV_OK;
}

SigvStatus SigvDecodeSignature(SigvList *bufList, const uint8_t *data, uint32_t length, SigvSignedData **out)
{
    if (bufList == nullptr || data == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvStatus st = SIGV_OK;
    SigvSignedData *sd = nullptr;
    if (length < kMinInput) {
        st = SIGV_ERR_PEM;
    } else if (!StartsWith(data, length, kBegin)) {
        uint32_t used = 0;
        st = SigvPkcs7DecodeSigned(data, length, &sd, &used);
    } else {
        uint8_t *text = nullptr;
        st = InternalDupBuffer(&text, data, length);
        if (st == SIGV_OK) {
            st = SigvPemDecodeCms(bufList, reinterpret_cast<const char *>(text), length, &sd);
            SigvFree(text);
        }
    }
    if (st != SIGV_OK) {
        SIGV_LOGE("SigvDecodeSignature", st, "Decode signature failed.");
        SigvFreeSignedData(sd);
        return SIGV_ERR_SIGNATURE_DECODE;
    }
    *out = sd;
    return SIGV_OK;
}

}  // extern "C"
