// Decoding of certificates, CRLs and CMS signatures made by the openssl
// command line, compared field by field with what openssl reports.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sigv_cms.h"
#include "sigv_oid.h"
#include "sigv_pem.h"
#include "test_util.h"

namespace {

using sigvtest::DecodeFixtureDir;
using sigvtest::Hex;
using sigvtest::ReadBytes;
using sigvtest::ReadExpect;

// An empty result counts as missing, so a fixture of zero octets is treated like one that was
// never made.
bool Exists(const std::string &name)
{
    return !ReadBytes(DecodeFixtureDir() + name).empty();
}

// Hex of a serial as openssl prints it: without the DER sign octet.
std::string SerialHex(const SigvAsnValue &v)
{
    const std::string h = Hex(v);
    // One leading 00 goes, and only when more digits follow: "00F1" becomes "F1", while "00"
    // alone, the serial zero, stays as it is.
    return h.size() > 2 && h.compare(0, 2, "00") == 0 ? h.substr(2) : h;
}

// A name that can not be rendered becomes "<error>", so the caller's comparison fails with
// something to read.
std::string Readable(const SigvName &name)
{
    char *text = nullptr;
    uint32_t len = 0;
    if (SigvGetReadableName(&name, &text, &len) != SIGV_OK) return "<error>";
    // The copy goes by the returned length, so it needs no terminating zero, and it is made before
    // the text is released.
    std::string s(text, len);
    SigvFree(text);
    return s;
}

// -1 marks a time that does not convert, so a failed conversion shows up as a wrong number in the
// caller's comparison.
int64_t Seconds(const SigvAsnValue &t)
{
    int64_t s = 0;
    return SigvTimeToSeconds(&t, &s) == SIGV_OK ? s : -1;
}

// Records and the buffers they point into, released together.
struct Decoded {
    SigvList bufs{};
    SigvList certs{};
    SigvList crls{};
    SigvStatus status = 0;
    // Kept as a member so that the octets live as long as the records: the destructor's body runs
    // before the members are destroyed.
    std::vector<uint8_t> input;
    explicit Decoded(const std::string &file)
    {
        input = ReadBytes(DecodeFixtureDir() + file);
        // The decoder logs to stdout, which is captured and dropped here. GoogleTest allows one
        // stdout capture at a time, so a Decoded must not be created while a test has a capture of
        // its own open.
        testing::internal::CaptureStdout();
        status = InternalDecodePemCertCrl(&bufs, input.data(), static_cast<uint32_t>(input.size()), &certs, &crls);
        testing::internal::GetCapturedStdout();
    }
    ~Decoded()
    {
        // The records go first and the buffers last, because the records hold pointers into the
        // buffers.
        SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
        SigvListClear(&crls, [](void *p) { SigvFreeCrl(static_cast<SigvCrl *>(p)); });
        SigvListClear(&bufs, SigvFree);
    }
    // There is no range check here or in Crl: a test has to assert the count before it asks for a
    // record.
    const SigvCert *Cert(int i) const { return static_cast<const SigvCert *>(certs.items[i]); }
    const SigvCrl *Crl(int i) const { return static_cast<const SigvCrl *>(crls.items[i]); }
};

// One row per certificate. The name is the stem of its .pem, .der and .expect files and also
// becomes the name of the test.
struct CertCase {
    const char *name;
    uint32_t sigAlg;
    uint32_t keyFamily; // 53 RSA modulus, 400 EC point
    int ca;
    // First octet of the keyUsage BIT STRING, where the highest bit is digitalSignature (0x80).
    // The root's 0x06 is keyCertSign (0x04) with cRLSign (0x02).
    int keyUsageLow;
    uint32_t eku;
};

class CertDecode : public ::testing::TestWithParam<CertCase> {};

TEST_P(CertDecode, MatchesOpenssl)
{
    const CertCase &c = GetParam();
    // An openssl build may lack an algorithm, so a missing file skips the case instead of failing
    // it. GTEST_SKIP returns from the test at once.
    if (!Exists(std::string(c.name) + ".pem")) GTEST_SKIP() << "openssl could not make " << c.name;
    const auto want = ReadExpect(DecodeFixtureDir() + c.name + ".expect");
    for (const char *ext : {".pem", ".der"}) {
        Decoded d(std::string(c.name) + ext);
        // These two are assertions, not expectations, because Cert(0) below would otherwise read a
        // list that may have no entry.
        ASSERT_EQ(d.status, SIGV_OK) << c.name << ext;
        ASSERT_EQ(d.certs.count, 1) << c.name << ext;
        const SigvCert *cert = d.Cert(0);
        // Both sides are without the sign octet: the record keeps it, and SerialHex takes it off.
        EXPECT_EQ(SerialHex(cert->tbs.serial), want.at("serial"));
        EXPECT_EQ(Readable(cert->tbs.subject), want.at("subject"));
        EXPECT_EQ(Readable(cert->tbs.issuer), want.at("issuer"));
        EXPECT_EQ(Seconds(cert->tbs.validity.notBefore), std::stoll(want.at("notBefore")));
        EXPECT_EQ(Seconds(cert->tbs.validity.notAfter), std::stoll(want.at("notAfter")));
        EXPECT_EQ(SigvGetOidId(&cert->sigAlg.algorithm), c.sigAlg);
        EXPECT_EQ(cert->tbs.ext.ca, c.ca);
        // A keyUsage of two octets has more than this in the field. The mask leaves the first
        // octet, the one that the table gives.
        EXPECT_EQ(cert->tbs.ext.keyUsage & 0xFF, c.keyUsageLow);
        EXPECT_EQ(cert->tbs.ext.extKeyUsage, c.eku);
        // The length is that of the DER encoding in both passes, so for PEM it has to match the
        // size of the .der file and not that of the base64 text.
        EXPECT_EQ(cert->derLen, static_cast<uint32_t>(ReadBytes(DecodeFixtureDir() + c.name + ".der").size()));
        // A fixture without a modulus line skips this block, where at() would throw.
        if (c.keyFamily == AOID_RSA && want.count("modulus") != 0) {
            // Plain Hex, unlike for the serial: the modulus is expected from the decoder just as
            // the .expect file has it, with nothing stripped here.
            EXPECT_EQ(Hex(cert->tbs.spki.rsa.modulus), want.at("modulus"));
            // 65537 in its three octets.
            EXPECT_EQ(Hex(cert->tbs.spki.rsa.exponent), "010001");
        }
        if (c.keyFamily == AOID_ECDSA) {
            EXPECT_EQ(Hex(cert->tbs.spki.ecPoint), want.at("point"));
            // An EC key leaves the RSA part of the record empty, so a length of zero tells that
            // there is no modulus.
            EXPECT_EQ(cert->tbs.spki.rsa.modulus.len, 0u);
        }
    }
}

// The lambda at the end makes the test names from the case names. GoogleTest takes only letters,
// digits and underscores there and wants each name once, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(
    Openssl, CertDecode,
    ::testing::Values(CertCase{"root", AOID_SHA256WITHRSAENCRYPTION, AOID_RSA, 1, 0x06, 0},
                      CertCase{"pss", AOID_RSASSAPSS, AOID_RSASSAPSS, 0, 0, 0},
                      CertCase{"ec256", AOID_SHA256WITHECDSA, AOID_ECDSA, 0, 0, SIGV_EKU_CODE_SIGNING},
                      CertCase{"ec384", AOID_SHA256WITHECDSA, AOID_ECDSA, 0, 0, SIGV_EKU_CODE_SIGNING},
                      CertCase{"ec521", AOID_SHA256WITHECDSA, AOID_ECDSA, 0, 0, SIGV_EKU_CODE_SIGNING},
                      CertCase{"sm2", AOID_SM2WITHSM3, AOID_ECDSA, 0, 0, 0},
                      CertCase{"signer", AOID_SHA256WITHRSAENCRYPTION, AOID_RSA, 0, 0x80, SIGV_EKU_CODE_SIGNING},
                      // keyAgreement + decipherOnly: two octets; digitalSignature must not appear.
                      CertCase{"agree", AOID_SHA256WITHRSAENCRYPTION, AOID_RSA, 0, 0x08, 0}),
    [](const ::testing::TestParamInfo<CertCase> &i) { return std::string(i.param.name); });

