// Base64 and PEM armour on hand-made text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sigv_pem.h"

namespace {

// Checks the base64 decoder and the PEM reader with small literal texts, covering both accepted
// input and the status given for each kind of refusal. B64 runs the decoder twice, first to learn
// the size and then to fill a buffer of that size, and the table of cases goes through it. Pad
// lengthens PEM texts so that they reach the parser instead of failing on length. The PEM tests
// capture standard output around the library calls and check that refused or skipped input leaves
// the certificate and buffer lists empty.
std::vector<uint8_t> B64(const std::string &text, SigvStatus *st)
{
    uint32_t size = 0;
    *st = InternalB64GetDecLen(text.data(), static_cast<uint32_t>(text.size()), nullptr, &size);
    if (*st != SIGV_OK) return {};
    // Exactly the computed length, on the heap: a write past it is caught by ASan.
    std::vector<uint8_t> out(size);
    // Goes in as the buffer size and comes back as the number of bytes written; the resize below
    // never lets it enlarge the result.
    uint32_t got = size;
    *st = InternalB64GetDecLen(text.data(), static_cast<uint32_t>(text.size()), size ? out.data() : nullptr, &got);
    out.resize(got <= size ? got : size);
    return out;
}

TEST(SigvBase64, DecodeCases)
{
    // "QQ==" carries one byte and "QUI=" two. Line breaks between groups and blanks at the end are
    // accepted, but a space inside a group is refused, and so is a CR without its LF. The 0xC3
    // character lies outside ASCII and is negative where char is signed, so it checks the handling
    // of such values.
    struct Case {
        std::string text;
        SigvStatus want;
        std::string bytes;
    } cases[] = {
        {"QQ==", SIGV_OK, "A"},
        {"QUI=", SIGV_OK, "AB"},
        {"QUJD", SIGV_OK, "ABC"},
        {"QUJD\r\nREVG\n", SIGV_OK, "ABCDEF"},
        {"QUJDREVG \t\r\n", SIGV_OK, "ABCDEF"},
        {"QQ", SIGV_ERR_BASE64, ""},
        {"QQ==QUJD", SIGV_ERR_BASE64, ""}, // padding inside
        {"QU JD", SIGV_ERR_BASE64, ""},
        {"QUJ\xC3", SIGV_ERR_BASE64, ""},
        {"QU*D", SIGV_ERR_BASE64, ""},
        {"Q===", SIGV_ERR_BASE64, ""},
        {"QUJ\rD", SIGV_ERR_BASE64, ""}, // lone CR counts but decodes as nothing
        {"QUJD\rREVGRw==", SIGV_ERR_BASE64, ""},
    };
    for (const Case &c : cases) {
        SigvStatus st = 0;
        const std::vector<uint8_t> out = B64(c.text, &st);
        EXPECT_EQ(st, c.want) << c.text;
        if (c.want == SIGV_OK) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        }
    }
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(InternalBase64Decode("====", 4, &buf, &len), SIGV_ERR_BASE64);
    EXPECT_EQ(InternalB64GetDecLen(nullptr, 4, nullptr, &len), SIGV_ERR_PARAM);
}

// Newlines add length without adding content, so the status comes from the text itself.
std::string Pad(std::string s)
{
    return s + std::string(40, '\n');
}

TEST(SigvPem, BlockWithNegativeBodyIsSkipped)
{
    // The END line starts inside the 28 characters the BEGIN line is assumed
    // to take, so the body would have a negative length.
    const std::string text = Pad("-----BEGIN CERTIFICATE-----END CERTIFICATE-----\n");
    // The END marker shares its dashes with the BEGIN line and starts at offset 22, which makes
    // the body 22 - 28 = -6 characters. Such a block is passed over and the call still succeeds,
    // with nothing added.
    SigvList bufs{}, certs{}, crls{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(InternalDecodePemCertCrl(&bufs, reinterpret_cast<const uint8_t *>(text.data()),
                                       static_cast<uint32_t>(text.size()), &certs, &crls),
              SIGV_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(certs.count, 0);
    EXPECT_EQ(bufs.count, 0);
}

TEST(SigvPem, Refusals)
{
    SigvList bufs{}, certs{}, crls{};
    // Left unpadded on purpose: at 28 characters it is refused for its length.
    const std::string shortText = "-----BEGIN CERTIFICATE-----\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(InternalDecodePemCertCrl(&bufs, reinterpret_cast<const uint8_t *>(shortText.data()),
                                       static_cast<uint32_t>(shortText.size()), &certs, &crls),
              SIGV_ERR_PEM);
    const std::string noEnd = Pad("-----BEGIN CERTIFICATE-----\nQUJD\n");
    EXPECT_EQ(InternalDecodePemCertCrl(&bufs, reinterpret_cast<const uint8_t *>(noEnd.data()),
                                       static_cast<uint32_t>(noEnd.size()), &certs, &crls),
              SIGV_ERR_PEM);
    const std::string noBegin = Pad("just some text that is long enough to pass the length check");
    // Not PEM: read as a DER stream, which must decode.
    EXPECT_NE(InternalDecodePemCertCrl(&bufs, reinterpret_cast<const uint8_t *>(noBegin.data()),
                                       static_cast<uint32_t>(noBegin.size()), &certs, &crls),
              SIGV_OK);
    const std::string cms = Pad("-----BEGIN CMS-----\nQUJD\n");
    SigvSignedData *sd = nullptr;
    EXPECT_EQ(SigvPemDecodeCms(&bufs, cms.c_str(), static_cast<uint32_t>(cms.size()), &sd), SIGV_ERR_PEM);
    // Same body and same lack of an END line as the CMS text, yet this label gives -1 instead of
    // SIGV_ERR_PEM, so callers can't test for one code only.
    const std::string pkcs7 = Pad("-----BEGIN PKCS7-----\nQUJD\n");
    EXPECT_EQ(SigvPemDecodeCms(&bufs, pkcs7.c_str(), static_cast<uint32_t>(pkcs7.size()), &sd),
              static_cast<SigvStatus>(-1));
    const std::string thirtySeven(37, 'x');
    EXPECT_EQ(SigvDecodeSignature(&bufs, reinterpret_cast<const uint8_t *>(thirtySeven.data()), 37, &sd),
              SIGV_ERR_SIGNATURE_DECODE);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("(err:88200305)"), std::string::npos);
    // The same lists served every call above, so zero here shows that no refusal left an entry
    // behind.
    EXPECT_EQ(certs.count, 0);
    EXPECT_EQ(bufs.count, 0);
}

} // namespace
