// CRL update lists and certificate and CRL information lists, on bundles of
// the test PKI and on hand-made lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "sigv/sigv_crl_update.h"
#include "sigv/sigv_verify.h"
#include "sigv_crl_internal.h"
#include "sigv_oid.h"
#include "test_util.h"

namespace {

using sigvtest::Base64Lines;
using sigvtest::Pki;
using sigvtest::ReadBytes;

std::string CertSerialHex(const std::string &pem)
{
    const std::string cmd = "openssl x509 -noout -serial -in " + Pki(pem);
    FILE *p = popen(cmd.c_str(), "r");
    char line[256] = {0};
    const bool ok = p != nullptr && fgets(line, sizeof(line), p) != nullptr;
    if (p != nullptr) pclose(p);
    std::string s = ok ? std::string(line) : "";
    s = s.substr(s.find('=') + 1);
    while (!s.empty() && (s.back() == '\n'))
        s.pop_back();
    return s.size() % 2 ? "0" + s : s;
}

// A context trusting root 1, and the update list of one bundle.
struct Decoded {
    SigvVerifyCtx *ctx = nullptr;
    SigvCrlUpdateList *list = nullptr;
    std::vector<uint8_t> data;
    SigvStatus status = 0;
    Decoded(const std::string &bundle, uint32_t verify, uint32_t withCerts, const char *root = "root1.pem")
    {
        SigvCtxParam p{sizeof(SigvCtxParam), {}};
        EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
        EXPECT_EQ(SigvVerifyAddCertFile(ctx, Pki(root).c_str()), SIGV_OK);
        data = ReadBytes(Pki(bundle));
        const SigvUpdateInput input{data.data(), static_cast<uint32_t>(data.size()), verify, withCerts};
        testing::internal::CaptureStdout();
        status = SigvDecodeCrlToList(ctx, &input, &list);
        testing::internal::GetCapturedStdout();
    }
    ~Decoded()
    {
        if (list != nullptr) {
            EXPECT_EQ(SigvFreeUpdateList(list), SIGV_OK);
        }
        SigvVerifyDestroyCtx(ctx);
    }
};

TEST(CrlUpdateList, DecodesAVerifiedBundle)
{
    Decoded d("crls-root1.pem", 1, 1);
    ASSERT_EQ(d.status, SIGV_OK);
    ASSERT_EQ(d.list->itemCount, 3);
    ASSERT_EQ(d.list->certCount, 1);
    const SigvUpdateItem *rootCrl = d.list->items[0];
    const SigvUpdateItem *caCrl = d.list->items[1];
    const SigvUpdateItem *ca = d.list->items[2];
    EXPECT_EQ(rootCrl->kind, SIGV_UPDATE_KIND_CRL);
    EXPECT_STREQ(rootCrl->name, "CN=Tamrix Test Root 1,O=Tamrix,C=CN");
    EXPECT_STREQ(caCrl->name, "C=CN,O=Tamrix,CN=Tamrix Test Code CA");
    EXPECT_GT(caCrl->crlNumber, 0);
    EXPECT_GT(caCrl->thisUpdate, 1700000000);
    EXPECT_NE(caCrl->der, nullptr);
    // A CRL item carries the serial of the certificate that issued it.
    EXPECT_EQ(sigvtest::Hex(rootCrl->serial, rootCrl->serialLen), CertSerialHex("root1.pem"));
    EXPECT_EQ(sigvtest::Hex(caCrl->serial, caCrl->serialLen), CertSerialHex("inter.pem"));
    EXPECT_EQ(ca->kind, SIGV_UPDATE_KIND_CERT);
    EXPECT_STREQ(ca->name, "C=CN,O=Tamrix,CN=Tamrix Test Code CA");
    EXPECT_EQ(sigvtest::Hex(ca->serial, ca->serialLen), CertSerialHex("inter.pem"));
}

TEST(CrlUpdateList, DecodeRefusals)
{
    // CRLs under another root do not verify.
    EXPECT_EQ(Decoded("crls-root1.pem", 1, 0, "root-untrusted.pem").status, SIGV_ERR_CRL_INFO);
    // Certificates only come with verification.
    EXPECT_EQ(Decoded("crls-root1.pem", 0, 1).status, SIGV_ERR_PARAM);
    // Without verification nothing is checked and no serial is known.
    Decoded plain("crls-root1.pem", 0, 0, "root-untrusted.pem");
    ASSERT_EQ(plain.status, SIGV_OK);
    ASSERT_EQ(plain.list->itemCount, 2);
    EXPECT_EQ(plain.list->certCount, 0);
    EXPECT_EQ(plain.list->items[0]->serialLen, 0u);
}

TEST(CrlUpdateList, ANumberBeyond32BitsIsNone)
{
    // The code CA's CRL in each bundle: 0x7FFFFFFF is its number; one of 5,
    // 9 or 20 octets leaves it without (0).
    const struct {
        const char *bundle;
        int32_t number;
    } cases[] = {{"crls-number-4.pem", 0x7FFFFFFF},
                 {"crls-number-5.pem", 0},
                 {"crls-number-9.pem", 0},
                 {"crls-number-20.pem", 0}};
    for (const auto &c : cases) {
        Decoded d(c.bundle, 1, 1);
        ASSERT_EQ(d.status, SIGV_OK) << c.bundle;
        ASSERT_EQ(d.list->itemCount, 3) << c.bundle;
        EXPECT_STREQ(d.list->items[1]->name, "C=CN,O=Tamrix,CN=Tamrix Test Code CA");
        EXPECT_EQ(d.list->items[1]->crlNumber, c.number) << c.bundle;
        EXPECT_GT(d.list->items[0]->crlNumber, 0) << c.bundle; // root 1's CRL, as it is
    }
}

// --- comparison on hand-made lists ------------------------------------------------

struct List {
    SigvCrlUpdateList *list = nullptr;
    std::vector<std::vector<uint8_t>> ders;
    List() { list = static_cast<SigvCrlUpdateList *>(calloc(1, sizeof(SigvCrlUpdateList))); }
    ~List()
    {
        if (list != nullptr) {
            EXPECT_EQ(SigvFreeUpdateList(list), SIGV_OK);
        }
    }
    SigvUpdateItem Item(uint8_t kind, const char *name, const std::string &der, uint8_t serial)
    {
        ders.emplace_back(der.begin(), der.end());
        SigvUpdateItem item{};
        item.kind = kind;
        item.der = ders.back().data();
        item.derLen = static_cast<uint32_t>(der.size());
        std::strncpy(item.name, name, sizeof(item.name) - 1);
        item.serial[0] = serial;
        item.serialLen = 1;
        return item;
    }
    List &Crl(const char *issuer, int32_t number, int64_t thisUpdate, uint8_t issuerSerial)
    {
        SigvUpdateItem item = Item(SIGV_UPDATE_KIND_CRL, issuer, std::string("crl:") + issuer, issuerSerial);
        item.crlNumber = number;
        item.thisUpdate = thisUpdate;
        EXPECT_EQ(InternalAddToUpdateList(list, &item, nullptr), SIGV_OK);
        return *this;
    }
    List &Cert(const char *subject, const std::string &der, uint8_t serial)
    {
        SigvUpdateItem item = Item(SIGV_UPDATE_KIND_CERT, subject, der, serial);
        EXPECT_EQ(InternalAddToUpdateList(list, &item, nullptr), SIGV_OK);
        return *this;
    }
    List &Revokes(uint8_t serial)
    {
        SigvCrlInfo info{};
        SigvSerial entry{};
        entry.octets[0] = serial;
        entry.len = 1;
        info.revoked = &entry;
        info.revokedCount = 1;
        uint32_t index = 0;
        while (index < SIGV_UPDATE_REVOKE_LISTS && list->revoked[index].count > 0)
            ++index;
        EXPECT_EQ(SigvCopyRevokeList(list, &index, &info), SIGV_OK);
        return *this;
    }
};

struct EmptyCtx {
    SigvVerifyCtx *ctx = nullptr;
    EmptyCtx()
    {
        SigvCtxParam p{sizeof(SigvCtxParam), {}};
        EXPECT_EQ(SigvVerifyCreateCtx(&ctx, &p), SIGV_OK);
    }
    ~EmptyCtx() { SigvVerifyDestroyCtx(ctx); }
};

// "name:number" for CRLs and "name:der" for certificates, in result order.
std::vector<std::string> Describe(const SigvCrlUpdateList *list)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->itemCount; ++i) {
        const SigvUpdateItem *item = list->items[i];
        out.push_back(std::string(item->name) + ":" +
                      (item->kind == SIGV_UPDATE_KIND_CRL
                           ? std::to_string(item->crlNumber)
                           : std::string(reinterpret_cast<const char *>(item->der), item->derLen)));
    }
    return out;
}