// Both hashes and the salt length have to come from the encoded parameters: the defaults of the
// standard are SHA-1 and 20, so a decoder that ignored the parameters would not give SHA-256 and
// 32.
TEST(PssDecode, ParametersOfTheSignature)
{
    Decoded d("pss.der");
    ASSERT_EQ(d.certs.count, 1);
    const SigvPssParams &p = d.Cert(0)->sigAlg.pss;
    EXPECT_EQ(SigvGetOidId(&p.hashAlgorithm.algorithm), static_cast<uint32_t>(AOID_SHA256));
    EXPECT_EQ(SigvGetOidId(&p.maskGenHash.algorithm), static_cast<uint32_t>(AOID_SHA256));
    EXPECT_EQ(p.saltLength, 32);
}

// Maps openssl's wording to the reason code of the record. An entry without a reason ("none") and
// one with "Unspecified" both give 0, as the record does not tell them apart. Other text makes
// at() throw, which fails the test.
int ReasonCode(const std::string &text)
{
    static const std::map<std::string, int> kCodes = {
        {"none", 0},
        {"Unspecified", 0},
        {"Key Compromise", 1},
        {"CA Compromise", 2},
        {"Affiliation Changed", 3},
        {"Superseded", 4},
        {"Cessation Of Operation", 5},
    };
    return kCodes.at(text);
}

