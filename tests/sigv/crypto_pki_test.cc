// Crypto adapter and store/path operations on openssl-made certificates
// (fixture sigv_decode_fixtures).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sigv/sigv_verify.h"
#include "sigv_cms.h"
#include "sigv_oid.h"
#include "test_util.h"

namespace {

using sigvtest::DecodeFixtureDir;
using sigvtest::ReadBytes;

// A DER certificate file and its decoded record (one reference held here).
struct Cert {
    std::vector<uint8_t> der;
    SigvCert *cert = nullptr;
    explicit Cert(const std::string &file, bool flipSignature = false)
    {
        der = ReadBytes(DecodeFixtureDir() + file);
        if (flipSignature && !der.empty()) der.back() ^= 0x01;
        uint32_t used = 0;
        if (!der.empty()) {
            EXPECT_EQ(SigvDecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), SIGV_OK) << file;
        }
    }
    ~Cert() { SigvFreeCert(cert); }
};

struct Ctx {
    SigvVerifyCtx *ctx = nullptr;
    Ctx()
    {
        SigvCtxParam p{sizeof(SigvCtxParam), {}};
        EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
        ctx->verifyTime = static_cast<int64_t>(time(nullptr));
    }
    ~Ctx() { SigvVerifyDestroyCtx(ctx); }
};

SigvStatus SelfVerify(const SigvCert *c, uint32_t *match)
{
    return SigvVerifyCertSignature(&c->tbsRaw, &c->sigValue, &c->tbs.spki, &c->sigAlg, match);
}

class SelfSignature : public ::testing::TestWithParam<const char *> {};

