// The DER reader and the template engine on hand-made DER.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "sigv_der.h"
#include "sigv_pem.h"
#include "sigv_x509.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The members are, in order, the fields, the decoder, the class, whether the form is constructed,
// the tag number, the number of fields and the size of the record. These three are leaves, so they
// have no fields.
const SigvDerTemplate kInt = {nullptr, SIGV_DEC_INTEGER, SIGV_CLASS_UNIVERSAL, 0, 2, 0, sizeof(int32_t)};
// Same decoder as for kInt; the tag number 1 makes it apply the rules for a BOOLEAN.
const SigvDerTemplate kBool = {nullptr, SIGV_DEC_INTEGER, SIGV_CLASS_UNIVERSAL, 0, 1, 0, sizeof(int32_t)};
// Leaves the value undecoded: the record gets a pointer into the input and a length.
const SigvDerTemplate kRawInt = {nullptr, SIGV_DEC_RAW, SIGV_CLASS_UNIVERSAL, 0, 2, 0, sizeof(SigvAsnValue)};

struct Three {
    int32_t a;
    int32_t b;
    int32_t c;
};
// One mandatory field and two optional ones. The offset tells the engine where in Three the
// decoded number goes.
const SigvTemplateField kThreeFields[] = {
    {&kInt, 0, SIGV_TAG_NONE, 0, offsetof(Three, a), 0},
    {&kInt, 0, SIGV_TAG_NONE, SIGV_F_OPTIONAL, offsetof(Three, b), 0},
    {&kInt, 0, SIGV_TAG_NONE, SIGV_F_OPTIONAL, offsetof(Three, c), 0},
};
// The 3 has to match the number of entries in kThreeFields, and the last member the record that
// their offsets refer to.
const SigvDerTemplate kThree = {kThreeFields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 3, sizeof(Three)};
const SigvTemplateField kTwoMandatoryFields[] = {
    {&kInt, 0, SIGV_TAG_NONE, 0, offsetof(Three, a), 0},
    {&kInt, 0, SIGV_TAG_NONE, 0, offsetof(Three, b), 0},
};
// Writes into Three as well, but leaves c alone.
const SigvDerTemplate kTwoMandatory = {kTwoMandatoryFields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 2,
                                       sizeof(Three)};

// The record of a list has its count in front of the items. The 10 in kListFields is the limit
// that the engine keeps to, so it must not be larger than the array.
struct IntList {
    uint32_t count;
    uint32_t pad;
    SigvAsnValue items[10];
};
const SigvTemplateField kListFields[] = {{&kRawInt, 0, SIGV_TAG_NONE, 0, 0, 10}};
const SigvDerTemplate kList = {kListFields, SIGV_DEC_LIST, SIGV_CLASS_UNIVERSAL, 1, 17, 1, sizeof(IntList)};

// Decodes into a record that the engine allocates, copies it to the caller and frees it. On
// failure out stays as it was. Raw values in the copy still point into der, so a test that looks
// at them has to keep der in a variable, whereas a temporary is enough for plain numbers. outSize
// must not exceed the template's record size.
SigvStatus DecodeAs(const Bytes &der, const SigvDerTemplate *t, void *out, size_t outSize)
{
    void *rec = nullptr;
    uint32_t used = 0;
    SigvStatus st = SigvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), t, 0, &rec, &used);
    if (st == SIGV_OK) {
        std::memcpy(out, rec, outSize);
        SigvFree(rec);
    }
    return st;
}

// The octets start at the length, without an identifier. The expected len counts only where
// SIGV_OK is wanted.
struct LenCase {
    Bytes der;
    SigvStatus want;
    uint32_t len;
};

TEST(SigvDer, LengthForms)
{
    const LenCase cases[] = {
        {{0x05}, SIGV_OK, 5},                           // short form needs 5 more octets: see below
        {{0x80, 0x00}, SIGV_ERR_LENGTH, 0},             // indefinite
        {{0x85, 0, 0, 0, 0, 1, 0}, SIGV_ERR_LENGTH, 0}, // more than four length octets
        {{0x84, 0, 0, 0, 2, 0xAA, 0xBB}, SIGV_OK, 2},   // non-minimal, fits
        {{0x82, 0x01, 0x00, 0x00}, SIGV_ERR_LENGTH, 0}, // beyond the data
        {{0x83, 0x01}, SIGV_ERR_LENGTH, 0},             // length octets cut short
    };
    // The length is checked against what is left in the reader, so the cases that succeed need
    // their content octets too.
    for (const LenCase &c : cases) {
        Bytes d = c.der;
        // Gives the short form its five content octets, without which it would be refused as
        // reaching beyond the data.
        if (d.size() == 1) d.resize(6); // first case: 1 + 5 content octets
        SigvReader r{};
        ASSERT_EQ(InternalReaderInit(&r, d.data(), static_cast<uint32_t>(d.size())), SIGV_OK);
        uint32_t len = 0;
        EXPECT_EQ(InternalDecLen(&r, &len), c.want) << std::hex << int(d[0]);
        if (c.want == SIGV_OK) {
            EXPECT_EQ(len, c.len);
        }
    }
}