SigvStatus Compare(List &oldList, List &newList, std::vector<std::string> *result)
{
    EmptyCtx ctx;
    SigvCrlUpdateList *out = nullptr;
    testing::internal::CaptureStdout();
    const SigvStatus st = SigvCrlUpdateListCompare(ctx.ctx, oldList.list, newList.list, &out);
    testing::internal::GetCapturedStdout();
    if (out != nullptr) {
        *result = Describe(out);
        EXPECT_EQ(SigvFreeUpdateList(out), SIGV_OK);
    }
    return st;
}

TEST(CrlUpdateCompare, CrlsWithoutNumberCompareAsNumberZero)
{
    // Number 0 on both sides: the later thisUpdate keeps the new CRL, an
    // earlier one disagrees with the numbers' tie (0x88200106), as does a
    // CRL without number after a numbered one. An older CRL never wins.
    const auto compare = [](const char *oldBundle, const char *newBundle, std::string *codeCaCrl) {
        Decoded oldList(oldBundle, 1, 1);
        Decoded newList(newBundle, 1, 1);
        EmptyCtx ctx;
        SigvCrlUpdateList *out = nullptr;
        testing::internal::CaptureStdout();
        const SigvStatus st = SigvCrlUpdateListCompare(ctx.ctx, oldList.list, newList.list, &out);
        testing::internal::GetCapturedStdout();
        for (int32_t i = 0; out != nullptr && i < out->itemCount; ++i) {
            const SigvUpdateItem *item = out->items[i];
            if (item->kind == SIGV_UPDATE_KIND_CRL && std::strcmp(item->name, newList.list->items[1]->name) == 0) {
                const bool fromNew = item->derLen == newList.list->items[1]->derLen &&
                                     std::memcmp(item->der, newList.list->items[1]->der, item->derLen) == 0;
                *codeCaCrl = fromNew ? "new" : "old";
            }
        }
        if (out != nullptr) {
            EXPECT_EQ(SigvFreeUpdateList(out), SIGV_OK);
        }
        return st;
    };
    std::string kept;
    EXPECT_EQ(compare("crls-number-5.pem", "crls-number-9.pem", &kept), SIGV_OK);
    EXPECT_EQ(kept, "new");
    EXPECT_EQ(compare("crls-number-9.pem", "crls-number-5.pem", &kept), SIGV_ERR_CRL_INFO);
    EXPECT_EQ(compare("crls-root1.pem", "crls-number-20.pem", &kept), SIGV_ERR_CRL_INFO);
}