TEST_P(SelfSignature, VerifiesWithItsOwnKey)
{
    if (ReadBytes(DecodeFixtureDir() + GetParam()).empty()) GTEST_SKIP() << "openssl could not make " << GetParam();
    Cert good(GetParam());
    uint32_t match = 0;
    EXPECT_EQ(SelfVerify(good.cert, &match), SIGV_OK);
    EXPECT_EQ(match, 1u);
    // One flipped bit of the signature: no match, and still no error.
    Cert bad(GetParam(), true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SelfVerify(bad.cert, &match), SIGV_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(match, 0u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SelfSignature,
                         ::testing::Values("root.der", "pss.der", "ec256.der", "ec384.der", "ec521.der", "sm2.der",
                                           "pssrestricted.der"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n(i.param);
                             return n.substr(0, n.find('.'));
                         });

TEST(Crypto, Sm2WithAnotherUserIdDoesNotVerify)
{
    if (ReadBytes(DecodeFixtureDir() + "sm2otherid.der").empty()) GTEST_SKIP() << "no SM2 support in openssl";
    Cert c("sm2otherid.der");
    uint32_t match = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SelfVerify(c.cert, &match), SIGV_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(match, 0u);
}

TEST(Crypto, UnsupportedCurveAndOversizedModulus)
{
    Cert k1("k1.der");
    uint32_t match = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SelfVerify(k1.cert, &match), SIGV_ERR_CURVE);
    SigvKeySlot slot{};
    std::vector<uint8_t> big(513, 0x5A);
    const SigvAsnValue v = {513, 0, 0, 2, big.data()};
    EXPECT_EQ(InternalGetBigIntFromOcts(&slot, &v), SIGV_ERR_PARAM);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Unsupported key length 4104"), std::string::npos) << log;
    const SigvAsnValue ok = {512, 0, 0, 2, big.data()};
    EXPECT_EQ(InternalGetBigIntFromOcts(&slot, &ok), SIGV_OK);
    EXPECT_EQ(slot.len, 512u);
}

TEST(Crypto, PssParametersOfARestrictedKey)
{
    Cert c("pssrestricted.der");
    const SigvAlgorithmId &key = c.cert->tbs.spki.algorithm;
    ASSERT_EQ(key.pss.saltLength, 32);
    SigvAlgorithmId sig = c.cert->sigAlg;
    EXPECT_EQ(SigvCheckPssParams(&key, &sig), SIGV_OK);
    sig.pss.saltLength = 20;
    EXPECT_EQ(SigvCheckPssParams(&key, &sig), SIGV_ERR_PSS_PARAMS);
    sig.pss.saltLength = 64;
    EXPECT_EQ(SigvCheckPssParams(&key, &sig), SIGV_OK);
    sig.pss.maskGenHash.algorithm = *SigvGetOidById(AOID_SHA384);
    EXPECT_EQ(SigvCheckPssParams(&key, &sig), SIGV_ERR_PSS_PARAMS);
    // A key without PSS parameters accepts any.
    Cert rsa("root.der");
    EXPECT_EQ(SigvCheckPssParams(&rsa.cert->tbs.spki.algorithm, &sig), SIGV_OK);
}

TEST(Crypto, Digests)
{
    struct Case {
        uint32_t id;
        const char *hex;
    } cases[] = {
        {AOID_SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {AOID_SM3, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
    };
    for (const Case &c : cases) {
        uint8_t d[SIGV_MAX_DIGEST_LEN];
        uint32_t len = sizeof(d);
        ASSERT_EQ(InternalHashContent(reinterpret_cast<const uint8_t *>("abc"), 3, c.id, d, &len), SIGV_OK);
        EXPECT_EQ(sigvtest::Hex(d, len), c.hex);
    }
    uint8_t d[SIGV_MAX_DIGEST_LEN];
    uint32_t len = sizeof(d);
    ASSERT_EQ(InternalHashContent(reinterpret_cast<const uint8_t *>("abc"), 3, AOID_SHA512, d, &len), SIGV_OK);
    EXPECT_EQ(len, 64u);
    SigvDigestHandle *h = nullptr;
    ASSERT_EQ(SigvDigestCreate(&h), SIGV_OK);
    EXPECT_EQ(SigvDigestUpdate(h, d, 1), SIGV_ERR_CRYPTO_UPDATE); // not initialised
    EXPECT_EQ(SigvDigestInit(h, 0), SIGV_ERR_CRYPTO_INIT);
    SigvDigestFree(h);
}

TEST(Store, DuplicatesAndCapacity)
{
    Ctx ctx;
    Cert root("root.der");
    EXPECT_EQ(SigvPkiAddCert(ctx.ctx, root.cert), SIGV_OK);
    EXPECT_EQ(SigvPkiAddCert(ctx.ctx, root.cert), SIGV_ERR_CERT_DUPLICATE);
    EXPECT_EQ(ctx.ctx->store->certs.count, 1);
    std::vector<std::unique_ptr<Cert>> many;
    for (int i = 1; i <= 17; ++i)
        many.push_back(std::make_unique<Cert>("many/" + std::to_string(i) + ".der"));
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(SigvPkiAddCert(ctx.ctx, many[i]->cert), SIGV_OK);
    EXPECT_EQ(SigvPkiAddCert(ctx.ctx, many[15]->cert), SIGV_ERR_LIST_FULL);
    EXPECT_EQ(ctx.ctx->store->certs.count, 16);
    // The store holds its own references: releasing ours keeps the entries.
    EXPECT_EQ(root.cert->refCount, 2);
}

TEST(Store, ResetKeepsRootsAndReleasesTheRest)
{
    Ctx ctx;
    Cert root("root.der");
    Cert leaf("signer.der");
    Cert unverifiable("ed25519.der"); // issuer = subject, but no supported algorithm
    ASSERT_EQ(SigvPkiAddCert(ctx.ctx, root.cert), SIGV_OK);
    ASSERT_EQ(SigvPkiAddCert(ctx.ctx, leaf.cert), SIGV_OK);
    ASSERT_EQ(SigvPkiAddCert(ctx.ctx, unverifiable.cert), SIGV_OK);
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvResetCert(ctx.ctx, 0);
    testing::internal::GetCapturedStdout();
    // The failed check is reported, and nothing but the root stays behind.
    EXPECT_NE(st, SIGV_OK);
    ASSERT_EQ(ctx.ctx->store->certs.count, 1);
    EXPECT_EQ(ctx.ctx->store->certs.items[0], root.cert);
    EXPECT_EQ(leaf.cert->refCount, 1);
    EXPECT_EQ(SigvResetCert(ctx.ctx, 1), SIGV_OK);
    EXPECT_EQ(ctx.ctx->store->certs.count, 0);
}

TEST(Path, RootValidityPeriod)
{
    Ctx ctx;
    Cert root("root.der");
    ASSERT_EQ(SigvPkiAddCert(ctx.ctx, root.cert), SIGV_OK);
    int64_t notBefore = 0, notAfter = 0;
    ASSERT_EQ(SigvTimeToSeconds(&root.cert->tbs.validity.notBefore, &notBefore), SIGV_OK);
    ASSERT_EQ(SigvTimeToSeconds(&root.cert->tbs.validity.notAfter, &notAfter), SIGV_OK);
    struct Case {
        int64_t time;
        SigvStatus status;
        uint32_t valid;
    } cases[] = {{notBefore, SIGV_OK, 1},
                 {notAfter, SIGV_OK, 1},
                 {notBefore - 1, SIGV_ERR_CERT_NOT_YET_VALID, 0},
                 {notAfter + 1, SIGV_ERR_CERT_EXPIRED, 0}};
    for (const Case &c : cases) {
        ctx.ctx->verifyTime = c.time;
        uint32_t valid = 7;
        testing::internal::CaptureStdout();
        const SigvStatus st = SigvPkiVerifyCert(ctx.ctx, root.cert, 1, 0, &valid);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(valid, c.valid);
    }
}

TEST(Path, NoCrlAndTooDeep)
{
    Ctx ctx;
    std::vector<std::unique_ptr<Cert>> chain;
    for (int i = 0; i <= 12; ++i) {
        chain.push_back(std::make_unique<Cert>("chain/" + std::to_string(i) + ".der"));
        ASSERT_EQ(SigvPkiAddCert(ctx.ctx, chain.back()->cert), SIGV_OK);
    }
    uint32_t valid = 0;
    testing::internal::CaptureStdout();
    // Ten below the root: the root is found, but no CRL covers the certificate.
    const SigvStatus ten = SigvPkiVerifyCert(ctx.ctx, chain[10]->cert, 1, 0, &valid);
    // Twelve below the root: the path is too deep, so there is no root.
    const SigvStatus twelve = SigvPkiVerifyCert(ctx.ctx, chain[12]->cert, 1, 0, &valid);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ten, SIGV_ERR_NO_CRL);
    EXPECT_EQ(twelve, SIGV_ERR_ISSUER_NOT_FOUND);
    EXPECT_NE(log.find("find path too deep."), std::string::npos);
    EXPECT_EQ(InternalFindCertRoot(ctx.ctx, chain[10]->cert, 0), chain[0]->cert);
}

TEST(Cms, DigestListedComparesParameters)
{
    const SigvAsnValue *sha = SigvGetOidById(AOID_SHA256);
    SigvDigestAlgList list{};
    list.count = 1;
    list.items[0].algorithm = *sha; // parameters absent
    SigvShortAlgId absent{};
    absent.algorithm = *sha;
    SigvShortAlgId null = absent;
    null.parameters = SigvAsnValue{0, 0, 0, 5, nullptr}; // NULL
    EXPECT_EQ(SigvCheckDigestListed(&list, &absent), SIGV_OK);
    EXPECT_EQ(SigvCheckDigestListed(&list, &null), SIGV_ERR_SIGNED_ATTRS);
    SigvShortAlgId other{};
    other.algorithm = *SigvGetOidById(AOID_SHA384);
    EXPECT_EQ(SigvCheckDigestListed(&list, &other), SIGV_ERR_SIGNED_ATTRS);
}

} // namespace
