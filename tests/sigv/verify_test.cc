// Detached-signature verification end to end against the test PKI that
// tests/pki/make-test-pki.sh builds with the openssl command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ctime>

#include "sigv/sigv_crl.h"
#include "sigv/sigv_verify.h"
#include "sigv_cms.h"
#include "sigv_oid.h"
#include "sigv_pem.h"
#include "test_util.h"

namespace {

using sigvtest::Pki;
using sigvtest::ReadBytes;

// A missing file and an empty one look the same here, as ReadBytes returns no octets for either.
bool Exists(const std::string &name)
{
    return !ReadBytes(Pki(name)).empty();
}

// A context trusting both roots (one PEM, one DER) with a CRL file loaded.
struct TrustingCtx {
    SigvVerifyCtx *ctx = nullptr;
    // A member rather than a local, so the octets handed to SigvVerifyAddCert outlive the context:
    // the destructor destroys the context before the members go.
    std::vector<uint8_t> root2;
    // GoogleTest's ASSERT_ macros can't be used in a constructor, so a failed setup step is
    // reported and the test goes on with what was loaded.
    explicit TrustingCtx(const std::string &crlFile)
    {
        SigvCtxParam p{sizeof(SigvCtxParam), {}};
        EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
        EXPECT_EQ(SigvVerifyAddCertFile(ctx, Pki("root1.pem").c_str()), SIGV_OK);
        root2 = ReadBytes(Pki("root2.der"));
        EXPECT_EQ(SigvVerifyAddCert(ctx, root2.data(), static_cast<uint32_t>(root2.size())), SIGV_OK);
        // An empty name leaves the context with the two roots and no CRLs, for tests that load or
        // decode CRLs themselves.
        if (!crlFile.empty()) {
            EXPECT_EQ(SigvVerifyAddCrlFile(ctx, Pki(crlFile).c_str()), SIGV_OK);
        }
    }
    ~TrustingCtx() { SigvVerifyDestroyCtx(ctx); }
};

// `status` and `match` are separate results: content that was changed gives SIGV_OK with match 0,
// because the signature and its chain are in order and only the content differs.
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
    TrustingCtx ctx(c.crls);
    // Neither 0 nor 1, so a call that returns without writing `match` fails the comparison in
    // every row.
    uint32_t match = 7;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvVerifyDetachSignatureQuick(ctx.ctx, Pki(c.content).c_str(), Pki(c.sig).c_str(), &match);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status) << std::hex << st << "\n" << log;
    EXPECT_EQ(match, c.match) << log;
}