TEST(CrlUpdateCompare, NewerCrlOfAnIssuerWins)
{
    List oldList, newList;
    oldList.Crl("X", 5, 100, 1).Crl("Y", 3, 100, 2);
    newList.Crl("X", 6, 200, 1);
    std::vector<std::string> result;
    ASSERT_EQ(Compare(oldList, newList, &result), SIGV_OK);
    // X from the new list; Y, missing there, from the old one.
    EXPECT_EQ(result, (std::vector<std::string>{"X:6", "Y:3"}));
}

TEST(CrlUpdateCompare, OlderCrlKeepsTheInstalledOne)
{
    List oldList, newList;
    oldList.Crl("X", 5, 100, 1);
    newList.Crl("Z", 1, 100, 3).Crl("X", 4, 50, 1);
    std::vector<std::string> result;
    ASSERT_EQ(Compare(oldList, newList, &result), SIGV_OK);
    EXPECT_EQ(result, (std::vector<std::string>{"Z:1", "X:5"}));
}

TEST(CrlUpdateCompare, NumberAndTimeMustAgree)
{
    for (const auto &n : {std::pair<int32_t, int64_t>{6, 50}, {4, 200}, {5, 50}, {4, 100}}) {
        List oldList, newList;
        oldList.Crl("X", 5, 100, 1);
        newList.Crl("X", n.first, n.second, 1);
        std::vector<std::string> result;
        EXPECT_EQ(Compare(oldList, newList, &result), SIGV_ERR_CRL_INFO) << n.first << " " << n.second;
    }
    List oldList, newList;
    oldList.Crl("X", 5, 100, 1);
    newList.Crl("X", 5, 100, 1);
    std::vector<std::string> result;
    EXPECT_EQ(Compare(oldList, newList, &result), SIGV_OK);
    EXPECT_EQ(result, (std::vector<std::string>{"X:5"}));
}

