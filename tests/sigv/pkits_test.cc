// NIST's path-validation suite (PKITS) run through the library's certificate
// path verification. The verdict each case expects follows from its name
// (Valid... / Invalid...). Cases outside what this verifier checks are listed
// with their reasons in pkits-out-of-scope.md.
#include <gtest/gtest.h>

#include <dirent.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sigv/sigv_verify.h"
#include "sigv_oid.h"
#include "sigv_pki.h"
#include "test_util.h"

namespace {

using sigvtest::ReadBytes;

// Empty when the SIGV_PKITS_DIR variable is unset; the test body takes that as a reason to skip.
std::string Dir()
{
    return sigvtest::FixtureDir("SIGV_PKITS_DIR");
}

bool EndsWith(const std::string &s, const std::string &suffix)
{
    // The size test must come first: both sizes are unsigned, so for a name shorter than the
    // suffix the subtraction would wrap. "a.crt" against ".crt" is compared from offset 5 - 4 = 1.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A folder that cannot be opened gives an empty list rather than an error. The names come in
// readdir's order, which is not sorted.
std::vector<std::string> List(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent *e = readdir(d)) {
        if (EndsWith(e->d_name, suffix)) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// One decoded file and the bytes it points into.
struct Decoded {
    std::string file;
    std::vector<uint8_t> der;
    SigvCert *cert = nullptr;
    SigvCrl *crl = nullptr;
    // The destructor's body runs before the members go, so `der` is still alive while the
    // structures that point into it are freed.
    ~Decoded()
    {
        SigvFreeCert(cert);
        SigvFreeCrl(crl);
    }
};

// `sub` picks both the folder and the decoder. The result is never a null pointer: a missing or
// undecodable file shows as a null `cert` or `crl`, which callers must test. It is held by
// unique_ptr because a copied Decoded would free the same structures twice.
std::unique_ptr<Decoded> Load(const std::string &sub, const std::string &file)
{
    auto d = std::make_unique<Decoded>();
    d->file = file;
    d->der = ReadBytes(Dir() + "/" + sub + "/" + file);
    uint32_t used = 0;
    if (d->der.empty()) return d;
    // GoogleTest allows one stdout capture at a time, so Load must not run while a caller is
    // capturing. Verify therefore loads every file before it starts its own capture.
    testing::internal::CaptureStdout();
    if (sub == "certs") {
        (void)SigvDecodeCert(d->der.data(), static_cast<uint32_t>(d->der.size()), &d->cert, &used);
    } else {
        (void)SigvDecodeCrlDer(d->der.data(), static_cast<uint32_t>(d->der.size()), &d->crl, &used);
    }
    testing::internal::GetCapturedStdout();
    return d;
}

// Index of every CA certificate and CRL of the suite, used only to choose the
// files a case needs; each case decodes its own fresh copies.
struct Index {
    std::vector<std::unique_ptr<Decoded>> cas;
    std::vector<std::unique_ptr<Decoded>> crls;
    Index()
    {
        for (const std::string &f : List(Dir() + "/certs", ".crt")) {
            // "ValidCertificatePathTest1EE.crt" is left out as an end-entity certificate, while
            // "TrustAnchorRootCertificate.crt" stays.
            if (!EndsWith(f, "EE.crt")) cas.push_back(Load("certs", f));
        }
        for (const std::string &f : List(Dir() + "/crls", ".crl"))
            crls.push_back(Load("crls", f));
    }
};

const Index &TheIndex()
{
    // Built on the first call and shared by all later cases, so a run that skips every case never
    // reads the folders.
    static const Index index;
    return index;
}

bool SameName(const SigvName &a, const SigvName &b)
{
    return SigvCompareName(&a, &b) == SIGV_OK;
}

// CA certificates that can chain the given certificate, and the CRLs of their names.
void SelectFiles(const SigvCert *ee, std::vector<std::string> *caFiles, std::vector<std::string> *crlFiles)
{
    const Index &idx = TheIndex();
    std::vector<const SigvCert *> frontier = {ee};
    // Keyed by file, not by subject, because several CA certificates may share a name and all of
    // them have to be offered. It also ends the loop at a self-issued certificate, which would
    // otherwise find itself as its issuer again and again.
    std::set<std::string> chosen;
    while (!frontier.empty()) {
        const SigvCert *c = frontier.back();
        frontier.pop_back();
        for (const auto &ca : idx.cas) {
            // Names alone decide here. A CA with a bad signature or a wrong validity period is
            // still picked, so that the verifier, not this selection, has to refuse it.
            if (ca->cert != nullptr && chosen.count(ca->file) == 0 && SameName(ca->cert->tbs.subject, c->tbs.issuer)) {
                chosen.insert(ca->file);
                caFiles->push_back(ca->file);
                frontier.push_back(ca->cert);
            }
        }
    }
    for (const auto &crl : idx.crls) {
        for (const auto &ca : idx.cas) {
            if (crl->crl != nullptr && ca->cert != nullptr && chosen.count(ca->file) != 0 &&
                SameName(crl->crl->tbs.issuer, ca->cert->tbs.subject)) {
                crlFiles->push_back(crl->file);
                // One matching CA is enough; going on would list the CRL again for each chosen CA
                // of the same name.
                break;
            }
        }
    }
}

// Verifies one case's end-entity certificate; true for a valid path.
bool Verify(const std::string &name, std::string *why)
{
    std::unique_ptr<Decoded> ee = Load("certs", name + "EE.crt");
    // Counts as "not valid", so an Invalid... case passes on it, while a Valid... case fails and
    // prints this reason.
    if (ee->cert == nullptr) {
        *why = "end-entity certificate does not decode";
        return false;
    }
    std::vector<std::string> caFiles, crlFiles;
    SelectFiles(ee->cert, &caFiles, &crlFiles);
    SigvCtxParam p{sizeof(SigvCtxParam), {}};
    SigvVerifyCtx *ctx = nullptr;
    EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
    // Keeps the decoded files alive until the function returns, which is after the context has
    // been destroyed.
    std::vector<std::unique_ptr<Decoded>> keep;
    for (const std::string &f : caFiles) {
        keep.push_back(Load("certs", f));
        if (keep.back()->cert != nullptr) {
            const SigvStatus st = SigvPkiAddCert(ctx, keep.back()->cert);
            EXPECT_TRUE(st == SIGV_OK || st == SIGV_ERR_CERT_DUPLICATE) << f;
        }
    }
    for (const std::string &f : crlFiles) {
        keep.push_back(Load("crls", f));
        if (keep.back()->crl != nullptr) {
            // Some CRL files of the suite are copies of one another.
            const SigvStatus st = SigvPkiAddCrl(ctx, keep.back()->crl);
            EXPECT_TRUE(st == SIGV_OK || st == SIGV_ERR_CRL_DUPLICATE) << f;
        }
    }
    // Set by hand, since no timestamp supplies a time here. The verdicts therefore depend on the
    // day the test runs.
    ctx->verifyTime = static_cast<int64_t>(std::time(nullptr));
    uint32_t valid = 0;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvPkiVerifyCert(ctx, ee->cert, 1, 0, &valid);
    const std::string log = testing::internal::GetCapturedStdout();
    char code[32];
    std::snprintf(code, sizeof(code), "status %08x", st);
    *why = std::string(code) + " with " + std::to_string(caFiles.size()) + " CA certificates and " +
           std::to_string(crlFiles.size()) + " CRLs\n" + log;
    SigvVerifyDestroyCtx(ctx);
    return st == SIGV_OK && valid == 1;
}

class Pkits : public ::testing::TestWithParam<const char *> {};

TEST_P(Pkits, VerdictFollowsTheName)
{
    // Without this skip, missing data would make each end-entity certificate fail to decode, and
    // every Invalid... case would pass without testing anything.
    if (Dir().empty() || ReadBytes(Dir() + "/certs/TrustAnchorRootCertificate.crt").empty()) {
        GTEST_SKIP() << "PKITS data not installed (python3-cryptography-vectors)";
    }
    const std::string name = GetParam();
    // rfind with position 0 matches at the start only: "Validpre2000UTCnotBeforeDateTest3" is
    // expected valid, "InvalidcAFalseTest2" is not.
    const bool expectValid = name.rfind("Valid", 0) == 0;
    std::string why;
    EXPECT_EQ(Verify(name, &why), expectValid) << why;
}

// Signatures, validity periods, name chaining, basic revocation, self-issued
// certificates (CRL signing), basic constraints (cA) and key usage.
INSTANTIATE_TEST_SUITE_P(
    InScope, Pkits,
    ::testing::Values(
        // 4.1 signature verification
        "ValidCertificatePathTest1", "InvalidCASignatureTest2", "InvalidEESignatureTest3",
        // 4.2 validity periods
        "InvalidCAnotBeforeDateTest1", "InvalidEEnotBeforeDateTest2", "Validpre2000UTCnotBeforeDateTest3",
        "ValidGeneralizedTimenotBeforeDateTest4", "InvalidCAnotAfterDateTest5", "InvalidEEnotAfterDateTest6",
        "Invalidpre2000UTCEEnotAfterDateTest7", "ValidGeneralizedTimenotAfterDateTest8",
        // 4.3 name chaining
        "InvalidNameChainingTest1", "InvalidNameChainingOrderTest2", "ValidNameUIDsTest6",
        "ValidRFC3280MandatoryAttributeTypesTest7", "ValidRFC3280OptionalAttributeTypesTest8",
        "ValidUTF8StringEncodedNamesTest9",
        // 4.4 basic certificate revocation
        "InvalidMissingCRLTest1", "InvalidRevokedCATest2", "InvalidRevokedEETest3", "InvalidBadCRLSignatureTest4",
        "InvalidBadCRLIssuerNameTest5", "InvalidWrongCRLTest6", "ValidTwoCRLsTest7", "InvalidOldCRLnextUpdateTest11",
        "Invalidpre2000CRLnextUpdateTest12", "ValidGeneralizedTimeCRLnextUpdateTest13",
        "ValidNegativeSerialNumberTest14", "InvalidNegativeSerialNumberTest15", "ValidLongSerialNumberTest16",
        "ValidLongSerialNumberTest17", "InvalidLongSerialNumberTest18", "ValidSeparateCertificateandCRLKeysTest19",
        "InvalidSeparateCertificateandCRLKeysTest20", "InvalidSeparateCertificateandCRLKeysTest21",
        // 4.5 paths with self-issued certificates
        "ValidBasicSelfIssuedOldWithNewTest1", "InvalidBasicSelfIssuedOldWithNewTest2",
        "ValidBasicSelfIssuedNewWithOldTest3", "ValidBasicSelfIssuedNewWithOldTest4",
        "InvalidBasicSelfIssuedNewWithOldTest5", "ValidBasicSelfIssuedCRLSigningKeyTest6",
        "InvalidBasicSelfIssuedCRLSigningKeyTest7", "InvalidBasicSelfIssuedCRLSigningKeyTest8",
        // 4.6 basic constraints (cA)
        "InvalidMissingbasicConstraintsTest1", "InvalidcAFalseTest2", "InvalidcAFalseTest3",
        "ValidbasicConstraintsNotCriticalTest4",
        // 4.7 key usage
        "InvalidkeyUsageCriticalkeyCertSignFalseTest1", "InvalidkeyUsageNotCriticalkeyCertSignFalseTest2",
        "ValidkeyUsageNotCriticalTest3", "InvalidkeyUsageCriticalcRLSignFalseTest4",
        "InvalidkeyUsageNotCriticalcRLSignFalseTest5"),
    [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

} // namespace