// Twenty entries are the most that decode; the next test adds one more. Each entry is checked in
// the order in which openssl lists them.
TEST(CrlDecode, TwentyEntriesWithReasonsMatchOpenssl)
{
    const auto want = ReadExpect(DecodeFixtureDir() + "crl20.expect");
    for (const char *file : {"crl20.pem", "crl20.der"}) {
        Decoded d(file);
        ASSERT_EQ(d.status, SIGV_OK);
        ASSERT_EQ(d.crls.count, 1);
        const SigvCrl *crl = d.Crl(0);
        // The version field holds the encoded number, which is one less than the name: 1 means a
        // v2 CRL.
        EXPECT_EQ(crl->tbs.version, 1);
        EXPECT_EQ(Readable(crl->tbs.issuer), want.at("issuer"));
        EXPECT_EQ(Seconds(crl->tbs.thisUpdate), std::stoll(want.at("thisUpdate")));
        EXPECT_EQ(Seconds(crl->tbs.nextUpdate), std::stoll(want.at("nextUpdate")));
        EXPECT_EQ(crl->tbs.ext.crlNumber, std::stoi(want.at("crlNumber")));
        // The expected value spans several lines, one per entry, each with the serial, a space and
        // the reason.
        std::istringstream lines(want.at("revoked"));
        std::string line;
        uint32_t i = 0;
        while (std::getline(lines, line)) {
            // Stops before an entry beyond the decoded ones is indexed, should the CRL have
            // decoded with fewer than openssl lists.
            ASSERT_LT(i, crl->tbs.revoked.count);
            // The first space is the separator. Reasons such as "Key Compromise" have spaces of
            // their own, so a search from the end would cut them.
            const auto sp = line.find(' ');
            EXPECT_EQ(SerialHex(crl->tbs.revoked.items[i].serial), line.substr(0, sp));
            EXPECT_EQ(crl->tbs.revoked.items[i].reasonCode, ReasonCode(line.substr(sp + 1))) << line;
            EXPECT_EQ(Seconds(crl->tbs.revoked.items[i].revocationDate), 1735689600);
            ++i;
        }
        // The loop runs over openssl's lines only. The second count below catches entries that the
        // decoder has and openssl does not.
        EXPECT_EQ(i, 20u);
        EXPECT_EQ(crl->tbs.revoked.count, 20u);
    }
}

// One entry too many fails the whole CRL. A shortened list would be worse than none, as a revoked
// certificate could be missing from it unnoticed.
TEST(CrlDecode, TwentyOneEntriesDoNotDecode)
{
    const std::vector<uint8_t> der = ReadBytes(DecodeFixtureDir() + "crl21.der");
    SigvCrl *crl = nullptr;
    uint32_t used = 0;
    EXPECT_NE(SigvDecodeCrlDer(der.data(), static_cast<uint32_t>(der.size()), &crl, &used), SIGV_OK);
}