TEST(SigvDer, ReaderBounds)
{
    // The lower five bits are all ones, which announces a tag number in further octets.
    const uint8_t one = 0x1F;
    SigvReader r{};
    ASSERT_EQ(InternalReaderInit(&r, &one, 1), SIGV_OK);
    uint8_t cls = 0, cons = 0;
    uint32_t tag = 0;
    EXPECT_EQ(InternalDecodeTag(&r, &cls, &cons, &tag), SIGV_ERR_IDENTIFIER); // high-tag-number form
    // Only one octet is there, so a skip of two is refused. The skip of one after it still
    // succeeds and leaves nothing to read.
    EXPECT_EQ(InternalReaderSkip(&r, 2, 1), static_cast<SigvStatus>(-1));
    EXPECT_EQ(InternalReaderSkip(&r, 1, 1), SIGV_OK);
    uint8_t b = 0;
    EXPECT_EQ(InternalReaderReadByte(&r, &b), SIGV_ERR_DER_END);
    // An empty input is refused when the reader is set up, not at the first read.
    EXPECT_EQ(InternalReaderInit(&r, &one, 0), SIGV_ERR_PARAM);
}

TEST(SigvDer, IntegersRawAndDecoded)
{
    SigvAsnValue v{};
    const Bytes der = {0x02, 0x03, 0x00, 0xFF, 0x01}; // values point into it
    ASSERT_EQ(DecodeAs(der, &kRawInt, &v, sizeof(v)), SIGV_OK);
    // The raw form drops the 00 in front: 00 FF 01 gives the two octets FF 01. The serial fields
    // have a template that keeps it, see SerialNumbersAreMinimallyEncoded.
    ASSERT_EQ(v.len, 2u);
    EXPECT_EQ(v.data[0], 0xFF);
    EXPECT_EQ(v.data[1], 0x01);
    int32_t i = 0;
    ASSERT_EQ(DecodeAs({0x02, 0x03, 0x00, 0xFF, 0x01}, &kInt, &i, sizeof(i)), SIGV_OK);
    // The leading 00 keeps the number positive although the next octet has its high bit set.
    EXPECT_EQ(i, 0xFF01);
    ASSERT_EQ(DecodeAs({0x02, 0x01, 0x80}, &kInt, &i, sizeof(i)), SIGV_OK);
    // A single 0x80 is extended with its sign.
    EXPECT_EQ(i, -128);
    // Five octets do not fit the 32-bit field and are refused, not cut down.
    EXPECT_EQ(DecodeAs({0x02, 0x05, 1, 2, 3, 4, 5}, &kInt, &i, sizeof(i)), SIGV_ERR_INTEGER);
}

TEST(SigvDer, ZeroLengthIntegerIsAnError)
{
    SigvAsnValue v{};
    int32_t i = 0;
    // Followed by other octets, so a read of the missing content octet would
    // silently take the next element's identifier.
    EXPECT_EQ(DecodeAs({0x02, 0x00, 0x05, 0x00}, &kRawInt, &v, sizeof(v)), SIGV_ERR_INTEGER);
    // The decoded form has the same rule as the raw one.
    EXPECT_EQ(DecodeAs({0x02, 0x00, 0x05, 0x00}, &kInt, &i, sizeof(i)), SIGV_ERR_INTEGER);
    // Inside a sequence: a mandatory zero-length INTEGER fails the whole structure.
    Three t{};
    // Here the content ends right after the length, so there is no octet behind it to take by
    // mistake.
    EXPECT_NE(DecodeAs({0x30, 0x02, 0x02, 0x00}, &kThree, &t, sizeof(t)), SIGV_OK);
}

TEST(SigvDer, Booleans)
{
    // Starts at -1 so that the 0 expected below can only come from the decoder.
    int32_t v = -1;
    ASSERT_EQ(DecodeAs({0x01, 0x01, 0x01}, &kBool, &v, sizeof(v)), SIGV_OK);
    // DER knows a single octet for true, 0xFF. Any other value, here 0x01, is read as false and
    // not as an error.
    EXPECT_EQ(v, 0);
    ASSERT_EQ(DecodeAs({0x01, 0x01, 0xFF}, &kBool, &v, sizeof(v)), SIGV_OK);
    EXPECT_EQ(v, 1);
    // The content has to be exactly one octet, neither two nor none.
    EXPECT_EQ(DecodeAs({0x01, 0x02, 0xFF, 0xFF}, &kBool, &v, sizeof(v)), SIGV_ERR_BOOLEAN);
    EXPECT_EQ(DecodeAs({0x01, 0x00}, &kBool, &v, sizeof(v)), SIGV_ERR_BOOLEAN);
}

TEST(SigvDer, SequenceOptionalAndMandatoryFields)
{
    Three t{};
    ASSERT_EQ(DecodeAs({0x30, 0x03, 0x02, 0x01, 0x07}, &kThree, &t, sizeof(t)), SIGV_OK);
    EXPECT_EQ(t.a, 7);
    // The content ends after the first INTEGER. The optional b is then simply absent and reads as
    // 0, while the same octets fail below, where b is mandatory.
    EXPECT_EQ(t.b, 0);
    EXPECT_EQ(DecodeAs({0x30, 0x03, 0x02, 0x01, 0x07}, &kTwoMandatory, &t, sizeof(t)), SIGV_ERR_SEQUENCE);
    // Content longer than its fields, and a field running past the content.
    EXPECT_EQ(DecodeAs({0x30, 0x05, 0x02, 0x01, 0x07, 0x05, 0x00}, &kThree, &t, sizeof(t)), SIGV_ERR_SEQUENCE);
    EXPECT_NE(DecodeAs({0x30, 0x03, 0x02, 0x02, 0x07, 0x08}, &kThree, &t, sizeof(t)), SIGV_OK);
    // Wrong tag and indefinite length.
    EXPECT_EQ(DecodeAs({0x31, 0x03, 0x02, 0x01, 0x07}, &kThree, &t, sizeof(t)), SIGV_ERR_IDENTIFIER);
    EXPECT_EQ(DecodeAs({0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00}, &kThree, &t, sizeof(t)), SIGV_ERR_LENGTH);
}

