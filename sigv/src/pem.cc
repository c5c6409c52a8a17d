// PEM armour, base64 and DER streams.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_cms.h"
#include "sigv_pem.h"

namespace {

constexpr uint32_t kMinInput = 38;
constexpr uint32_t kIgnoredTail = 32;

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

// Skips carriage returns and line feeds.
void SkipLineBreaks(SigvReader *r)
{
    uint8_t c = 0;
    while (sigv::PeekU8(*r, &c) && (c == '\r' || c == '\n')) {
        (void)sigv::Skip(r, 1);
    }
}

// The next significant base64 character as its 6-bit value, or SIGV_B64_PAD
// for "="; line breaks before it are skipped. At the end of the text the
// reader stays past those line breaks; on an invalid character it stays put.
SigvStatus NextB64(SigvReader *r, uint8_t *out)
{
    SigvReader in = *r;
    SkipLineBreaks(&in);
    uint8_t c = 0;
    if (!sigv::GetU8(&in, &c)) {
        *r = in;
        return SIGV_ERR_BASE64;
    }
    const int v = c >= 0x80 ? -1 : B64Value(c);
    if (v < 0) {
        return SIGV_ERR_BASE64;
    }
    *out = static_cast<uint8_t>(v);
    *r = in;
    return SIGV_OK;
}

// What a base64 text measures.
struct B64Size {
    uint32_t count;   // significant characters, "=" included
    uint32_t decoded; // octets it decodes to
};

// Measures a base64 text without its trailing blanks. Line breaks (CR LF, or
// a lone LF) are not significant characters; a blank, an octet of 0x80 or
// above, an "=" before the last two positions, or a count of significant
// characters that is not a multiple of 4 make the text invalid.
SigvStatus MeasureB64(SigvReader in, B64Size *size)
{
    uint32_t count = 0;
    uint32_t pads = 0;
    uint8_t c = 0;
    while (sigv::GetU8(&in, &c)) {
        uint8_t next = 0;
        if (c == '\n' || (c == '\r' && sigv::PeekU8(in, &next) && next == '\n')) {
            continue;
        }
        if (c >= 0x80 || c == ' ' || (c == '=' && sigv::Left(in) >= 2)) {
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
    size->count = count;
    size->decoded = (count * 6 + 7) / 8 - pads;
    return SIGV_OK;
}

// Decodes the text MeasureB64 measured into buffer, which has room for
// size.decoded octets, and stores the number of octets written. Groups of
// four characters give three octets each; an "=" in the third or the fourth
// place of a group gives one or two and ends the text.
SigvStatus DecodeB64(SigvReader in, const B64Size &size, uint8_t *buffer, uint32_t *written)
{
    if (size.count < 4) {
        return SIGV_ERR_BASE64;
    }
    uint32_t out = 0;
    for (;;) {
        SkipLineBreaks(&in);
        if (sigv::Left(in) == 0) {
            break;
        }
        uint8_t q[4] = {0};
        for (uint8_t &v : q) {
            SigvStatus st = NextB64(&in, &v);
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
        if (out + produce > size.decoded) {
            return SIGV_ERR_BASE64; // never write past the measured length
        }
        for (uint32_t i = 0; i < produce; ++i) {
            buffer[out++] = octets[i];
        }
        if (produce < 3) {
            break;
        }
    }
    *written = out;
    return SIGV_OK;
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

// One PEM block kind: its label, BEGIN and END lines, and how many
// characters after the BEGIN line belong to neither the line nor the body.
// A certificate's body starts one character after its BEGIN line, whatever
// that character is; a CRL's right after it (base64 skips the line break).
struct BlockKind {
    const char *label; // text after "-----BEGIN "
    const char *begin; // full BEGIN line
    const char *end;   // full END line
    uint32_t gap;      // characters between the BEGIN line and the body
    const char *logName;
};

const BlockKind kCertBlock = {"CERTIFICATE", "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", 1,
                              "InternalPemDecodeCert"};
const BlockKind kCrlBlock = {"X509 CRL", "-----BEGIN X509 CRL-----", "-----END X509 CRL-----", 0,
                             "InternalPemDecodeCrl"};

// Decodes one block; a failure costs only this block. `text` stands at the
// block's BEGIN, `blockEnd` right after it.
void DecodeBlock(SigvList *bufList, const SigvReader &text, const SigvReader &blockEnd, const BlockKind &kind,
                 SigvList *certList, SigvList *crlList)
{
    SigvReader body = text;
    if (!sigv::SkipText(&body, kind.begin)) {
        return;
    }
    // The END line, looked for from the block's start, must begin after the
    // BEGIN line and inside the block.
    SigvReader endLine = text;
    SigvReader base64{};
    if (!sigv::Skip(&body, kind.gap) || !sigv::Find(&endLine, kind.end) || endLine.pos > blockEnd.pos ||
        !sigv::SplitTo(&body, endLine, &base64)) {
        SIGV_LOGE(kind.logName, SIGV_ERR_PEM, "Invalid PEM block.");
        return;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    SigvStatus st =
        InternalBase64Decode(reinterpret_cast<const char *>(sigv::Here(base64)), sigv::Left(base64), &der, &derLen);
    if (st != SIGV_OK) {
        SIGV_LOGE(kind.logName, st, "Decode base64 failed.");
        return;
    }
    const bool isCert = &kind == &kCertBlock;
    SigvList *target = isCert ? certList : crlList;
    if (target == nullptr) {
        SigvFree(der); // nothing would refer to it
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

// True when the block at `text` is labelled `kind.label`.
bool Labelled(const SigvReader &text, const BlockKind &kind)
{
    SigvReader label = text;
    return sigv::SkipText(&label, kPemBegin) && sigv::SkipText(&label, " ") && sigv::StartsWith(label, kind.label);
}

SigvStatus DecodePemBlocks(SigvList *bufList, SigvReader text, SigvList *certList, SigvList *crlList)
{
    while (sigv::Find(&text, kPemBegin)) {
        // A block runs from its BEGIN to the first "-----" after the first
        // "-----END" that follows.
        SigvReader blockEnd = text;
        if (!sigv::SkipPast(&blockEnd, kPemEnd) || !sigv::SkipPast(&blockEnd, kPemDashes)) {
            SIGV_LOGE("InternalDecodePemCertCrl", SIGV_ERR_PEM, "PEM end marker not found.");
            return SIGV_ERR_PEM;
        }
        if (Labelled(text, kCertBlock)) {
            DecodeBlock(bufList, text, blockEnd, kCertBlock, certList, crlList);
        } else if (Labelled(text, kCrlBlock)) {
            DecodeBlock(bufList, text, blockEnd, kCrlBlock, certList, crlList);
        }
        text = blockEnd;
    }
    return SIGV_OK;
}

} // namespace

extern "C" {

SigvStatus InternalB64NextChar(const char *text, const char *end, const char **pos, uint8_t *out)
{
    if (text == nullptr || end == nullptr || pos == nullptr || *pos == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = sigv::MakeReader(*pos, *pos < end ? static_cast<uint32_t>(end - *pos) : 0);
    const SigvStatus st = NextB64(&in, out);
    *pos = reinterpret_cast<const char *>(sigv::Here(in));
    return st;
}

SigvStatus InternalB64GetDecLen(const char *text, uint32_t length, uint8_t *buffer, uint32_t *size)
{
    if (text == nullptr || length == 0 || size == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvReader in = sigv::MakeReader(text, length);
    sigv::TrimEnd(&in, kPemSpace);
    B64Size measured{};
    const SigvStatus st = MeasureB64(in, &measured);
    if (st != SIGV_OK) {
        return st;
    }
    if (buffer == nullptr || *size < measured.decoded) {
        *size = measured.decoded;
        return SIGV_OK;
    }
    return DecodeB64(in, measured, buffer, size);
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
    SigvReader in = sigv::MakeReader(copy, size);
    while (sigv::Left(in) > 0 && st == SIGV_OK) {
        uint32_t used = 0;
        SigvCert *cert = nullptr;
        if (SigvDecodeCert(sigv::Here(in), sigv::Left(in), &cert, &used) == SIGV_OK) {
            if (certList == nullptr) {
                SigvFreeCert(cert);
            } else if ((st = SigvListPush(certList, cert)) != SIGV_OK) {
                SIGV_LOGE("SigvDecodeStreamCertCrl", st, "Add certificate to list failed.");
                SigvFreeCert(cert);
            }
            (void)sigv::Skip(&in, used);
            continue;
        }
        SigvCrl *crl = nullptr;
        SigvStatus crlSt = SigvDecodeCrlDer(sigv::Here(in), sigv::Left(in), &crl, &used);
        if (crlSt == SIGV_OK) {
            if (crlList == nullptr) {
                SigvFreeCrl(crl);
            } else if ((st = SigvListPush(crlList, crl)) != SIGV_OK) {
                SIGV_LOGE("SigvDecodeStreamCertCrl", st, "Add CRL to list failed.");
                SigvFreeCrl(crl);
            }
            (void)sigv::Skip(&in, used);
            continue;
        }
        if (sigv::Left(in) > kIgnoredTail) {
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
    // PEM text may start with blank lines; a DER certificate or CRL never
    // starts with one of these octets.
    SigvReader start = sigv::MakeReader(data, length);
    sigv::SkipChars(&start, kPemSpace);
    if (!sigv::StartsWith(start, kPemBegin)) {
        return SigvDecodeStreamCertCrl(bufList, data, length, certList, crlList);
    }
    return DecodePemBlocks(bufList, sigv::MakeTextReader(data, length), certList, crlList);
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
    const SigvReader all = sigv::MakeReader(text, static_cast<uint32_t>(std::strlen(text)));
    const Label *label = nullptr;
    SigvReader body{};
    for (const Label &l : kLabels) {
        SigvReader afterBegin = all;
        if (sigv::SkipText(&afterBegin, l.begin)) {
            label = &l;
            body = afterBegin;
        }
    }
    if (label == nullptr) {
        SIGV_LOGE("SigvPemDecodeCms", SIGV_ERR_PEM, "Not a CMS PEM block.");
        return SIGV_ERR_PEM;
    }
    SigvReader endLine = body;
    SigvReader base64{};
    if (!sigv::Find(&endLine, label->end) || !sigv::SplitTo(&body, endLine, &base64)) {
        SIGV_LOGE("SigvPemDecodeCms", label->missingEnd, "PEM end marker not found.");
        return label->missingEnd;
    }
    if (sigv::Left(base64) > length) {
        SIGV_LOGE0("SigvPemDecodeCms", SIGV_ERR_PEM);
        return SIGV_ERR_PEM;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    SigvStatus st =
        InternalBase64Decode(reinterpret_cast<const char *>(sigv::Here(base64)), sigv::Left(base64), &der, &derLen);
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
    } else if (!sigv::StartsWith(sigv::MakeReader(data, length), kPemBegin)) {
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

} // extern "C"