// The last octet of the signature algorithm's OID, outside the signed part
// (outer) or inside it; both name sha256WithRSAEncryption (…1.1.11).
template <typename T> size_t AlgorithmOidEnd(const T &record, const std::vector<uint8_t> &der, bool outer)
{
    if (outer) {
        // The record points into der itself, so the difference of the two pointers is an offset.
        // This holds only for the very buffer that the record was decoded from.
        return static_cast<size_t>(record.sigAlg.algorithm.data - der.data()) + record.sigAlg.algorithm.len - 1;
    }
    // SEQUENCE { OID, NULL }, short lengths: the OID's length at offset 3.
    const SigvAsnValue &inner = record.tbs.signature;
    // The inner value starts at the SEQUENCE's identifier, so the OID's content begins at offset
    // 4. With its 9 octets the last one is at 4 + 9 - 1 = 12.
    return static_cast<size_t>(inner.data - der.data()) + 4 + inner.data[3] - 1;
}

// Each case decodes the untouched file to find the octet, changes it, and decodes again. The
// change keeps every length, so the encoding stays well-formed and only the comparison of the two
// algorithms can refuse it.
TEST(AlgorithmIdentifiers, ACertificateAndACrlNameTheSameAlgorithmTwice)
{
    struct Case {
        const char *file;
        bool outer;
    } cases[] = {{"root.der", true}, {"root.der", false}, {"crl20.der", true}, {"crl20.der", false}};
    for (const Case &c : cases) {
        // Read afresh for each case, so that the change made for one does not carry over to the
        // next.
        std::vector<uint8_t> der = ReadBytes(DecodeFixtureDir() + c.file);
        const bool isCert = std::string(c.file) == "root.der";
        uint32_t used = 0;
        size_t at = 0;
        if (isCert) {
            SigvCert *cert = nullptr;
            ASSERT_EQ(SigvDecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), SIGV_OK);
            // The offset is taken before the record is freed, because it is computed from the
            // record's pointers.
            at = AlgorithmOidEnd(*cert, der, c.outer);
            SigvFreeCert(cert);
        } else {
            SigvCrl *crl = nullptr;
            ASSERT_EQ(SigvDecodeCrlDer(der.data(), static_cast<uint32_t>(der.size()), &crl, &used), SIGV_OK);
            at = AlgorithmOidEnd(*crl, der, c.outer);
            SigvFreeCrl(crl);
        }
        // Makes sure that the offset hit the end of the OID before anything is overwritten.
        ASSERT_EQ(der[at], 0x0B) << c.file << " " << c.outer;
        der[at] = 0x0C; // sha384WithRSAEncryption
        if (isCert) {
            SigvCert *cert = nullptr;
            EXPECT_EQ(SigvDecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used),
                      SIGV_ERR_ALGORITHM_MISMATCH)
                << c.outer;
        } else {
            SigvCrl *crl = nullptr;
            EXPECT_EQ(SigvDecodeCrlDer(der.data(), static_cast<uint32_t>(der.size()), &crl, &used),
                      SIGV_ERR_ALGORITHM_MISMATCH)
                << c.outer;
        }
    }
}

TEST(PemDecode, MixedBlocksStreamsAndDamage)
{
    {
        // The private key is passed over without an error, and the block after it is still read.
        Decoded d("mixed.pem"); // certificate, private key, CRL
        EXPECT_EQ(d.status, SIGV_OK);
        EXPECT_EQ(d.certs.count, 1);
        EXPECT_EQ(d.crls.count, 1);
    }
    {
        // One buffer serves all three records, since they come from a single stream.
        Decoded d("stream.der"); // two certificates and a CRL back to back
        EXPECT_EQ(d.status, SIGV_OK);
        EXPECT_EQ(d.certs.count, 2);
        EXPECT_EQ(d.crls.count, 1);
        EXPECT_EQ(d.bufs.count, 1);
    }
    {
        // A damaged block costs only itself: the call still succeeds and the CRL behind it is
        // decoded.
        Decoded d("damaged.pem"); // certificate with damaged base64, then a CRL
        EXPECT_EQ(d.status, SIGV_OK);
        EXPECT_EQ(d.certs.count, 0);
        EXPECT_EQ(d.crls.count, 1);
    }
}