TEST(SigvDer, ListLimit)
{
    // 0x21 is 33, the eleven INTEGERs of three octets each.
    Bytes der = {0x31, 0x21};
    for (int i = 0; i < 11; ++i)
        der.insert(der.end(), {0x02, 0x01, static_cast<uint8_t>(i + 1)});
    IntList l{};
    // One item more than the template allows fails the list; it is not cut to ten.
    EXPECT_EQ(DecodeAs(der, &kList, &l, sizeof(l)), SIGV_ERR_LIST);
    // Turns the same data into the largest list that fits: 0x1E is 30, ten items, and the last
    // three octets go.
    der[1] = 0x1E;
    der.resize(der.size() - 3);
    ASSERT_EQ(DecodeAs(der, &kList, &l, sizeof(l)), SIGV_OK);
    EXPECT_EQ(l.count, 10u);
    // The items are numbered from 1, so the tenth holds 10. This shows that the order is kept and
    // the last slot is used.
    EXPECT_EQ(l.items[9].data[0], 10);
}

// Extension helpers: SEQUENCE { OID, [BOOLEAN], OCTET STRING { value } }.
Bytes Ext(const Bytes &oid, const Bytes &value)
{
    // Two headers of two octets each, plus the OID and the value. The sum goes into a single
    // length octet, so it has to stay below 0x80: with an OID of three octets the value may have
    // up to 120. The optional BOOLEAN is left out.
    const size_t innerLen = 2 + oid.size() + 2 + value.size();
    Bytes e;
    e.reserve(2 + innerLen);
    e.push_back(0x30);
    e.push_back(static_cast<uint8_t>(innerLen));
    e.push_back(0x06);
    e.push_back(static_cast<uint8_t>(oid.size()));
    for (uint8_t b : oid)
        e.push_back(b);
    e.push_back(0x04);
    e.push_back(static_cast<uint8_t>(value.size()));
    for (uint8_t b : value)
        e.push_back(b);
    return e;
}

// These OIDs are content octets only, as Ext adds the identifier and the length.
const Bytes kOidKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kOidEku = {0x55, 0x1D, 0x25};
const Bytes kOidUnknown = {0x55, 0x1D, 0x11}; // subjectAltName: not in the table
// Unlike the constants above, the two purposes are complete elements of ten octets, ready to be
// put into a SEQUENCE.
const Bytes kKpTimeStamping = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
const Bytes kKpCodeSigning = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};

