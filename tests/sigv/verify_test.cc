// Detached-signature verification end to end against the test PKI that
// tests/pki/make-test-pki.sh builds with the openssl command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sigv/sigv_oid.h"
#include "sigv/sigv_verify.h"
#include "test_util.h"

namespace {

using sigvtest::ReadBytes;

std::string Pki(const std::string &name)
{
    return sigvtest::FixtureDir("SIGV_TEST_PKI") + "/" + name;
}

bool Exists(const std::string &name)
{
    return !ReadBytes(Pki(name)).empty();
}

// A context trusting both roots (one PEM, one DER) with a CRL file loaded.
struct Ctx {
    SigvVerifyCtx *ctx = nullptr;
    std::vector<uint8_t> root2;
    explicit Ctx(const std::string &crlFile)
    {
        SigvCtxParam p{sizeof(SigvCtxParam), {}};
        EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
        EXPECT_EQ(SigvVerifyAddCertFile(ctx, Pki("root1.pem").c_str()), SIGV_OK);
        root2 = ReadBytes(Pki("root2.der"));
        EXPECT_EQ(SigvVerifyAddCert(ctx, root2.data(), static_cast<uint32_t>(root2.size())), SIGV_OK);
        if (!crlFile.empty()) {
            EXPECT_EQ(SigvVerifyAddCrlFile(ctx, Pki(crlFile).c_str()), SIGV_OK);
        }
    }
    ~Ctx() { SigvVerifyDestroyCtx(ctx); }
};

struct Case {
    const char *sig;
    const char *content;
    const char *crls;
    SigvStatus status;
    uint32_t match;
};

class Quick : public ::testing::TestWithParam<Case> {};

TEST_P(Quick, Verdict)
{
    const Case &c = GetParam();
    if (!Exists(c.sig)) GTEST_SKIP() << "openssl could not make " << c.sig;
    Ctx ctx(c.crls);
    uint32_t match = 7;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvVerifyDetachSignatureQuick(ctx.ctx, Pki(c.content).c_str(), Pki(c.sig).c_str(), &match);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status) << std::hex << st << "\n" << log;
    EXPECT_EQ(match, c.match) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Pki, Quick,
    ::testing::Values(
        Case{"sig-rsa.der", "content.bin", "crls.pem", SIGV_OK, 1},
        Case{"sig-rsa.pem", "content.bin", "crls.pem", SIGV_OK, 1},
        Case{"sig-pss.der", "content.bin", "crls.pem", SIGV_OK, 1},
        Case{"sig-ec.der", "content.bin", "crls.pem", SIGV_OK, 1},
        Case{"sig-sm2.der", "content.bin", "crls.pem", SIGV_OK, 1},
        Case{"sig-rsa.der", "content.bin", "crls-newer.pem", SIGV_OK, 1},
        Case{"sig-rsa.der", "content-tampered.bin", "crls.pem", SIGV_OK, 0},
        Case{"sig-expired.der", "content.bin", "crls.pem", SIGV_ERR_CERT_EXPIRED, 0},
        Case{"sig-revoked.der", "content.bin", "crls.pem", SIGV_ERR_CERT_REVOKED, 0},
        Case{"sig-wrong-root.der", "content.bin", "crls.pem", SIGV_ERR_ISSUER_NOT_FOUND, 0},
        Case{"sig-rsa.der", "content.bin", "crls-no-inter.pem", SIGV_ERR_NO_CRL, 0},
        Case{"sig-rsa.der", "content.bin", "crls-stale.pem", SIGV_ERR_NO_CRL, 0},
        Case{"sig-no-ts.der", "content.bin", "crls.pem", SIGV_ERR_PARAM, 0},
        Case{"sig-ts-only.der", "content.bin", "crls.pem", SIGV_ERR_KEY_USAGE, 0},
        Case{"sig-two-signers.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
        Case{"sig-skid.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0}),
    [](const ::testing::TestParamInfo<Case> &i) {
        std::string n = std::string(i.param.sig) + "_" + i.param.content + "_" + i.param.crls;
        for (char &ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(Detached, ChunkedUpdatesAndTimestampTime)
{
    Ctx ctx("crls.pem");
    const std::vector<uint8_t> sig = ReadBytes(Pki("sig-rsa.der"));
    const std::vector<uint8_t> content = ReadBytes(Pki("content.bin"));
    testing::internal::CaptureStdout();
    ASSERT_EQ(SigvVerifyDetachSignatureBegin(ctx.ctx, sig.data(), static_cast<uint32_t>(sig.size())), SIGV_OK);
    EXPECT_GT(ctx.ctx->verifyTime, 1700000000);  // the timestamp's genTime
    for (size_t off = 0; off < content.size(); off += 777) {
        const size_t n = std::min<size_t>(777, content.size() - off);
        ASSERT_EQ(SigvVerifyDetachSignatureUpdate(ctx.ctx, content.data() + off, static_cast<int32_t>(n)), SIGV_OK);
    }
    uint32_t match = 0;
    EXPECT_EQ(SigvVerifyDetachSignatureFinal(ctx.ctx, &match), SIGV_OK);
    EXPECT_EQ(match, 1u);
    // Without a pending signer nothing can match.
    EXPECT_EQ(SigvVerifyDetachSignatureFinal(ctx.ctx, &match), SIGV_ERR_NO_PENDING_SIGNER);
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(SigvVerifyDetachSignatureUpdate(ctx.ctx, content.data(), 10), SIGV_ERR_NO_PENDING_SIGNER);
    testing::internal::GetCapturedStdout();
}

TEST(Detached, QuickResetsAndVerifiesAgain)
{
    Ctx ctx("crls.pem");
    testing::internal::CaptureStdout();
    uint32_t match = 0;
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, Pki("content.bin").c_str(), Pki("sig-ec.der").c_str(), &match),
              SIGV_OK);
    EXPECT_EQ(match, 1u);
    // Only the two roots stay; the second signature brings its own chain.
    EXPECT_EQ(ctx.ctx->store->certs.count, 2);
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, Pki("content.bin").c_str(), Pki("sig-rsa.der").c_str(), &match),
              SIGV_OK);
    EXPECT_EQ(match, 1u);
    // A failing Begin is not followed by the content, and leaves nothing pending.
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, Pki("content.bin").c_str(), Pki("sig-no-ts.der").c_str(),
                                             &match),
              SIGV_ERR_PARAM);
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(ctx.ctx->pending.count, 0);
    // An empty content file is an error, and the context is reset all the same.
    const std::string empty = ::testing::TempDir() + "sigv_empty_content";
    FILE *f = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, empty.c_str(), Pki("sig-rsa.der").c_str(), &match),
              SIGV_ERR_FILE_EMPTY);
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(ctx.ctx->store->certs.count, 2);
    std::remove(empty.c_str());
    // A content that can not be read (a directory opens but every read fails)
    // is an error, never an empty content.
    EXPECT_NE(SigvVerifyDetachSignatureQuick(ctx.ctx, ::testing::TempDir().c_str(), Pki("sig-rsa.der").c_str(),
                                             &match),
              SIGV_OK);
    EXPECT_EQ(match, 0u);
    testing::internal::GetCapturedStdout();
}