TEST(PemDecode, BodyOnTheBeginLineLosesItsFirstCharacter)
{
    const std::vector<uint8_t> file = ReadBytes(DecodeFixtureDir() + "signer.pem");
    std::string pem(file.begin(), file.end());
    // Takes out the line break that ends the BEGIN line, so the base64 text follows the dashes
    // directly.
    pem.erase(pem.find('\n'), 1);
    std::vector<uint8_t> bytes(pem.begin(), pem.end());
    SigvList bufs{}, certs{};
    testing::internal::CaptureStdout();
    // The null pointer in place of the CRL list is how a caller asks for certificates only.
    EXPECT_EQ(InternalDecodePemCertCrl(&bufs, bytes.data(), static_cast<uint32_t>(bytes.size()), &certs, nullptr),
              SIGV_OK);
    testing::internal::GetCapturedStdout();
    // With one base64 character gone the rest is shifted by six bits and no longer decodes. The
    // call itself still reports success, so a caller has to look at the count.
    EXPECT_EQ(certs.count, 0);
}

// The certificates that the PEM decoder reads from text.
int CertsDecodedFrom(const std::string &text)
{
    SigvList bufs{}, certs{};
    // An expectation and not an assertion, because GoogleTest's ASSERT macros can not be used in a
    // function that returns a value.
    EXPECT_EQ(InternalDecodePemCertCrl(&bufs, reinterpret_cast<const uint8_t *>(text.data()),
                                       static_cast<uint32_t>(text.size()), &certs, nullptr),
              SIGV_OK);
    const int count = certs.count;
    SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
    SigvListClear(&bufs, SigvFree);
    return count;
}

TEST(PemDecode, BlankLinesBeforeTheFirstBlockKeepItPemAndAZeroOctetEndsTheText)
{
    const std::vector<uint8_t> file = ReadBytes(DecodeFixtureDir() + "signer.pem");
    const std::string block(file.begin(), file.end());
    // White space in front must not make the decoder take the text for DER.
    EXPECT_EQ(CertsDecodedFrom(" \t\r\n\n" + block), 1);
    // The second block lies behind the zero octet and is not read, hence 1 and not 2. The zero is
    // built by count, since a literal "\0" would append nothing.
    EXPECT_EQ(CertsDecodedFrom(block + std::string(1, '\0') + block), 1);
}

TEST(StreamDecode, TrailingOctets)
{
    const std::vector<uint8_t> der = ReadBytes(DecodeFixtureDir() + "signer.der");
    // Two lengths on either side of the limit: up to 32 octets after the last record are
    // tolerated, and from 33 on the whole call fails.
    for (size_t extra : {20, 32, 33, 40}) {
        std::vector<uint8_t> in = der;
        in.resize(der.size() + extra, 0);
        SigvList bufs{}, certs{};
        testing::internal::CaptureStdout();
        const SigvStatus st =
            SigvDecodeStreamCertCrl(&bufs, in.data(), static_cast<uint32_t>(in.size()), &certs, nullptr);
        testing::internal::GetCapturedStdout();
        if (extra <= 32) {
            EXPECT_EQ(st, SIGV_OK) << extra;
            EXPECT_EQ(certs.count, 1);
        } else {
            EXPECT_NE(st, SIGV_OK) << extra;
            EXPECT_EQ(certs.count, 0); // nothing of a failed call stays behind
            EXPECT_EQ(bufs.count, 0);
        }
        SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
        SigvListClear(&bufs, SigvFree);
    }
}