// Builds a minimal certificate-extension block and decodes it with the
// certificate template's extensions through a small wrapper template.
SigvCertExtensions DecodeExtensions(const std::vector<Bytes> &exts, SigvStatus *st)
{
    Bytes body;
    for (const Bytes &e : exts)
        body.insert(body.end(), e.begin(), e.end());
    // One length octet here too, so the extensions of a test together have to stay below 128
    // octets.
    Bytes der = {0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    // The extensions template is reachable through the certificate template:
    // tbsCertificate's last field.
    const SigvDerTemplate *cert = SigvGetTemplateCert();
    const SigvDerTemplate *tbs = cert->fields[1].sub;
    // Taking the last field by count keeps this right when fields are added in front of it, but
    // not when one is added behind.
    const SigvTemplateField &extField = tbs->fields[tbs->fieldCount - 1];
    void *rec = nullptr;
    uint32_t used = 0;
    // Stays all zero when decoding fails, so a test has to look at the status before it reads the
    // fields.
    SigvCertExtensions out{};
    *st = SigvAsnDecode(der.data(), static_cast<uint32_t>(der.size()), extField.sub, 0, &rec, &used);
    if (*st == SIGV_OK) {
        // der ends with this function, so the tests read only the decoded numbers of the copy and
        // nothing that could point into the input.
        std::memcpy(&out, rec, sizeof(out));
        SigvFree(rec);
    }
    return out;
}

TEST(SigvDer, KeyUsageUsesFirstOctetWhateverTheLength)
{
    // In each BIT STRING the octet after the length is the number of unused bits. The first octet
    // with key usage bits comes after that, and it is the expected one.
    struct Case {
        Bytes bits;
        int lowOctet;
    } cases[] = {
        {{0x03, 0x02, 0x07, 0x80}, 0x80},       // digitalSignature
        {{0x03, 0x02, 0x01, 0x06}, 0x06},       // keyCertSign, cRLSign
        {{0x03, 0x03, 0x07, 0x08, 0x80}, 0x08}, // keyAgreement + decipherOnly
        {{0x03, 0x03, 0x07, 0x86, 0x80}, 0x86}, // digitalSignature, keyCertSign, cRLSign + decipherOnly
    };
    for (const Case &c : cases) {
        SigvStatus st = 0;
        SigvCertExtensions e = DecodeExtensions({Ext(kOidKeyUsage, c.bits)}, &st);
        ASSERT_EQ(st, SIGV_OK);
        // The mask takes away what a second octet may have added, such as decipherOnly.
        EXPECT_EQ(e.keyUsage & 0xFF, c.lowOctet);
    }
}

TEST(SigvDer, ExtendedKeyUsageFirstPurposeOnlyAndUnknownExtensionsSkipped)
{
    // Two purposes of ten octets each.
    Bytes tsThenCs = {0x30, 20};
    tsThenCs.insert(tsThenCs.end(), kKpTimeStamping.begin(), kKpTimeStamping.end());
    tsThenCs.insert(tsThenCs.end(), kKpCodeSigning.begin(), kKpCodeSigning.end());
    SigvStatus st = 0;
    // The unknown extension stands in front, to show that skipping it does not disturb the one
    // after it.
    SigvCertExtensions e = DecodeExtensions({Ext(kOidUnknown, {0x30, 0x00}), Ext(kOidEku, tsThenCs)}, &st);
    ASSERT_EQ(st, SIGV_OK);
    // The field holds one purpose, and the first in the list wins: code signing is present but is
    // not reported.
    EXPECT_EQ(e.extKeyUsage, SIGV_EKU_TIME_STAMPING);
    // An extension with an empty value fails the set.
    DecodeExtensions({Ext(kOidEku, {})}, &st);
    EXPECT_EQ(st, SIGV_ERR_LIST);
}

TEST(SigvDer, ExtensionsAreStrictlyTyped)
{
    // SEQUENCE { OID, OCTET STRING }: another class or form of either
    // identifier, or a SET for the value, is malformed.
    Bytes eku = {0x30, 10};
    eku.insert(eku.end(), kKpCodeSigning.begin(), kKpCodeSigning.end());
    const Bytes good = Ext(kOidEku, eku);
    // Positions in good: 0 the SEQUENCE, 2 the OID's identifier, 4 to 6 the OID, 7 the OCTET
    // STRING, 9 the SEQUENCE of purposes, 11 the first purpose's identifier.
    struct Case {
        size_t at; // octet of `good` to replace, 0 for none
        uint8_t with;
        SigvStatus want;
    } cases[] = {
        {0, 0, SIGV_OK},
        {2, 0x86, SIGV_ERR_WRONG_TAG}, // extnID made context-specific
        {2, 0x26, SIGV_ERR_WRONG_TAG}, // extnID made constructed
        {7, 0x84, SIGV_ERR_WRONG_TAG}, // extnValue made context-specific
        {7, 0x31, SIGV_ERR_WRONG_TAG}, // extnValue a SET, as an attribute's values
        {11, 0x86, SIGV_ERR_LIST},     // the purpose's OID made context-specific
    };
    for (const Case &c : cases) {
        Bytes ext = good;
        if (c.at != 0) {
            ext[c.at] = c.with;
        }
        SigvStatus st = 0;
        const SigvCertExtensions e = DecodeExtensions({ext}, &st);
        // A wrong identifier in the extension's own frame gives SIGV_ERR_WRONG_TAG, while a fault
        // inside the value surfaces as SIGV_ERR_LIST.
        EXPECT_EQ(st, c.want) << c.at;
        if (st == SIGV_OK) {
            EXPECT_EQ(e.extKeyUsage, SIGV_EKU_CODE_SIGNING);
        }
    }
}

TEST(SigvDer, AnExtensionAppearsOnceAndFillsItsValue)
{
    Bytes eku = {0x30, 10};
    eku.insert(eku.end(), kKpCodeSigning.begin(), kKpCodeSigning.end());
    Bytes ekuTail = eku;
    // The additional NULL lies inside the OCTET STRING but behind the value, so the lengths around
    // it are all consistent. Only a check that the value fills its OCTET STRING can find it.
    ekuTail.insert(ekuTail.end(), {0x05, 0x00});
    const Bytes ku = {0x03, 0x02, 0x07, 0x80};
    const Bytes kuTail = {0x03, 0x02, 0x07, 0x80, 0x05, 0x00};
    const Bytes basicTail = {0x30, 0x03, 0x01, 0x01, 0xFF, 0x00};
    // The rows for an unread extension mark the difference: its value is not looked into, so
    // trailing octets pass, but a second one with the same OID is refused all the same.
    struct Case {
        const char *what;
        std::vector<Bytes> exts;
        SigvStatus want;
    } cases[] = {
        {"each once", {Ext(kOidKeyUsage, ku), Ext(kOidEku, eku), Ext(kOidUnknown, {0x30, 0x00})}, SIGV_OK},
        {"unread extension with octets after its value", {Ext(kOidUnknown, {0x30, 0x00, 0x05, 0x00})}, SIGV_OK},
        {"keyUsage twice", {Ext(kOidKeyUsage, {0x03, 0x02, 0x05, 0x20}), Ext(kOidKeyUsage, ku)}, SIGV_ERR_LIST},
        {"extKeyUsage twice", {Ext(kOidEku, eku), Ext(kOidKeyUsage, ku), Ext(kOidEku, eku)}, SIGV_ERR_LIST},
        {"unread extension twice", {Ext(kOidUnknown, {0x30, 0x00}), Ext(kOidUnknown, {0x30, 0x00})}, SIGV_ERR_LIST},
        {"keyUsage with octets after its value", {Ext(kOidKeyUsage, kuTail)}, SIGV_ERR_LIST},
        {"extKeyUsage with octets after its value", {Ext(kOidEku, ekuTail)}, SIGV_ERR_LIST},
        {"basicConstraints with octets after its value", {Ext({0x55, 0x1D, 0x13}, basicTail)}, SIGV_ERR_LIST},
    };
    // One capture around all cases, as the two messages are looked for only once, at the end.
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        SigvStatus st = 0;
        const SigvCertExtensions e = DecodeExtensions(c.exts, &st);
        EXPECT_EQ(st, c.want) << c.what;
        // Picks out the first row, the only one that decodes and has both keyUsage and
        // extKeyUsage.
        if (st == SIGV_OK && c.exts.size() > 1) {
            EXPECT_EQ(e.keyUsage & 0xFF, 0x80);
            EXPECT_EQ(e.extKeyUsage, SIGV_EKU_CODE_SIGNING);
        }
    }
    const std::string log = testing::internal::GetCapturedStdout();
    // Both refusals return the same status, so only the messages show that each of the two checks
    // has been at work.
    EXPECT_NE(log.find("Extension appears twice.(err:88300701)"), std::string::npos) << log;
    EXPECT_NE(log.find("Extension value has trailing octets.(err:88300701)"), std::string::npos) << log;
}