TEST(CrlUpdateCompare, RevokedIssuersAreLeftOut)
{
    // The new root CRL revokes serial 7: the old CA certificate with that
    // serial and the old CRL it issued are not carried over.
    List oldList, newList;
    oldList.Crl("Root", 1, 100, 1).Crl("CA", 1, 100, 7).Cert("CA", "ca-der", 7).Cert("CB", "cb-der", 8);
    newList.Crl("Root", 2, 200, 1).Revokes(7);
    std::vector<std::string> result;
    ASSERT_EQ(Compare(oldList, newList, &result), SIGV_OK);
    EXPECT_EQ(result, (std::vector<std::string>{"Root:2", "CB:cb-der"}));

    // Items of the new list whose serial the old root CRL revokes are dropped.
    List revoking, incoming;
    revoking.Crl("Root", 1, 100, 1).Revokes(9);
    incoming.Crl("Root", 2, 200, 1).Cert("CC", "cc-der", 9);
    ASSERT_EQ(Compare(revoking, incoming, &result), SIGV_OK);
    EXPECT_EQ(result, (std::vector<std::string>{"Root:2"}));
}

TEST(CrlUpdateCompare, DifferentCertificateOfOneNameKeepsTheInstalledOne)
{
    List oldList, newList;
    oldList.Crl("Root", 1, 100, 1).Cert("CA", "old-der", 7);
    newList.Crl("Root", 1, 100, 1).Cert("CA", "new-der", 8);
    std::vector<std::string> result;
    ASSERT_EQ(Compare(oldList, newList, &result), SIGV_OK);
    EXPECT_EQ(result, (std::vector<std::string>{"Root:1", "CA:old-der"}));
}

TEST(CrlUpdateCompare, ListChecks)
{
    List empty, dupCrl, dupCert, good;
    good.Crl("X", 1, 1, 1);
    dupCrl.Crl("X", 1, 1, 1).Crl("X", 2, 2, 1);
    dupCert.Cert("C", "same", 1).Cert("C", "same", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvCheckCrlUpdateList(empty.list), SIGV_ERR_CRL_LIST_EMPTY);
    EXPECT_EQ(SigvCheckCrlUpdateList(dupCrl.list), SIGV_ERR_CRL_SAME_ISSUER);
    EXPECT_EQ(SigvCheckCrlUpdateList(dupCert.list), SIGV_ERR_CRL_SAME_ISSUER);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SigvCheckCrlUpdateList(good.list), SIGV_OK);
    good.list->items[0]->kind = 3;
    EXPECT_EQ(SigvCheckCrlUpdateList(good.list), SIGV_ERR_PARAM);
    good.list->items[0]->kind = SIGV_UPDATE_KIND_CRL;
    // One certificate name with two different certificates is allowed.
    List twoCerts;
    twoCerts.Cert("C", "a", 1).Cert("C", "b", 2);
    EXPECT_EQ(SigvCheckCrlUpdateList(twoCerts.list), SIGV_OK);
}