TEST(Context, Refusals)
{
    SigvVerifyCtx *ctx = nullptr;
    SigvCtxParam bad{64, {}};
    EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &bad), SIGV_ERR_CTX_MARKER);
    EXPECT_EQ(SigvCheckCtx(nullptr), SIGV_ERR_NO_CTX);
    Ctx c("");
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> crlsOnly = ReadBytes(Pki("crls.pem"));
    // A CRL bundle holds no root: adding it as trusted certificates adds its CA certificates.
    const std::vector<uint8_t> root1 = ReadBytes(Pki("root1.pem"));
    EXPECT_EQ(SigvVerifyAddCert(c.ctx, root1.data(), static_cast<uint32_t>(root1.size())), SIGV_OK);
    EXPECT_EQ(SigvSetSignatureType(c.ctx, 3), SIGV_ERR_PARAM);
    EXPECT_EQ(SigvSetSignatureAlgoType(c.ctx, 9999, 0), SIGV_ERR_ALGO_TYPE);
    EXPECT_EQ(SigvSetSignatureAlgoType(c.ctx, AOID_SHA256WITHRSAENCRYPTION, 1024), SIGV_ERR_SUB_ALGO_TYPE);
    testing::internal::GetCapturedStdout();
}

TEST(Context, AlgorithmRestriction)
{
    // Quick releases the CA certificates of the CRL file: one context each.
    Ctx ctx("crls.pem");
    Ctx ctx2("crls.pem");
    ASSERT_EQ(SigvSetSignatureAlgoType(ctx.ctx, AOID_SHA256WITHECDSA, AOID_NIST_CURVE_P256), SIGV_OK);
    ASSERT_EQ(SigvSetSignatureAlgoType(ctx2.ctx, AOID_SHA256WITHECDSA, AOID_NIST_CURVE_P256), SIGV_OK);
    uint32_t match = 0;
    testing::internal::CaptureStdout();
    const SigvStatus rsa =
        SigvVerifyDetachSignatureQuick(ctx.ctx, Pki("content.bin").c_str(), Pki("sig-rsa.der").c_str(), &match);
    const SigvStatus ec =
        SigvVerifyDetachSignatureQuick(ctx2.ctx, Pki("content.bin").c_str(), Pki("sig-ec.der").c_str(), &match);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rsa, SIGV_ERR_SIG_ALGO_UNSUPPORTED) << log;
    EXPECT_EQ(ec, SIGV_OK) << log;
    EXPECT_EQ(match, 1u);
}