// Most rows change one thing against the first: the signature, the content or the CRL bundle.
// Every row with an error status expects match 0, so a failure must also clear the result.
INSTANTIATE_TEST_SUITE_P(
    Pki, Quick,
    ::testing::Values(Case{"sig-rsa.der", "content.bin", "crls.pem", SIGV_OK, 1},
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
                      // Revoked (key compromise) two days after the timestamp: still valid for a signer.
                      Case{"sig-revoked-later.der", "content.bin", "crls.pem", SIGV_OK, 1},
                      // Issuing CA revoked as superseded after the timestamp: still valid.
                      Case{"sig-superseded-ca.der", "content.bin", "crls.pem", SIGV_OK, 1},
                      Case{"sig-cs-first.der", "content.bin", "crls.pem", SIGV_OK, 1},
                      Case{"sig-cs-second.der", "content.bin", "crls.pem", SIGV_ERR_KEY_USAGE, 0},
                      Case{"sig-ts-mismatch.der", "content.bin", "crls.pem", SIGV_ERR_TS_IMPRINT, 0},
                      Case{"sig-skid.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      // Signer certificates that the code CA signed malformed: a second extKeyUsage
                      // (codeSigning second, then first) or keyUsage, or octets after the value of one.
                      Case{"sig-eku-email-code.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      Case{"sig-eku-code-email.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      Case{"sig-ku-twice.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      Case{"sig-ku-trailing.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      Case{"sig-eku-trailing.der", "content.bin", "crls.pem", SIGV_ERR_SIGNATURE_DECODE, 0},
                      // The code CA's CRL names the revoked signer's serial with a needless leading
                      // zero: that CRL is refused, and no other one covers the signer.
                      Case{"sig-revoked.der", "content.bin", "crls-padded-serial.pem", SIGV_ERR_NO_CRL, 0},
                      // Code CA CRLs numbered 0x7FFFFFFF, and past 32 bits (5, 9 and 20 octets): these
                      // count as CRLs without extensions, and their entries revoke as any others do.
                      Case{"sig-rsa.der", "content.bin", "crls-number-4.pem", SIGV_OK, 1},
                      Case{"sig-rsa.der", "content.bin", "crls-number-5.pem", SIGV_OK, 1},
                      Case{"sig-rsa.der", "content.bin", "crls-number-9.pem", SIGV_OK, 1},
                      Case{"sig-rsa.der", "content.bin", "crls-number-20.pem", SIGV_OK, 1},
                      Case{"sig-revoked.der", "content.bin", "crls-number-20.pem", SIGV_ERR_CERT_REVOKED, 0},
                      Case{"sig-rsa.der", "content.bin", "crls-number-5-revokes-signer.pem", SIGV_ERR_CERT_REVOKED, 0},
                      Case{"sig-rsa.der", "content.bin", "crls-number-9-revokes-signer.pem", SIGV_ERR_CERT_REVOKED, 0},
                      Case{"sig-rsa.der", "content.bin", "crls-number-20-revokes-signer.pem", SIGV_ERR_CERT_REVOKED,
                           0}),
    [](const ::testing::TestParamInfo<Case> &i) {
        // All three parts are needed, since GoogleTest requires unique names and "sig-rsa.der"
        // appears with several CRL bundles. Characters other than letters and digits become "_":
        // the first row is named sig_rsa_der_content_bin_crls_pem.
        std::string n = std::string(i.param.sig) + "_" + i.param.content + "_" + i.param.crls;
        for (char &ch : n) {
            // The cast matters because isalnum is undefined for a negative char value.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(Detached, ChunkedUpdatesAndTimestampTime)
{
    TrustingCtx ctx("crls.pem");
    const std::vector<uint8_t> sig = ReadBytes(Pki("sig-rsa.der"));
    const std::vector<uint8_t> content = ReadBytes(Pki("content.bin"));
    testing::internal::CaptureStdout();
    ASSERT_EQ(SigvVerifyDetachSignatureBegin(ctx.ctx, sig.data(), static_cast<uint32_t>(sig.size())), SIGV_OK);
    EXPECT_GT(ctx.ctx->verifyTime, 1700000000); // the timestamp's genTime
    // 777 is no multiple of a 64-octet hash block (12 * 64 + 9), so the pieces end inside blocks.
    // Content of 2000 octets would go in as 777, 777 and 446.
    for (size_t off = 0; off < content.size(); off += 777) {
        const size_t n = std::min<size_t>(777, content.size() - off);
        ASSERT_EQ(SigvVerifyDetachSignatureUpdate(ctx.ctx, content.data() + off, static_cast<int32_t>(n)), SIGV_OK);
    }
    uint32_t match = 0;
    EXPECT_EQ(SigvVerifyDetachSignatureFinal(ctx.ctx, &match), SIGV_OK);
    EXPECT_EQ(match, 1u);
    // Without a pending signer nothing can match.
    EXPECT_EQ(SigvVerifyDetachSignatureFinal(ctx.ctx, &match), SIGV_ERR_NO_PENDING_SIGNER);
    // `match` still held 1 from the first Final, so this shows that the refused call writes 0
    // rather than leaving the old result. The first Final used up the pending signer, which is why
    // the Update below is refused too.
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(SigvVerifyDetachSignatureUpdate(ctx.ctx, content.data(), 10), SIGV_ERR_NO_PENDING_SIGNER);
    testing::internal::GetCapturedStdout();
}

// Where the identifier octet of a value that SigvAsnDecode handed out lies
// in `base` (the value points at its content, after a definite length).
size_t IdentifierAt(const SigvAsnValue &v, const std::vector<uint8_t> &base)
{
    // Counts the octets of a minimal definite length: 1 below 128, otherwise one leading octet
    // plus the 1, 2 or 3 that hold the number. A value of 300 octets has the length 82 01 2C, so
    // its identifier lies 3 + 1 = 4 octets before the content.
    const size_t lengthOctets = v.len < 0x80 ? 1 : v.len < 0x100 ? 2 : v.len < 0x10000 ? 3 : 4;
    // The last 1 is the identifier itself, which holds for tag numbers below 31. `v` must point
    // into `base`, or the difference means nothing.
    return static_cast<size_t>(v.data - base.data()) - lengthOctets - 1;
}

TEST(Detached, MalformedEncodingsOutsideTheSignedPartsAreRefused)
{
    // Each mutant changes one octet that no signature covers: the signer's
    // issuer name (a UTF8String's class, an attribute type's class), its
    // digest algorithm's OID (class, form), its signature value's class, and
    // the outer signature algorithm of the code CA's certificate, which the
    // CRL file also carries intact. Each one used to verify.
    std::vector<uint8_t> sig = ReadBytes(Pki("sig-rsa.der"));
    SigvSignedData *sd = nullptr;
    uint32_t used = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(SigvPkcs7DecodeSigned(sig.data(), static_cast<uint32_t>(sig.size()), &sd, &used), SIGV_OK);
    // Refers into `sd`, so it is used up before SigvFreeSignedData. The mutants keep offsets into
    // `sig`, not pointers, and stay usable afterwards.
    const SigvSignerInfo &si = sd->content.signerInfos.items[0];
    struct Mutant {
        const char *what;
        size_t at;
        // The octet expected at `at` before the change. Checking it catches a wrongly computed
        // offset, which would otherwise damage some other part and be refused for the wrong
        // reason.
        uint8_t was;
        uint8_t with;
    };
    std::vector<Mutant> mutants;
    const SigvName &issuer = si.sid.issuer;
    for (uint32_t i = 0; i < issuer.count; ++i) {
        const SigvAttrPair &pair = issuer.items[i].items[0];
        // Searched for because an issuer name may mix string types, and the change below needs a
        // UTF8String, which has tag 12.
        if (pair.value.tag == 12) {
            // The top two bits of an identifier give its class: 0x0C is 00 001100, universal, and
            // 0x4C is 01 001100, application. The tag number stays 12, so a decoder that looks at
            // the number alone would not notice.
            mutants.push_back({"UTF8String in the application class", IdentifierAt(pair.value, sig), 0x0C, 0x4C});
            break;
        }
    }
    // 0x06 to 0x86 sets the top bit, which makes the class context-specific and leaves tag number
    // 6 as it was.
    mutants.push_back(
        {"issuer attribute type context-specific", IdentifierAt(issuer.items[0].items[0].type, sig), 0x06, 0x86});
    mutants.push_back(
        {"digest algorithm OID context-specific", IdentifierAt(si.digestAlgorithm.algorithm, sig), 0x06, 0x86});
    // 0x20 is the constructed bit. An OBJECT IDENTIFIER is a primitive type, so 0x26 is malformed
    // although its class and number are right.
    mutants.push_back(
        {"digest algorithm OID constructed", IdentifierAt(si.digestAlgorithm.algorithm, sig), 0x06, 0x26});
    mutants.push_back({"signature OCTET STRING context-specific", IdentifierAt(si.signature, sig), 0x04, 0x84});
    for (int32_t i = 0; i < sd->certs.count; ++i) {
        const SigvCert *cert = static_cast<const SigvCert *>(sd->certs.items[i]);
        if (cert->tbs.ext.ca == 1) {
            // sha256WithRSAEncryption (…1.1.11) outside, sha384WithRSAEncryption (…1.1.12) it says.
            const SigvAsnValue &oid = cert->sigAlg.algorithm;
            // The final content octet of the OID: offset of the content, plus its length, less
            // one. Changing it yields another well-formed algorithm, so only a comparison with the
            // signed part can reveal it.
            mutants.push_back({"CA certificate's outer algorithm",
                               static_cast<size_t>(oid.data - sig.data()) + oid.len - 1, 0x0B, 0x0C});
        }
    }
    SigvFreeSignedData(sd);
    testing::internal::GetCapturedStdout();
    // One UTF8String, four fixed places and one CA certificate. A fixture whose issuer has no
    // UTF8String, or that doesn't carry exactly one CA certificate, stops the test here instead of
    // quietly testing less.
    ASSERT_EQ(mutants.size(), 6u);

    const std::vector<uint8_t> content = ReadBytes(Pki("content.bin"));
    // Runs Begin, Update and Final on a context of its own and returns the first status that is
    // not SIGV_OK. When Begin or Update fails, Final is not called and `match` keeps 7.
    const auto verify = [&content](const std::vector<uint8_t> &signature, uint32_t *match) {
        TrustingCtx ctx("crls.pem");
        *match = 7;
        testing::internal::CaptureStdout();
        SigvStatus st =
            SigvVerifyDetachSignatureBegin(ctx.ctx, signature.data(), static_cast<uint32_t>(signature.size()));
        if (st == SIGV_OK) {
            st = SigvVerifyDetachSignatureUpdate(ctx.ctx, content.data(), static_cast<int32_t>(content.size()));
        }
        if (st == SIGV_OK) {
            st = SigvVerifyDetachSignatureFinal(ctx.ctx, match);
        }
        testing::internal::GetCapturedStdout();
        return st;
    };
    uint32_t match = 0;
    // The unchanged signature has to verify first; otherwise the refusals below would say nothing
    // about the changed octets.
    ASSERT_EQ(verify(sig, &match), SIGV_OK);
    ASSERT_EQ(match, 1u);
    for (const Mutant &m : mutants) {
        // A new copy for each mutant, so that exactly one octet differs from the signature that
        // verified.
        std::vector<uint8_t> mutant = sig;
        ASSERT_EQ(mutant[m.at], m.was) << m.what;
        mutant[m.at] = m.with;
        EXPECT_EQ(verify(mutant, &match), SIGV_ERR_SIGNATURE_DECODE) << m.what;
        // Compared with 1 rather than with 0, as `match` stays 7 when Begin refuses the signature.
        EXPECT_NE(match, 1u) << m.what;
    }
}

// The first line of `log` that holds `text`, or "".
std::string LineWith(const std::string &log, const std::string &text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos) {
        return "";
    }
    // The newline before the match, or npos when the match is in the first line.
    const size_t begin = log.rfind('\n', at);
    const size_t end = log.find('\n', at);
    // For "a\nxyz\n" and "y" the match is at 3, `begin` is 1 and `end` is 5, so substr(2, 3) gives
    // "xyz". In the first line `begin` is npos, and the unsigned arithmetic end - npos - 1 wraps
    // round to `end`, the right length. Without a closing newline, npos as the count takes the
    // rest.
    return log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? end : end - begin - 1);
}

TEST(Detached, AnAlgorithmMismatchIsNamedAlikeInACrlFileAndInASignature)
{
    // The code CA's certificate claiming sha384WithRSAEncryption outside its
    // signed part, which names sha256WithRSAEncryption: in the signature,
    // and as a block of a CRL file.
    std::vector<uint8_t> sig = ReadBytes(Pki("sig-rsa.der"));
    std::vector<uint8_t> cert;
    SigvSignedData *sd = nullptr;
    uint32_t used = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(SigvPkcs7DecodeSigned(sig.data(), static_cast<uint32_t>(sig.size()), &sd, &used), SIGV_OK);
    testing::internal::GetCapturedStdout();
    for (int32_t i = 0; i < sd->certs.count; ++i) {
        const SigvCert *c = static_cast<const SigvCert *>(sd->certs.items[i]);
        if (c->tbs.ext.ca == 1) {
            const size_t at = static_cast<size_t>(c->sigAlg.algorithm.data - sig.data()) + c->sigAlg.algorithm.len - 1;
            ASSERT_EQ(sig[at], 0x0B);
            // Changes `sig` in place while `sd` still points into it. That is why the certificate
            // copied next carries the change as well, and both inputs hold the same altered
            // certificate.
            sig[at] = 0x0C;
            cert.assign(c->der, c->der + c->derLen); // points into sig: already changed
        }
    }
    SigvFreeSignedData(sd);
    // Empty if the signature carried no CA certificate; the two logs would then have nothing to
    // compare.
    ASSERT_FALSE(cert.empty());
    const std::vector<uint8_t> crls = ReadBytes(Pki("crls.pem"));
    // The altered certificate comes first, followed by the whole unaltered bundle, so the import
    // has to get past a refused block to reach the others.
    const std::string crlFile = "-----BEGIN CERTIFICATE-----\n" + sigvtest::Base64Lines(cert) +
                                "-----END CERTIFICATE-----\n" + std::string(crls.begin(), crls.end());

    TrustingCtx fromCrlFile("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvVerifyAddCrl(fromCrlFile.ctx, reinterpret_cast<const uint8_t *>(crlFile.data()),
                               static_cast<uint32_t>(crlFile.size())),
              SIGV_OK); // the other blocks are taken
    const std::string crlLog = testing::internal::GetCapturedStdout();
    // Has CRLs loaded, unlike the first context, whose CRL file was the input under test.
    TrustingCtx fromSignature("crls.pem");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvVerifyDetachSignatureBegin(fromSignature.ctx, sig.data(), static_cast<uint32_t>(sig.size())),
              SIGV_ERR_SIGNATURE_DECODE);
    const std::string sigLog = testing::internal::GetCapturedStdout();

    const std::string named = "Signature algorithm differs from the one in the signed part.(err:88300901)";
    // Checked before the comparison below, because LineWith gives "" for a missing text and two
    // missing lines would count as equal.
    EXPECT_NE(LineWith(crlLog, named), "") << crlLog;
    // Compares the whole lines, so whatever stands before or after the message has to agree as
    // well.
    EXPECT_EQ(LineWith(crlLog, named), LineWith(sigLog, named)) << sigLog;
}

TEST(Detached, ContentIsReadUpToTheSizeFoundAtItsOpen)
{
    // content.bin with more octets behind it, as a file that grew after it
    // was opened: fed up to the size it had, it matches; fed to its end,
    // it does not. A size beyond the end stops at the end.
    const std::vector<uint8_t> content = ReadBytes(Pki("content.bin"));
    const std::string path = ::testing::TempDir() + "sigv_grown_content";
    std::vector<uint8_t> grown = content;
    // The original octets stay in front and 5000 more follow, so where the reading stops decides
    // whether the digest matches.
    grown.resize(content.size() + 5000, 'x');
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(grown.data(), 1, grown.size(), out), grown.size());
    std::fclose(out);
    const std::vector<uint8_t> sig = ReadBytes(Pki("sig-rsa.der"));
    // `size` is the limit handed to InternalFeedContent, and `match` is the verdict that follows
    // from it. The last two rows feed the same octets, since the third limit lies beyond the end
    // of the file.
    const struct {
        uint64_t size;
        uint32_t match;
    } cases[] = {{content.size(), 1}, {grown.size(), 0}, {grown.size() * 3, 0}};
    for (const auto &c : cases) {
        TrustingCtx ctx("crls.pem");
        testing::internal::CaptureStdout();
        ASSERT_EQ(SigvVerifyDetachSignatureBegin(ctx.ctx, sig.data(), static_cast<uint32_t>(sig.size())), SIGV_OK);
        FILE *in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(InternalFeedContent(ctx.ctx, in, c.size), SIGV_OK) << c.size;
        // Shows where reading stopped. For content of 1000 octets the file has 6000, and the three
        // limits 1000, 6000 and 18000 must leave the position at 1000, 6000 and 6000.
        EXPECT_EQ(std::ftell(in), static_cast<long>(std::min<uint64_t>(c.size, grown.size()))) << c.size;
        std::fclose(in);
        uint32_t match = 7;
        // Final returns SIGV_OK even when the content doesn't match; `match` alone carries that
        // verdict.
        EXPECT_EQ(SigvVerifyDetachSignatureFinal(ctx.ctx, &match), SIGV_OK);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(match, c.match) << c.size;
    }
    std::remove(path.c_str());
}

TEST(Detached, QuickResetsAndVerifiesAgain)
{
    // One context serves all the calls below, so each of them also checks what the call before it
    // left behind. Their order matters.
    TrustingCtx ctx("crls.pem");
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
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, Pki("content.bin").c_str(), Pki("sig-no-ts.der").c_str(), &match),
              SIGV_ERR_PARAM);
    // The call before had set `match` to 1, so 0 here means that the failing call wrote it.
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(ctx.ctx->pending.count, 0);
    // An empty content file is an error, and the context is reset all the same.
    const std::string empty = ::testing::TempDir() + "sigv_empty_content";
    FILE *f = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Closed without a write, which leaves a file of zero length.
    std::fclose(f);
    EXPECT_EQ(SigvVerifyDetachSignatureQuick(ctx.ctx, empty.c_str(), Pki("sig-rsa.der").c_str(), &match),
              SIGV_ERR_FILE_EMPTY);
    EXPECT_EQ(match, 0u);
    EXPECT_EQ(ctx.ctx->store->certs.count, 2);
    std::remove(empty.c_str());
    // A content that can not be read (a directory opens but every read fails)
    // is an error, never an empty content.
    EXPECT_NE(SigvVerifyDetachSignatureQuick(ctx.ctx, ::testing::TempDir().c_str(), Pki("sig-rsa.der").c_str(), &match),
              SIGV_OK);
    EXPECT_EQ(match, 0u);
    testing::internal::GetCapturedStdout();
}