TEST(CrlUpdateCompare, SixteenItemsOfAKind)
{
    List list;
    for (int i = 0; i < SIGV_UPDATE_MAX_PER_KIND; ++i) {
        list.Crl(("I" + std::to_string(i)).c_str(), 1, 1, 1);
    }
    SigvUpdateItem extra = list.Item(SIGV_UPDATE_KIND_CRL, "I16", "x", 1);
    EXPECT_EQ(InternalAddToUpdateList(list.list, &extra, nullptr), SIGV_ERR_CRL_INFO);
    EXPECT_EQ(list.list->itemCount, SIGV_UPDATE_MAX_PER_KIND);
    // Certificates still fit.
    list.Cert("C", "c", 2);
    // A list claiming 17 CRLs is refused by the free (and freed here by hand).
    list.list->itemCount = 18;
    EXPECT_EQ(SigvFreeUpdateList(list.list), SIGV_ERR_PARAM);
    list.list->itemCount = 17;
    EXPECT_EQ(SigvFreeUpdateList(list.list), SIGV_OK);
    list.list = nullptr;
    uint32_t index = SIGV_UPDATE_REVOKE_LISTS;
    SigvCrlInfo info{};
    SigvSerial entry{};
    info.revoked = &entry;
    info.revokedCount = 1;
    List other;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvCopyRevokeList(other.list, &index, &info), SIGV_ERR_LIST_FULL);
    testing::internal::GetCapturedStdout();
}

// --- information lists ----------------------------------------------------------------

TEST(CrlCertInfoList, DescribesABundle)
{
    // Root 1 and code CA CRLs with the code CA certificate, then code CA 2.
    std::vector<uint8_t> data = ReadBytes(Pki("crls-root1.pem"));
    const std::vector<uint8_t> ca2 = ReadBytes(Pki("inter2.pem"));
    data.insert(data.end(), ca2.begin(), ca2.end());
    SigvCrlCertInfoList *list = nullptr;
    ASSERT_EQ(SigvDecodeCrlCertInfoToList(data.data(), static_cast<uint32_t>(data.size()), &list), SIGV_OK);
    ASSERT_EQ(list->crlCount, 2);
    ASSERT_EQ(list->certCount, 2);
    EXPECT_STREQ(list->crls[0]->issuer, "CN=Tamrix Test Root 1,O=Tamrix,C=CN");
    EXPECT_EQ(list->crls[0]->issuerSize, std::strlen(list->crls[0]->issuer) + 1);
    EXPECT_EQ(list->crls[0]->sigAlgId, AOID_SHA256WITHRSAENCRYPTION);
    for (int i = 0; i < list->crlCount; ++i) {
        EXPECT_LT(list->crls[i]->thisUpdate, list->crls[i]->nextUpdate);
        EXPECT_GT(list->crls[i]->crlNumber, 0);
    }
    const SigvCertInfo *ca = list->certs[0];
    EXPECT_STREQ(ca->subject, "C=CN,O=Tamrix,CN=Tamrix Test Code CA");
    EXPECT_STREQ(ca->issuer, "CN=Tamrix Test Root 1,O=Tamrix,C=CN");
    EXPECT_EQ(sigvtest::Hex(ca->serial, ca->serialLen), CertSerialHex("inter.pem"));
    EXPECT_EQ(ca->sigAlgId, AOID_SHA256WITHRSAENCRYPTION);
    EXPECT_LT(ca->notBefore, ca->notAfter);
    EXPECT_EQ(ca->keyBits, 2048u); // RSA key, RSA signature
    EXPECT_EQ(list->certs[1]->sigAlgId, AOID_SHA256WITHECDSA);
    EXPECT_EQ(list->certs[1]->keyBits, 384u); // P-384 key, ECDSA signature
    EXPECT_EQ(SigvCrlCertInfoListFree(list), SIGV_OK);
}