// One element: identifier, definite length (short or long form), content.
Bytes Tlv(uint8_t identifier, const Bytes &content)
{
    Bytes e = {identifier};
    const size_t n = content.size();
    // Contents of 128 octets and more get two length octets, up to 65535. For 148 octets that is
    // 82 00 94, longer than DER needs, which the reader accepts as LengthForms shows.
    if (n < 0x80) {
        e.push_back(static_cast<uint8_t>(n));
    } else {
        e.insert(e.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    e.insert(e.end(), content.begin(), content.end());
    return e;
}

Bytes Concat(const std::vector<Bytes> &parts)
{
    // An empty part adds nothing, which lets a caller pass {} for "no octets after it".
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Decodes SEQUENCE { INTEGER 1, extensions } with the extensions field of a
// certificate's or CRL's signed part as it is there (its last field: tagged
// and optional), so that what the field leaves to the SEQUENCE shows.
template <typename Ext>
SigvStatus DecodeExtensionsField(const SigvDerTemplate *tbs, const std::vector<Bytes> &exts, Ext *out)
{
    // Ext is the type parameter here and hides the function of that name, so this function can not
    // build extensions itself and gets them ready-made.
    struct Record {
        int32_t version;
        Ext ext;
    };
    // An INTEGER first, then a copy of the real field with its tag and its flags. The flags
    // matter: a failed optional field does not stop the SEQUENCE by itself but leaves octets
    // behind, and these make it fail.
    SigvTemplateField fields[] = {{&kInt, 0, SIGV_TAG_NONE, 0, 0, 0}, tbs->fields[tbs->fieldCount - 1]};
    // The offset in the copied field belongs to the record of the signed part and would point
    // outside this one.
    fields[1].offset = offsetof(Record, ext);
    const SigvDerTemplate seq = {fields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 2, sizeof(Record)};
    // Context-specific and constructed, with the field's own number: 3 would give 0xA3. The tag is
    // explicit, so it goes around the whole SEQUENCE of extensions below.
    const uint8_t tag = static_cast<uint8_t>(0xA0 | fields[1].tag);
    const Bytes der = Tlv(0x30, Concat({{0x02, 0x01, 0x01}, Tlv(tag, Tlv(0x30, Concat(exts)))}));
    // Zeroed, and unchanged by a failed decode, so the caller gets zeros in that case.
    Record r{};
    const SigvStatus st = DecodeAs(der, &seq, &r, sizeof(r));
    *out = r.ext;
    return st;
}

const Bytes kOidCrlNumber = {0x55, 0x1D, 0x14};
const Bytes kOidBasicConstraints = {0x55, 0x1D, 0x13};
// Tells extensions that were dropped from extensions that were never there, since the record looks
// the same in both cases.
const std::string kTakenAsAbsent = "Extension value does not decode: the extensions are taken as absent.";

TEST(SigvDer, ACrlNumberBeyond32BitsLeavesTheCrlWithoutExtensions)
{
    // The issuing distribution point (indirectCRL) and the number, in one
    // CRL's extensions: a number that the 32-bit field can not hold makes
    // them all absent, and the CRL decodes. What is malformed still fails it.
    const SigvDerTemplate *tbs = SigvGetTemplateCrl()->fields[1].sub;
    // The value is a SEQUENCE with indirectCRL, [4], set to true.
    const Bytes idp = Ext({0x55, 0x1D, 0x1C}, {0x30, 0x03, 0x84, 0x01, 0xFF});
    // Builds the extension from the INTEGER's content octets. What is given as after goes behind
    // the INTEGER but still inside the OCTET STRING.
    const auto number = [](const Bytes &octets, const Bytes &after) {
        return Ext(kOidCrlNumber, Concat({Tlv(0x02, octets), after}));
    };
    // The largest number that fits. The next one, 0x80000000, needs a 00 in front to stay positive
    // and so takes five octets.
    const Bytes four = {0x7F, 0xFF, 0xFF, 0xFF};
    const Bytes five = {0x00, 0x80, 0x00, 0x00, 0x00};
    const Bytes nine = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x05};
    Bytes twenty(20, 0x00);
    twenty[0] = 0x5A;
    twenty[19] = 0x2A;
    // A refusal fails the field, which leaves the SEQUENCE's content unread
    // (0x88300401), and logs why.
    const struct {
        const char *what;
        std::vector<Bytes> exts;
        const char *refusal; // null: decodes
        int32_t number;
        int32_t indirect;
    } cases[] = {
        {"4 octets", {idp, number(four, {})}, nullptr, 0x7FFFFFFF, 1},
        {"5 octets", {idp, number(five, {})}, nullptr, 0, 0},
        {"9 octets", {idp, number(nine, {})}, nullptr, 0, 0},
        {"20 octets", {idp, number(twenty, {})}, nullptr, 0, 0},
        {"20 octets, before the distribution point", {number(twenty, {}), idp}, nullptr, 0, 0},
        {"an OCTET STRING for a number", {idp, Ext(kOidCrlNumber, {0x04, 0x01, 0x05})}, nullptr, 0, 0},
        {"5 octets, and the distribution point twice", {idp, number(five, {}), idp}, "Extension appears twice.", 0, 0},
        {"5 octets with octets after them", {idp, number(five, {0x05, 0x00})}, "has trailing octets.", 0, 0},
        {"4 octets with octets after them", {idp, number(four, {0x05, 0x00})}, "has trailing octets.", 0, 0},
        {"a number cut short", {idp, Ext(kOidCrlNumber, {0x02, 0x05, 0x00, 0x80})}, "overflow length.", 0, 0},
    };
    for (const auto &c : cases) {
        SigvCrlExtensions ext{};
        // Captured per case, so that a message left by one row can not satisfy the check of
        // another.
        testing::internal::CaptureStdout();
        const SigvStatus st = DecodeExtensionsField(tbs, c.exts, &ext);
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.refusal != nullptr) {
            // The status is the same for every refusal, so the message below has to show that it
            // came for the right reason.
            EXPECT_EQ(st, SIGV_ERR_SEQUENCE) << c.what << "\n" << log;
            EXPECT_NE(log.find(c.refusal), std::string::npos) << c.what << "\n" << log;
            continue;
        }
        ASSERT_EQ(st, SIGV_OK) << c.what << "\n" << log;
        EXPECT_EQ(ext.crlNumber, c.number) << c.what;
        // The distribution point is gone together with the number, whichever of them comes first.
        // A CRL that keeps one and loses the other would look like something its issuer did not
        // say.
        EXPECT_EQ(ext.idp.indirectCrl, c.indirect) << c.what;
        // The message has to appear exactly when the extensions were dropped, which the table
        // shows by a number of 0.
        EXPECT_EQ(log.find(kTakenAsAbsent) != std::string::npos, c.number == 0) << c.what << "\n" << log;
    }
}

TEST(SigvDer, ACertificateExtensionThatDoesNotDecodeLeavesNoExtensions)
{
    const Bytes bc = Ext(kOidBasicConstraints, {0x30, 0x03, 0x01, 0x01, 0xFF});
    const Bytes ku = Ext(kOidKeyUsage, {0x03, 0x02, 0x01, 0x06});
    const Bytes eku = Ext(kOidEku, Tlv(0x30, kKpCodeSigning));
    Bytes elevenPurposes;
    for (int i = 0; i < 11; ++i)
        elevenPurposes.insert(elevenPurposes.end(), kKpCodeSigning.begin(), kKpCodeSigning.end());
    // A BOOLEAN with two content octets: the frame around it is sound, only the value does not
    // decode.
    const Bytes wideBoolean = Ext(kOidBasicConstraints, {0x30, 0x04, 0x01, 0x02, 0xFF, 0xFF});
    const struct {
        const char *what;
        std::vector<Bytes> exts;
        SigvStatus want;
        // Whether the three values survive. It is all or none: one extension that does not decode
        // takes the other two with it.
        bool kept;
    } cases[] = {
        {"each decodes", {bc, ku, eku}, SIGV_OK, true},
        {"cA a BOOLEAN of two octets", {wideBoolean, ku, eku}, SIGV_OK, false},
        {"keyUsage without bits", {bc, Ext(kOidKeyUsage, {0x03, 0x01, 0x00}), eku}, SIGV_OK, false},
        {"eleven purposes", {bc, ku, Ext(kOidEku, Tlv(0x30, elevenPurposes))}, SIGV_OK, false},
        // Refused: the field fails, and the SEQUENCE with it.
        {"cA of two octets, and keyUsage twice", {wideBoolean, ku, ku}, SIGV_ERR_SEQUENCE, false},
        {"cA of two octets with octets after",
         {Ext(kOidBasicConstraints, {0x30, 0x04, 0x01, 0x02, 0xFF, 0xFF, 0x05, 0x00}), ku},
         SIGV_ERR_SEQUENCE,
         false},
    };
    for (const auto &c : cases) {
        SigvCertExtensions ext{};
        testing::internal::CaptureStdout();
        const SigvStatus st = DecodeExtensionsField(SigvGetTemplateCert()->fields[1].sub, c.exts, &ext);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, c.want) << c.what << "\n" << log;
        if (st == SIGV_OK) {
            // When the extensions are dropped, ca reads 0, so the certificate does not count as a
            // CA on the strength of what is left.
            EXPECT_EQ(ext.ca, c.kept ? 1 : 0) << c.what;
            EXPECT_EQ(ext.keyUsage, c.kept ? 0x06 : 0) << c.what;
            EXPECT_EQ(ext.extKeyUsage, c.kept ? SIGV_EKU_CODE_SIGNING : 0u) << c.what;
        }
    }
}