TEST(Context, Refusals)
{
    SigvVerifyCtx *ctx = nullptr;
    // The other callers put sizeof(SigvCtxParam) into this first field; a differing value is
    // refused before a context is made.
    SigvCtxParam bad{64, {}};
    EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &bad), SIGV_ERR_CTX_MARKER);
    EXPECT_EQ(SigvCheckCtx(nullptr), SIGV_ERR_NO_CTX);
    TrustingCtx c("");
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> crlsOnly = ReadBytes(Pki("crls.pem"));
    // A CRL bundle holds no root: adding it as trusted certificates adds its CA certificates.
    const std::vector<uint8_t> root1 = ReadBytes(Pki("root1.pem"));
    // TrustingCtx has already added this root, so this also shows that adding a certificate twice
    // through SigvVerifyAddCert returns SIGV_OK.
    EXPECT_EQ(SigvVerifyAddCert(c.ctx, root1.data(), static_cast<uint32_t>(root1.size())), SIGV_OK);
    EXPECT_EQ(SigvSetSignatureType(c.ctx, 3), SIGV_ERR_PARAM);
    EXPECT_EQ(SigvSetSignatureAlgoType(c.ctx, 9999, 0), SIGV_ERR_ALGO_TYPE);
    // What the last argument means depends on the algorithm: a key size in bits for RSA, a curve
    // for ECDSA, as in the next test. Here the algorithm is accepted and the 1024-bit size is
    // refused.
    EXPECT_EQ(SigvSetSignatureAlgoType(c.ctx, AOID_SHA256WITHRSAENCRYPTION, 1024), SIGV_ERR_SUB_ALGO_TYPE);
    testing::internal::GetCapturedStdout();
}