TEST(CrlCertInfoList, KeyLengthFollowsTheSignatureFamily)
{
    // An EC key under an RSA authority is measured as RSA: no modulus, 0 bits.
    const std::string dir = testing::TempDir() + "/sigv-keybits-" + std::to_string(getpid());
    const std::string cmd = "set -e; rm -rf " + dir + "; mkdir -p " + dir + "; cd " + dir +
                            "; export OPENSSL_CONF=/dev/null"
                            "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=ca -out ca.pem "
                            "-addext basicConstraints=critical,CA:TRUE 2>/dev/null"
                            "; echo keyUsage=digitalSignature > ee.ext"
                            "; openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ee.key "
                            "-subj /CN=ee -out ee.csr 2>/dev/null"
                            "; openssl x509 -req -in ee.csr -CA ca.pem -CAkey ca.key -set_serial 5 -extfile ee.ext "
                            "-out ee.pem 2>/dev/null; cat ee.pem ca.pem > both.pem";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> ec = ReadBytes(Pki("signer-ec.pem"));
    const std::vector<uint8_t> both = ReadBytes(dir + "/both.pem");
    SigvCrlCertInfoList *list = nullptr;
    // Certificates alone are described too.
    ASSERT_EQ(SigvDecodeCrlCertInfoToList(both.data(), static_cast<uint32_t>(both.size()), &list), SIGV_OK);
    ASSERT_EQ(list->certCount, 2);
    EXPECT_EQ(list->certs[0]->keyBits, 0u);
    EXPECT_EQ(list->certs[1]->keyBits, 2048u);
    EXPECT_EQ(SigvCrlCertInfoListFree(list), SIGV_OK);
    ASSERT_EQ(SigvDecodeCrlCertInfoToList(ec.data(), static_cast<uint32_t>(ec.size()), &list), SIGV_OK);
    EXPECT_EQ(list->certs[0]->keyBits, 256u); // P-256 point of 65 octets
    EXPECT_EQ(SigvCrlCertInfoListFree(list), SIGV_OK);
    std::filesystem::remove_all(dir);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvDecodeCrlCertInfoToList(nullptr, 1, &list), SIGV_ERR_PARAM);
    EXPECT_EQ(SigvCrlCertInfoListFree(nullptr), SIGV_ERR_PARAM);
    testing::internal::GetCapturedStdout();
}

// --- whole CRL files ----------------------------------------------------------------

// The first CRL of a PEM file, as DER.
std::vector<uint8_t> FirstCrlDer(const std::string &pem)
{
    const std::string der = testing::TempDir() + "/sigv-whole-" + std::to_string(getpid()) + ".der";
    const std::string cmd = "openssl crl -in " + Pki(pem) + " -outform DER -out " + der;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> data = ReadBytes(der);
    std::filesystem::remove(der);
    return data;
}