TEST(Crl, InfoAndComparison)
{
    Ctx ctx("");
    testing::internal::CaptureStdout();
    SigvCrlInfoList *cur = nullptr;
    SigvCrlInfoList *newer = nullptr;
    ASSERT_EQ(SigvDecodeCrlFile(ctx.ctx, Pki("crls-root1.pem").c_str(), &cur), SIGV_OK);
    ASSERT_EQ(SigvDecodeCrlFile(ctx.ctx, Pki("crls-root1-newer.pem").c_str(), &newer), SIGV_OK);
    ASSERT_EQ(cur->count, 2);
    EXPECT_EQ(cur->items[0]->verified, 1u);
    EXPECT_EQ(cur->items[1]->verified, 1u);
    uint32_t result = 9;
    EXPECT_EQ(SigvCrlCompare(ctx.ctx, cur, cur, &result), SIGV_OK);
    EXPECT_EQ(result, SIGV_CRL_SAME);
    EXPECT_EQ(SigvCrlCompare(ctx.ctx, newer, cur, &result), SIGV_OK);
    EXPECT_EQ(result, SIGV_CRL_A_NEWER);
    EXPECT_EQ(SigvCrlCompare(ctx.ctx, cur, newer, &result), SIGV_OK);
    EXPECT_EQ(result, SIGV_CRL_B_NEWER);
    EXPECT_EQ(SigvFreeCrlInfoList(ctx.ctx, cur), SIGV_OK);
    EXPECT_EQ(SigvFreeCrlInfoList(ctx.ctx, newer), SIGV_OK);
    // A CRL file without any certificate can not be checked.
    const std::string root1 = Pki("root1.pem");
    SigvCrlInfoList *none = nullptr;
    EXPECT_NE(SigvDecodeCrlFile(ctx.ctx, root1.c_str(), &none), SIGV_OK);
    testing::internal::GetCapturedStdout();
}

}  // namespace