TEST(SigvDer, ACrlEntryWithAReasonBeyond32BitsHasNoReason)
{
    // SEQUENCE { serial 5, revocationDate, extensions { reasonCode } }.
    const SigvDerTemplate *entry = SigvGetTemplateCrl()->fields[1].sub->fields[5].sub->fields[0].sub;
    const Bytes date = Tlv(0x17, Bytes{'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    // Both rows encode the value 1. The second spends five octets on it, so it is the width and
    // not the value that decides.
    const struct {
        Bytes reason;
        int32_t want;
    } cases[] = {{{0x0A, 0x01, 0x01}, 1}, {{0x0A, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01}, 0}};
    for (const auto &c : cases) {
        // The extensions of an entry are a plain SEQUENCE without a tag around it, unlike those of
        // the certificate and the CRL.
        const Bytes der = Tlv(0x30, Concat({{0x02, 0x01, 0x05}, date, Tlv(0x30, Ext({0x55, 0x1D, 0x15}, c.reason))}));
        SigvCrlEntry e{};
        testing::internal::CaptureStdout();
        const SigvStatus st = DecodeAs(der, entry, &e, sizeof(e));
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, SIGV_OK) << log;
        // The entry itself stays, so the certificate still counts as revoked; only the reason
        // falls back to 0.
        EXPECT_EQ(sigvtest::Hex(e.serial), "05");
        EXPECT_EQ(e.reasonCode, c.want);
    }
}

TEST(SigvDer, CorpusCrlWithATwentyOctetNumberDecodes)
{
    // An EC-signed CRL numbered 0x5A17C0DE 00..00 2A, revoking 8A7E51 for
    // keyCompromise: its entry stays, its number is not there.
    std::vector<uint8_t> der = sigvtest::ReadBytes(SIGV_FUZZ_CORPUS "/seed-crl-long-number.der");
    SigvCrl *crl = nullptr;
    uint32_t used = 0;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvDecodeCrlDer(der.data(), static_cast<uint32_t>(der.size()), &crl, &used);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, SIGV_OK) << log;
    // The code is searched for along with the text, since both together make up the log line.
    EXPECT_NE(log.find(kTakenAsAbsent + "(err:88300601)"), std::string::npos) << log;
    // All octets of the file were consumed, so the dropped extensions did not end the decoding
    // early.
    EXPECT_EQ(used, der.size());
    EXPECT_EQ(crl->tbs.ext.crlNumber, 0);
    ASSERT_EQ(crl->tbs.revoked.count, 1u);
    // The serial has its sign octet, as 8A has the high bit set.
    EXPECT_EQ(sigvtest::Hex(crl->tbs.revoked.items[0].serial), "008A7E51");
    EXPECT_EQ(crl->tbs.revoked.items[0].reasonCode, 1);
    SigvFreeCrl(crl);
}