TEST(Context, AlgorithmRestriction)
{
    // Quick releases the CA certificates of the CRL file: one context each.
    TrustingCtx ctx("crls.pem");
    TrustingCtx ctx2("crls.pem");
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
    // Both calls write to `match`; the ECDSA one ran last, so this is its result.
    EXPECT_EQ(match, 1u);
}

// Decodes one PEM or DER certificate file of the PKI (the bytes stay alive with it).
struct CertFile {
    std::vector<uint8_t> der;
    SigvCert *cert = nullptr;
    explicit CertFile(const std::string &name)
    {
        // Local to the constructor, and so are the two lists below. The DER octets are therefore
        // copied into the member and decoded a second time, which leaves `cert` pointing at memory
        // that lives as long as this object.
        std::vector<uint8_t> pem = ReadBytes(Pki(name));
        SigvList bufs{}, certs{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(InternalDecodePemCertCrl(&bufs, pem.data(), static_cast<uint32_t>(pem.size()), &certs, nullptr),
                  SIGV_OK);
        testing::internal::GetCapturedStdout();
        if (certs.count == 1) {
            const SigvCert *c = static_cast<const SigvCert *>(certs.items[0]);
            // Has to happen before the lists are cleared, since `c` belongs to the first decoding
            // and is freed with it.
            der.assign(c->der, c->der + c->derLen);
        }
        // The certificates are freed before the buffers they were decoded from.
        SigvListClear(&certs, [](void *p) { SigvFreeCert(static_cast<SigvCert *>(p)); });
        SigvListClear(&bufs, SigvFree);
        uint32_t used = 0;
        EXPECT_EQ(SigvDecodeCert(der.data(), static_cast<uint32_t>(der.size()), &cert, &used), SIGV_OK) << name;
    }
    ~CertFile() { SigvFreeCert(cert); }
};

TEST(Path, StrictRevocationCountsWhateverTheDate)
{
    TrustingCtx ctx("crls.pem");
    CertFile later("revoked-later.pem");
    CertFile ca("inter-superseded.pem");
    // SigvPkiVerifyCert is called directly here, so no signature timestamp sets the time. The
    // revocations in question lie after this moment, which is what separates the strict result
    // from the other one.
    ctx.ctx->verifyTime = static_cast<int64_t>(time(nullptr));
    uint32_t valid = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvPkiVerifyCert(ctx.ctx, later.cert, 1, 0, &valid), SIGV_OK);
    EXPECT_EQ(valid, 1u);
    // The fourth argument switches to strict revocation: the entry that did not count a call ago,
    // being later than verifyTime, now refuses the certificate at the same time.
    EXPECT_EQ(SigvPkiVerifyCert(ctx.ctx, later.cert, 1, 1, &valid), SIGV_ERR_CERT_REVOKED);
    // Back from 1 to 0, so a refusal clears the result of the call before.
    EXPECT_EQ(valid, 0u);
    // A CA revoked as superseded counts only from its revocation date, strict or not.
    EXPECT_EQ(SigvPkiVerifyCert(ctx.ctx, ca.cert, 1, 1, &valid), SIGV_OK);
    EXPECT_EQ(valid, 1u);
    // Three days, 259200 seconds, carry the time past the CA's revocation date, so the certificate
    // accepted just now is refused with the same arguments.
    ctx.ctx->verifyTime += 3 * 86400;
    EXPECT_EQ(SigvPkiVerifyCert(ctx.ctx, ca.cert, 1, 1, &valid), SIGV_ERR_CERT_REVOKED);
    testing::internal::GetCapturedStdout();
}