TEST(StreamDecode, BufferListFullSkipsTheBlock)
{
    const std::vector<uint8_t> pem = ReadBytes(DecodeFixtureDir() + "signer.pem");
    SigvList bufs{}, certs{};
    testing::internal::CaptureStdout();
    // All rounds add to the same two lists. The list of buffers takes 16, so the last round finds
    // it full.
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(InternalDecodePemCertCrl(&bufs, pem.data(), static_cast<uint32_t>(pem.size()), &certs, nullptr),
                  SIGV_OK);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bufs.count, 16);
    EXPECT_EQ(certs.count, 16);
    // The seventeenth call also returns SIGV_OK, so the log is the only place where the dropped
    // block shows.
    EXPECT_NE(log.find("(err:88000501)"), std::string::npos);
    SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
    SigvListClear(&bufs, SigvFree);
}

TEST(StreamDecode, EveryTruncationOfACertificateFails)
{
    const std::vector<uint8_t> der = ReadBytes(DecodeFixtureDir() + "root.der");
    // With an empty file the loop below would not run once, and the test would pass without
    // testing anything.
    ASSERT_FALSE(der.empty());
    for (size_t n = 1; n < der.size(); ++n) {
        std::vector<uint8_t> cut(der.begin(), der.begin() + n); // exact heap size for ASan
        SigvCert *cert = nullptr;
        uint32_t used = 0;
        testing::internal::CaptureStdout();
        const SigvStatus st = SigvDecodeCert(cut.data(), static_cast<uint32_t>(n), &cert, &used);
        // The capture is closed before the assertion, which may leave the test, because an open
        // one would disturb the next test that captures.
        testing::internal::GetCapturedStdout();
        ASSERT_NE(st, SIGV_OK) << n;
    }
}

struct CmsFile {
    const char *file;
};

class CmsDecode : public ::testing::TestWithParam<const char *> {};

// Runs for the same kind of signature in three wrappings and compares the first signer with one
// common .expect file.
TEST_P(CmsDecode, SignerFieldsMatchOpenssl)
{
    const auto want = ReadExpect(DecodeFixtureDir() + "cms.expect");
    const std::vector<uint8_t> data = ReadBytes(DecodeFixtureDir() + GetParam());
    SigvList bufs{};
    SigvSignedData *sd = nullptr;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvDecodeSignature(&bufs, data.data(), static_cast<uint32_t>(data.size()), &sd);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, SIGV_OK);
    const SigvSignerInfo &si = sd->content.signerInfos.items[0];
    EXPECT_EQ(SigvGetOidId(&sd->contentType), static_cast<uint32_t>(AOID_PKCS7_SIGNEDDATA));
    EXPECT_EQ(Hex(si.signedAttrs.messageDigest), want.at("digest"));
    EXPECT_EQ(SerialHex(si.sid.serial), want.at("signerSerial"));
    // The record keeps the serial as it is encoded, sign octet included; only SerialHex removes it
    // for the comparison above.
    EXPECT_EQ(Hex(si.sid.serial), "00" + want.at("signerSerial")); // 0xF1 keeps its sign octet
    EXPECT_EQ(SigvGetOidId(&si.digestAlgorithm.algorithm), static_cast<uint32_t>(AOID_SHA256));
    // The value is labelled as a SET (17), while its first octet in the input is still the [0]
    // tag, 0xA0. CMS computes the signature over the SET form, so whoever hashes these octets has
    // to put 0x31 in place of the first one.
    EXPECT_EQ(si.signedAttrsRaw.tag, 17u);
    EXPECT_EQ(si.signedAttrsRaw.data[0], 0xA0);
    EXPECT_EQ(sd->content.encap.eContent.len, 0u); // detached
    // The expected number of certificates is compared for this file only.
    if (std::string(GetParam()) == "cms.der") {
        EXPECT_EQ(sd->certs.count, std::stoi(want.at("certs")));
    }
    // The record before the buffers, as in Decoded.
    SigvFreeSignedData(sd);
    SigvListClear(&bufs, SigvFree);
}

// There is no name generator here, because the dots in the file names are not allowed in test
// names. GoogleTest numbers the cases instead.
INSTANTIATE_TEST_SUITE_P(Openssl, CmsDecode, ::testing::Values("cms.der", "cms.pem", "pkcs7.pem"));

} // namespace