TEST(SigvDer, SerialNumbersAreMinimallyEncoded)
{
    // The serial fields of a certificate, of a CRL entry and of a signer's
    // issuer-and-serial, each decoded inside a SEQUENCE of its own.
    const SigvDerTemplate *tbsCert = SigvGetTemplateCert()->fields[1].sub;
    // Same path as in the test of the reason code above.
    const SigvDerTemplate *entry = SigvGetTemplateCrl()->fields[1].sub->fields[5].sub->fields[0].sub;
    const SigvDerTemplate *signer = SigvGetTemplateSignedData()->fields[1].sub->fields[5].sub->fields[0].sub;
    const SigvDerTemplate *sid = signer->fields[1].sub;
    const struct {
        const char *what;
        SigvTemplateField field;
    } serials[] = {{"certificate", tbsCert->fields[1]}, {"CRL entry", entry->fields[0]}, {"signer", sid->fields[1]}};
    // A leading 00 or FF is right only where the next octet would otherwise change the sign. 00 8A
    // needs its 00, while 00 7F does not. FF 7F needs its FF, while FF 80 does not. A single octet
    // is minimal whatever its value.
    struct Case {
        Bytes content;
        bool decodes;
    } cases[] = {
        {{0x00}, true},        {{0x7F}, true},        {{0x00, 0x8A}, true},  {{0x00, 0x8A, 0x7E, 0x51}, true},
        {{0xFF}, true},        {{0xFF, 0x7F}, true},  {{0x80, 0x00}, true},  {{0x00, 0x00, 0x8A, 0x7E, 0x51}, false},
        {{0x00, 0x7F}, false}, {{0x00, 0x00}, false}, {{0xFF, 0x80}, false}, {{0xFF, 0xFF, 0x7F}, false},
    };
    testing::internal::CaptureStdout();
    for (const auto &s : serials) {
        // Checks that the indices above still lead to an INTEGER, so that a changed template is
        // noticed here.
        ASSERT_EQ(s.field.sub->tag, 2) << s.what;
        SigvTemplateField field = s.field;
        // The SEQUENCE made here has a record of just one value, so the field has to write to its
        // start.
        field.offset = 0;
        const SigvDerTemplate seq = {&field, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 1, sizeof(SigvAsnValue)};
        for (const Case &c : cases) {
            Bytes der = {0x30, static_cast<uint8_t>(c.content.size() + 2), 0x02,
                         static_cast<uint8_t>(c.content.size())};
            der.insert(der.end(), c.content.begin(), c.content.end());
            SigvAsnValue v{};
            const SigvStatus st = DecodeAs(der, &seq, &v, sizeof(v));
            // The status is that of the INTEGER itself, not a general failure of the SEQUENCE
            // around it.
            EXPECT_EQ(st, c.decodes ? SIGV_OK : SIGV_ERR_INTEGER)
                << s.what << " " << sigvtest::Hex(c.content.data(), static_cast<uint32_t>(c.content.size()));
            if (st == SIGV_OK) {
                EXPECT_EQ(v.len, c.content.size()) << s.what; // the sign octet stays
            }
        }
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Serial number not minimally encoded.(err:88300601)"), std::string::npos) << log;
}

TEST(SigvDer, NamesTakeAnOidAndAUniversalStringPerAttribute)
{
    // SEQUENCE { SET { SEQUENCE { OID commonName, <value "ab"> } } } through
    // the certificate's issuer field.
    const SigvDerTemplate *tbs = SigvGetTemplateCert()->fields[1].sub;
    // The issuer. Its template is used directly, so no certificate is needed around the name.
    const SigvDerTemplate *name = tbs->fields[3].sub;
    struct Case {
        uint8_t oidTag;
        uint8_t valueTag;
        bool decodes;
    } cases[] = {
        {0x06, 0x0C, true},  // UTF8String
        {0x06, 0x13, true},  // PrintableString
        {0x06, 0x4C, false}, // UTF8String's number in the application class
        {0x06, 0x8C, false}, // ... in the context class
        {0x06, 0x2C, false}, // a constructed UTF8String
        {0x86, 0x0C, false}, // the type's OID made context-specific
        {0x46, 0x0C, false}, // ... application class
    };
    for (const Case &c : cases) {
        // The lengths from the inside out: the OID takes 5 octets and the value 4, which makes 9
        // for the attribute, 11 for the SET and 13 for the name. Only the two identifiers differ
        // between the cases.
        const Bytes der = {0x30, 0x0d, 0x31, 0x0b,       0x30, 0x09, c.oidTag, 0x03,
                           0x55, 0x04, 0x03, c.valueTag, 0x02, 'a',  'b'};
        SigvName out{};
        // Compares success with success and leaves open which error a refusal gives.
        EXPECT_EQ(DecodeAs(der, name, &out, sizeof(out)) == SIGV_OK, c.decodes)
            << std::hex << int(c.oidTag) << " " << int(c.valueTag);
        if (c.decodes) {
            EXPECT_EQ(out.count, 1u);
            EXPECT_EQ(out.items[0].items[0].value.len, 2u);
        }
    }
}

TEST(SigvDer, CorpusSignaturesWithMalformedEncodingsDoNotDecode)
{
    // Each changes one octet of the corpus's timestamped signature outside
    // what any signature covers, which a lenient reader let verify.
    const auto decodes = [](std::vector<uint8_t> data) {
        SigvList buffers{};
        SigvSignedData *sd = nullptr;
        const SigvStatus st = SigvDecodeSignature(&buffers, data.data(), static_cast<uint32_t>(data.size()), &sd);
        SigvFreeSignedData(sd);
        SigvListClear(&buffers, SigvFree);
        return st == SIGV_OK;
    };
    const std::string corpus = SIGV_FUZZ_CORPUS "/";
    const std::vector<uint8_t> seed = sigvtest::ReadBytes(corpus + "seed-cms-timestamp.der");
    testing::internal::CaptureStdout();
    // The unchanged signature has to decode first. Otherwise the refusals below would prove
    // nothing.
    EXPECT_TRUE(decodes(seed));
    for (const char *name : {
             "regress-utf8string-class.der",        // the signer's issuer: a UTF8String's class
             "regress-name-oid-tag.der",            // the signer's issuer: an attribute type's class
             "regress-digest-oid-form.der",         // the signer's digest algorithm: its OID's form
             "regress-octet-string-context.der",    // the signature value's class
             "regress-cert-algorithm-mismatch.der", // a certificate's outer signature algorithm
         }) {
        const std::vector<uint8_t> mutant = sigvtest::ReadBytes(corpus + name);
        // A file that could not be read would be refused as well and pass for a success. The equal
        // size excludes that, and it fits a change of one octet.
        ASSERT_EQ(mutant.size(), seed.size()) << name;
        EXPECT_FALSE(decodes(mutant)) << name;
    }
    testing::internal::GetCapturedStdout();
}

TEST(SigvDer, DeepNestingAndTruncationAreRejected)
{
    // 2000 nested SEQUENCE headers: no template nests that deep.
    Bytes deep;
    // Every header takes six octets, 30 84 and four length octets, which the second loop fills in.
    for (int i = 0; i < 2000; ++i)
        deep.insert(deep.end(), {0x30, 0x84, 0, 0, 0, 0});
    for (int i = 0; i < 2000; ++i) {
        // Each length covers all that follows its header, so every level is consistent. The
        // outermost has 12000 - 6 = 11994, written 00 00 2E DA, and the innermost 0.
        const uint32_t rest = static_cast<uint32_t>(deep.size()) - (i + 1) * 6;
        deep[i * 6 + 2] = static_cast<uint8_t>(rest >> 24);
        deep[i * 6 + 3] = static_cast<uint8_t>(rest >> 16);
        deep[i * 6 + 4] = static_cast<uint8_t>(rest >> 8);
        deep[i * 6 + 5] = static_cast<uint8_t>(rest);
    }
    SigvCert *cert = nullptr;
    uint32_t used = 0;
    EXPECT_NE(SigvDecodeCert(deep.data(), static_cast<uint32_t>(deep.size()), &cert, &used), SIGV_OK);
    SigvCrl *crl = nullptr;
    EXPECT_NE(SigvDecodeCrlDer(deep.data(), static_cast<uint32_t>(deep.size()), &crl, &used), SIGV_OK);
    // A null pointer is refused as a parameter error before any octet is read, although the length
    // says 1.
    EXPECT_EQ(SigvDecodeCert(nullptr, 1, &cert, &used), SIGV_ERR_PARAM);
}

TEST(SigvDer, LookAheadWithoutDestination)
{
    // A look-ahead field reads an element without consuming it, so the next field starts at the
    // same place.
    const SigvTemplateField f = {&kRawInt, 0, SIGV_TAG_NONE, SIGV_F_LOOKAHEAD, 0, 0};
    const SigvTemplateField fields[] = {f, {&kRawInt, 0, SIGV_TAG_NONE, 0, 0, 0}};
    const SigvDerTemplate seq = {fields, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 2, sizeof(SigvAsnValue)};
    SigvAsnValue v{};
    // There is just one INTEGER for two mandatory fields. This decodes only because the first of
    // them leaves it in the input.
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x09};
    ASSERT_EQ(DecodeAs(der, &seq, &v, sizeof(v)), SIGV_OK);
    EXPECT_EQ(v.data[0], 9);
    // The same SEQUENCE, now as a field to be skipped. What decoded above is refused here, since a
    // skipped field does not allow a look-ahead inside it.
    const SigvTemplateField skipped[] = {{&seq, 0, SIGV_TAG_NONE, SIGV_F_SKIP, 0, 0}};
    const SigvDerTemplate outer = {skipped, SIGV_DEC_SEQUENCE, SIGV_CLASS_UNIVERSAL, 1, 16, 1, sizeof(SigvAsnValue)};
    EXPECT_EQ(DecodeAs({0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x09}, &outer, &v, sizeof(v)), SIGV_ERR_LOOKAHEAD);
}

} // namespace