TEST(Voucher, ContentOfAVerifiedVoucher)
{
    TrustingCtx ctx("crls.pem");
    SigvVoucherContent *v = nullptr;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvVerifyVoucherSignatureQuickFile(ctx.ctx, Pki("sig-voucher.der").c_str(), &v);
    const std::string log = testing::internal::GetCapturedStdout();
    // Fatal, because `v` is dereferenced from here on.
    ASSERT_EQ(st, SIGV_OK) << log;
    const std::vector<uint8_t> json = ReadBytes(Pki("voucher.json"));
    // Built from pointer and length, so the comparison does not rely on a terminating zero and
    // covers every octet.
    EXPECT_EQ(std::string(v->content, v->content + v->contentLen), std::string(json.begin(), json.end()));
    // SigvGetOidId takes a decoded value, so one is put together by hand with tag 6, OBJECT
    // IDENTIFIER, around the voucher's content type. The cast to a const reference allows the
    // address of a temporary to be taken; it lives until the end of the full expression, which
    // covers the call.
    EXPECT_EQ(SigvGetOidId(&(const SigvAsnValue &)SigvAsnValue{v->contentTypeLen, 0, 0, 6, v->contentType}),
              static_cast<uint32_t>(AOID_CT_ANIMAJSONVOUCHER));
    SigvFreeVoucherContent(v);
    // A detached code signature is no voucher.
    TrustingCtx ctx2("crls.pem");
    // Still holds the address freed above. It is cleared so that the check at the end shows that a
    // refused call hands out nothing.
    v = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvVerifyVoucherSignatureQuickFile(ctx2.ctx, Pki("sig-rsa.der").c_str(), &v), SIGV_ERR_VOUCHER_NOT_JSON);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, nullptr);
}