std::vector<uint8_t> Bytes(const std::vector<std::string> &pieces)
{
    std::vector<uint8_t> out;
    for (const std::string &piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// The PEM file of root 1's CRL, the code CA's CRL and the code CA's
// certificate, cut into its blocks (each with its line end).
struct Blocks {
    std::string crl1;
    std::string crl2;
    std::string cert;
    std::vector<uint8_t> crl1Der;
};

Blocks CutBundle()
{
    const std::vector<uint8_t> pem = ReadBytes(Pki("crls-root1.pem"));
    const std::string text(pem.begin(), pem.end());
    const size_t second = text.find("-----BEGIN", 1);
    const size_t third = text.find("-----BEGIN", second + 1);
    return {text.substr(0, second), text.substr(second, third - second), text.substr(third),
            FirstCrlDer("crls-root1.pem")};
}

struct WholeCase {
    const char *what;
    std::vector<uint8_t> data;
    uint32_t verdict;
};

void ExpectVerdicts(const std::vector<WholeCase> &cases)
{
    for (const WholeCase &c : cases) {
        uint32_t verdict = 99;
        uint32_t crls = 99;
        testing::internal::CaptureStdout();
        const SigvStatus st =
            SigvCheckCrlFileWhole(c.data.data(), static_cast<uint32_t>(c.data.size()), &verdict, &crls);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st, SIGV_OK) << c.what;
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }
}

TEST(CrlFileWhole, OutsidePemBlocksOnlySpaceAnywhere)
{
    const Blocks b = CutBundle();
    ASSERT_FALSE(b.cert.empty());
    ASSERT_FALSE(b.crl1Der.empty());
    const std::string der(b.crl1Der.begin(), b.crl1Der.end());
    const std::string crlEnd = "-----END X509 CRL-----";
    std::string forged = "----BEGIN X509 CRL----\n" + Base64Lines(b.crl1Der) + "----END X509 CRL----\n";
    // What may lie outside a block, put before the first block, between two,
    // right after an END line's dashes and after the last block.
    const struct {
        const char *what;
        std::string data;
        uint32_t verdict;
    } kinds[] = {
        {"text", "# the code CA\n", SIGV_CRL_FILE_OUTSIDE_DATA},
        {"binary octets", std::string("\x01\xfe\x00\x7f", 4), SIGV_CRL_FILE_OUTSIDE_DATA},
        {"a CRL with four-dash armour", forged, SIGV_CRL_FILE_OUTSIDE_DATA},
        {"a DER CRL", der, SIGV_CRL_FILE_MIXED},
        {"blanks, tabs and line ends", " \t\r\n\n \t", SIGV_CRL_FILE_WHOLE},
    };
    ExpectVerdicts({{"the file", Bytes({b.crl1, b.crl2, b.cert}), SIGV_CRL_FILE_WHOLE}});
    const size_t dashes = b.crl1.find(crlEnd) + crlEnd.size();
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string endLine = b.crl1.substr(0, dashes) + k.data + b.crl1.substr(dashes);
        ExpectVerdicts({
            {"before the first block", Bytes({k.data, b.crl1, b.crl2, b.cert}), k.verdict},
            {"between two blocks", Bytes({b.crl1, k.data, b.crl2, b.cert}), k.verdict},
            {"inside an END line", Bytes({endLine, b.crl2, b.cert}), k.verdict},
            {"after the last block", Bytes({b.crl1, b.crl2, b.cert, k.data}), k.verdict},
        });
    }
}

TEST(CrlFileWhole, EveryPemBlockDecodesWhole)
{
    const Blocks b = CutBundle();
    std::vector<uint8_t> padded = b.crl1Der;
    padded.insert(padded.end(), {0x05, 0x00});
    const std::string crlWithTail = "-----BEGIN X509 CRL-----\n" + Base64Lines(padded) + "-----END X509 CRL-----\n";
    const std::string certBegin = "-----BEGIN CERTIFICATE-----";
    const std::string certBody = b.cert.substr(certBegin.size(), b.cert.find("-----END") - certBegin.size());
    const std::string certAsCrl = "-----BEGIN X509 CRL-----" + certBody + "-----END X509 CRL-----\n";
    std::string sameLine = b.crl2;
    sameLine.erase(sameLine.find('\n'), 1);
    std::string sixteen;
    for (int i = 0; i < 6; ++i) {
        sixteen += b.crl1 + b.crl2 + b.cert;
    }
    ExpectVerdicts({
        {"a damaged CRL block", Bytes({b.crl1, "-----BEGIN X509 CRL-----\nMIIB!!!!\n-----END X509 CRL-----\n"}),
         SIGV_CRL_FILE_BAD_BLOCK},
        {"a CRL block with octets after its CRL", Bytes({b.crl1, crlWithTail}), SIGV_CRL_FILE_BAD_BLOCK},
        {"a certificate in a CRL block", Bytes({b.crl1, certAsCrl}), SIGV_CRL_FILE_BAD_BLOCK},
        {"base64 on the BEGIN line", Bytes({b.crl1, sameLine}), SIGV_CRL_FILE_BAD_BLOCK},
        {"a block of another label", Bytes({b.crl1, "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"}),
         SIGV_CRL_FILE_BAD_BLOCK},
        {"a block without its end", Bytes({b.crl1, "-----BEGIN X509 CRL-----\nMIIB\n"}), SIGV_CRL_FILE_BAD_BLOCK},
        {"more blocks than one decode takes", Bytes({sixteen}), SIGV_CRL_FILE_BAD_BLOCK},
        {"CRLF line ends", Bytes({"\r\n", b.crl1, "\r\n", b.cert}), SIGV_CRL_FILE_WHOLE},
    });
}