TEST(SignatureInfo, DescribesWithoutVerifying)
{
    const std::vector<uint8_t> sig = ReadBytes(Pki("sig-cs-first.der"));
    SigvSignatureInfo *info = nullptr;
    testing::internal::CaptureStdout();
    // Takes no context, so no roots or CRLs take part: what it returns describes the signature and
    // says nothing about its validity.
    const SigvStatus st = SigvGetInfoFromSignature(sig.data(), static_cast<uint32_t>(sig.size()), &info);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, SIGV_OK) << log;
    EXPECT_STREQ(info->sigTypeOid, "1.3.6.1.5.5.7.3.3");
    // The text has 9 digits and 8 dots, 17 characters, so the length counts the terminating zero.
    EXPECT_EQ(info->sigTypeOidLen, 18u);
    EXPECT_EQ(info->digestId, static_cast<uint32_t>(AOID_SHA256));
    // For an RSA signer this is the key size in bits; for the EC signer further down the same
    // field holds a curve id.
    EXPECT_EQ(info->subAlgo, 2048u);
    EXPECT_GT(info->signingTime, 1700000000);
    SigvFreeSignatureInfo(info);
    const std::vector<uint8_t> ec = ReadBytes(Pki("sig-ec.der"));
    testing::internal::CaptureStdout();
    const SigvStatus ecSt = SigvGetInfoFromSignature(ec.data(), static_cast<uint32_t>(ec.size()), &info);
    const std::string ecLog = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ecSt, SIGV_OK) << ecLog;
    EXPECT_EQ(info->subAlgo, static_cast<uint32_t>(AOID_NIST_CURVE_P256)); // EC: the signer's curve
    SigvFreeSignatureInfo(info);
}

TEST(Context, CrlAndCertificateFilesOfTheWrongKind)
{
    TrustingCtx ctx("");
    testing::internal::CaptureStdout();
    // CRLs without their CA certificates: accepted with one warning.
    EXPECT_EQ(SigvVerifyAddCrlFile(ctx.ctx, Pki("crls-only.pem").c_str()), SIGV_OK);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[WARNING]"), std::string::npos);
    EXPECT_NE(log.find("Failed to add certificate into store."), std::string::npos);
    const std::vector<uint8_t> crls = ReadBytes(Pki("crls-only.pem"));
    testing::internal::CaptureStdout();
    // The same file that was accepted as CRLs is refused as trusted certificates, with a plain -1
    // rather than one of the SIGV_ERR_ codes.
    EXPECT_EQ(SigvVerifyAddCert(ctx.ctx, crls.data(), static_cast<uint32_t>(crls.size())), static_cast<SigvStatus>(-1));
    testing::internal::GetCapturedStdout();
}

struct CompareCase {
    const char *a;
    const char *b;
    SigvStatus status;
    // The position of `a` relative to `b`: SIGV_CRL_A_NEWER means that the first file is the newer
    // one.
    uint32_t result;
};

class CrlCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CrlCompare, Result)
{
    const CompareCase &c = GetParam();
    TrustingCtx ctx("");
    testing::internal::CaptureStdout();
    SigvCrlInfoList *a = nullptr;
    SigvCrlInfoList *b = nullptr;
    ASSERT_EQ(SigvDecodeCrlFile(ctx.ctx, Pki(c.a).c_str(), &a), SIGV_OK);
    ASSERT_EQ(SigvDecodeCrlFile(ctx.ctx, Pki(c.b).c_str(), &b), SIGV_OK);
    // A start value that the call must replace even when it fails: the rows with an error status
    // expect SIGV_CRL_MIXED.
    uint32_t result = 99;
    const SigvStatus st = SigvCrlCompare(ctx.ctx, a, b, &result);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, c.status) << log;
    EXPECT_EQ(result, c.result);
    // Freeing a list takes the context, so both lists go before `ctx` is destroyed at the end of
    // the test.
    SigvFreeCrlInfoList(ctx.ctx, a);
    SigvFreeCrlInfoList(ctx.ctx, b);
}