TEST(CrlFileWhole, DerRecordsFillTheFile)
{
    const Blocks b = CutBundle();
    const std::string der(b.crl1Der.begin(), b.crl1Der.end());
    // The CRL's SEQUENCE (long form, two length octets) made to hold junk.
    ASSERT_EQ(b.crl1Der[1], 0x82);
    std::string stuffed = der + "junk";
    const uint32_t length = ((b.crl1Der[2] << 8) | b.crl1Der[3]) + 4;
    stuffed[2] = static_cast<char>(length >> 8);
    stuffed[3] = static_cast<char>(length & 0xFF);
    ExpectVerdicts({
        {"DER", Bytes({der}), SIGV_CRL_FILE_WHOLE},
        {"DER, two CRLs", Bytes({der, der}), SIGV_CRL_FILE_WHOLE},
        {"DER, text before", Bytes({"junk", der}), SIGV_CRL_FILE_BAD_BLOCK},
        {"DER, text between", Bytes({der, "junk", der}), SIGV_CRL_FILE_OUTSIDE_DATA},
        {"DER, junk inside a CRL's SEQUENCE", Bytes({stuffed}), SIGV_CRL_FILE_BAD_BLOCK},
        {"DER, a CRL cut short after one", Bytes({der, der.substr(0, der.size() - 1)}), SIGV_CRL_FILE_BAD_BLOCK},
        {"DER, 20 zeros after", Bytes({der, std::string(20, '\0')}), SIGV_CRL_FILE_OUTSIDE_DATA},
        {"DER, 40 zeros after", Bytes({der, std::string(40, '\0')}), SIGV_CRL_FILE_OUTSIDE_DATA},
        {"DER, a line end after", Bytes({der, "\n"}), SIGV_CRL_FILE_OUTSIDE_DATA},
        {"DER, then PEM", Bytes({der, "\n", b.crl2}), SIGV_CRL_FILE_MIXED},
        {"text alone", Bytes({"not a CRL at all, but long enough to be taken for DER\n"}), SIGV_CRL_FILE_BAD_BLOCK},
    });
}

TEST(CrlFileWhole, CountsTheCrlsAndChecksItsArguments)
{
    const Blocks b = CutBundle();
    const std::vector<uint8_t> pem = Bytes({b.crl1, b.crl2, b.cert});
    uint32_t verdict = 99;
    uint32_t crls = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SigvCheckCrlFileWhole(pem.data(), static_cast<uint32_t>(pem.size()), &verdict, &crls), SIGV_OK);
    EXPECT_EQ(crls, 2u);
    const std::vector<uint8_t> der = Bytes({std::string(b.crl1Der.begin(), b.crl1Der.end())});
    EXPECT_EQ(SigvCheckCrlFileWhole(der.data(), static_cast<uint32_t>(der.size()), &verdict, &crls), SIGV_OK);
    EXPECT_EQ(crls, 1u);
    EXPECT_EQ(SigvCheckCrlFileWhole(pem.data(), 0, &verdict, &crls), SIGV_ERR_PARAM);
    EXPECT_EQ(SigvCheckCrlFileWhole(nullptr, 1, &verdict, &crls), SIGV_ERR_PARAM);
    EXPECT_EQ(SigvCheckCrlFileWhole(pem.data(), static_cast<uint32_t>(pem.size()), nullptr, &crls), SIGV_ERR_PARAM);
    testing::internal::GetCapturedStdout();
}

} // namespace