// The second and third rows are the same pair swapped, and their results mirror each other. An
// error in the first file alone, a repeated issuer or an untrusted CRL, is enough to fail the
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Pki, CrlCompare,
    ::testing::Values(CompareCase{"crls-root1.pem", "crls-root1.pem", SIGV_OK, SIGV_CRL_SAME},
                      CompareCase{"crls-root1-newer.pem", "crls-root1.pem", SIGV_OK, SIGV_CRL_A_NEWER},
                      CompareCase{"crls-root1.pem", "crls-root1-newer.pem", SIGV_OK, SIGV_CRL_B_NEWER},
                      CompareCase{"crls-root1.pem", "crls-root1-only.pem", SIGV_OK, SIGV_CRL_A_NEWER},
                      CompareCase{"crls-mix-a.pem", "crls-mix-b.pem", SIGV_OK, SIGV_CRL_MIXED},
                      CompareCase{"crls-dup.pem", "crls-root1.pem", SIGV_ERR_CRL_SAME_ISSUER, SIGV_CRL_MIXED},
                      CompareCase{"crls-untrusted.pem", "crls-root1.pem", SIGV_ERR_CRL_INFO, SIGV_CRL_MIXED},
                      // Code CA CRLs numbered past 32 bits: by thisUpdate, as every CRL.
                      CompareCase{"crls-number-9.pem", "crls-number-5.pem", SIGV_OK, SIGV_CRL_A_NEWER},
                      CompareCase{"crls-number-5.pem", "crls-number-20.pem", SIGV_OK, SIGV_CRL_B_NEWER},
                      CompareCase{"crls-root1-newer.pem", "crls-number-5.pem", SIGV_OK, SIGV_CRL_B_NEWER}));

TEST(Crl, InfoOfADecodedFile)
{
    TrustingCtx ctx("");
    SigvCrlInfoList *cur = nullptr;
    SigvCrlInfoList *none = nullptr;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvDecodeCrlFile(ctx.ctx, Pki("crls-root1.pem").c_str(), &cur);
    // A CRL file without any certificate can not be checked; nor can a file without CRLs.
    const SigvStatus noCerts = SigvDecodeCrlFile(ctx.ctx, Pki("crls-only.pem").c_str(), &none);
    // root1.pem decodes but holds no CRL, and it must get a status of its own, apart from the one
    // for CRLs that can't be checked.
    const SigvStatus noCrls = SigvDecodeCrlFile(ctx.ctx, Pki("root1.pem").c_str(), &none);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, SIGV_OK) << log;
    // Fatal, because both items are read below.
    ASSERT_EQ(cur->count, 2);
    EXPECT_EQ(cur->items[0]->verified, 1u);
    EXPECT_EQ(cur->items[1]->verified, 1u);
    // The name is written with the common name first and the country last.
    EXPECT_STREQ(cur->items[0]->issuer, "CN=Tamrix Test Root 1,O=Tamrix,C=CN");
    EXPECT_LT(cur->items[1]->thisUpdate, cur->items[1]->nextUpdate);
    EXPECT_GT(cur->items[0]->revokedCount, 0u); // root CRL: revoked serials kept
    EXPECT_EQ(cur->items[1]->revokedCount, 0u);
    EXPECT_EQ(noCerts, SIGV_ERR_CRL_DECODE);
    EXPECT_EQ(noCrls, SIGV_ERR_CRL_NONE);
    // Done while `ctx` is still alive, because the call needs it; the status is checked as well.
    EXPECT_EQ(SigvFreeCrlInfoList(ctx.ctx, cur), SIGV_OK);
}

} // namespace
