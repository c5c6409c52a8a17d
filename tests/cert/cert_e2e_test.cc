// tamrix-cert end to end: the real program (test build, trusting the test
// roots) in a private namespace, with openssl-made certificates, CRLs and
// signatures. Each case checks the exit status, standard output, the
// operation-log lines, the system-log lines and, for updates, the store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cert_e2e_support.h"
#include "sandbox.hpp"

namespace {

using cert_e2e::CertSandbox;
using cert_e2e::EndsWith;
using cert_e2e::Outcome;
using cert_e2e::Pki;
using Lines = std::vector<std::string>;

const std::string kHelp = "usage: tamrix-cert <option> [args]\n\n"
                          "Options:\n\n"
                          "\t-h, --help\t\t\tDisplays help information.\n\n"
                          "\t-u, --update\t\t\tUpdate the local CRL file after comparison.\n\n"
                          "args:\n\n"
                          "\tcmspath filepath crlpath.\tData signature verification.\n\n\n"
                          "*Note*\nLocal CRL files are stored in the default path.\n";
const std::string kShortUsage = "Usage:\n1. tamrix-cert cmsfile file crlfile\n2. tamrix-cert --update to_update_crl\n";
const std::string kVerified = "verify succeed.\nVerifyCmsFile:true\n";
const std::string kInfo = "<14> ";
const std::string kError = "<11> ";

std::string FileBytes(const std::string& path)
{
    return sandbox::ReadFile(path);
}

int ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class CertProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the sandbox needs root";
        }
    }
    // The operation-log lines of one command: "[<text>] Start" and "[<text>] <end>".
    static Lines Ops(const std::string& text, const std::string& end)
    {
        return {"[" + text + "] Start", "[" + text + "] " + end};
    }
    static std::string VerifyText(const std::string& sig, const std::string& content, const std::string& crl)
    {
        return "tamrix-cert " + sig + " " + content + " " + crl;
    }
};

// --- verification -------------------------------------------------------------

struct VerifyCase {
    const char* signature;
    const char* content;
    const char* crls;
    const char* tail; // last lines of standard output before "VerifyCmsFile:false", or null: verified
};

class Verification : public CertProgram, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verification, ExitStatusOutputAndLogs)
{
    const VerifyCase& c = GetParam();
    CertSandbox box;
    const std::string sig = Pki(c.signature);
    const std::string content = Pki(c.content);
    const std::string crls = Pki(c.crls);
    const Outcome r = box.Run({sig, content, crls});
    const std::string text = VerifyText(sig, content, crls);
    if (c.tail == nullptr) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, kVerified);
        EXPECT_EQ(r.operations, Ops(text, "Success"));
        EXPECT_EQ(r.syslog, Lines{kInfo + "[INFO] VerifyCmsFile:true!"});
    } else {
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(EndsWith(r.out, std::string(c.tail) + "VerifyCmsFile:false\n")) << r.out;
        EXPECT_EQ(r.operations, Ops(text, "Failed"));
        EXPECT_EQ(r.syslog, Lines{kInfo + "[INFO] VerifyCmsFile:false!"});
    }
    EXPECT_EQ(r.user, "root@localhost");
}

INSTANTIATE_TEST_SUITE_P(Good, Verification,
                         ::testing::Values(VerifyCase{"sig-rsa.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-rsa.pem", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-rsa-pkcs7.pem", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-rsa-sha384.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-rsa-sha512.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-pss.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-ec.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-ec-sha384.der", "content.bin", "crls.pem", nullptr},
                                           VerifyCase{"sig-rsa.der", "content.bin", "crls-newer.pem", nullptr},
                                           // Revoked for key compromise only after the signature was timestamped.
                                           VerifyCase{"sig-revoked-late.der", "content.bin", "crls-late.pem",
                                                      nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Refused, Verification,
    ::testing::Values(
        VerifyCase{"sig-rsa.der", "content-tampered.bin", "crls.pem", "verify signature not match.\n"},
        VerifyCase{"sig-ec.der", "content-tampered.bin", "crls.pem", "verify signature not match.\n"},
        VerifyCase{"sig-expired.der", "content.bin", "crls.pem", "verify signature error, code 88200014.\n"},
        VerifyCase{"sig-revoked.der", "content.bin", "crls.pem", "verify signature error, code 88200002.\n"},
        VerifyCase{"sig-revoked.der", "content.bin", "crls-late.pem", "verify signature error, code 88200002.\n"},
        // The code CA's CRL names the revoked signer's serial as 00 00 8A ...: that CRL is refused.
        VerifyCase{"sig-revoked.der", "content.bin", "crls-padded-serial.pem",
                   "verify signature error, code 88200012.\n"},
        // A signer certificate with extKeyUsage twice, codeSigning in the second.
        VerifyCase{"sig-eku-email-code.der", "content.bin", "crls.pem", "verify signature error, code 88200308.\n"},
        VerifyCase{"sig-wrong-root.der", "content.bin", "crls.pem", "verify signature error, code 88200004.\n"},
        VerifyCase{"sig-rsa.der", "content.bin", "crls-no-inter.pem", "verify signature error, code 88200012.\n"},
        VerifyCase{"sig-rsa.der", "content.bin", "crls-stale.pem", "verify signature error, code 88200012.\n"},
        VerifyCase{"sig-no-ts.der", "content.bin", "crls.pem", "verify signature error, code 88100001.\n"},
        VerifyCase{"sig-ts-only.der", "content.bin", "crls.pem", "verify signature error, code 88200007.\n"},
        VerifyCase{"sig-two-signers.der", "content.bin", "crls.pem", "verify signature error, code 88200308.\n"},
        VerifyCase{"content.bin", "content.bin", "crls.pem", "verify signature error, code 88200308.\n"},
        VerifyCase{"sig-rsa.der", "content.bin", "signer.pem", "Add CRL file /srv/pki/signer.pem failed.\n"}));

TEST_F(CertProgram, CrlsNumberedPast32BitsAreUsed)
{
    // The code CA's CRL numbered with 4 octets (0x7FFFFFFF), or with 5, 9 or
    // 20, which the library does not read: such a CRL counts as one without
    // extensions (a warning says so), and its entries revoke as any others.
    const std::string absent = "Extension value does not decode: the extensions are taken as absent.";
    const std::string revoked = "verify signature error, code 88200002.\nVerifyCmsFile:false\n";
    const struct {
        const char* crls;
        bool signerRevoked;
    } cases[] = {
        {"crls-number-4.pem", false},
        {"crls-number-5.pem", false},
        {"crls-number-9.pem", false},
        {"crls-number-20.pem", false},
        {"crls-number-5-revokes-signer.pem", true},
        {"crls-number-9-revokes-signer.pem", true},
        {"crls-number-20-revokes-signer.pem", true},
    };
    CertSandbox box;
    for (const auto& c : cases) {
        const Outcome r = box.Run({Pki("sig-rsa.der"), Pki("content.bin"), Pki(c.crls)});
        EXPECT_EQ(r.status, c.signerRevoked ? 255 : 0) << c.crls << ": " << r.out;
        EXPECT_TRUE(EndsWith(r.out, c.signerRevoked ? revoked : kVerified)) << c.crls << ": " << r.out;
        const bool fourOctets = std::string(c.crls) == "crls-number-4.pem";
        EXPECT_EQ(r.out.find(absent) == std::string::npos, fourOctets) << c.crls << ": " << r.out;
        EXPECT_EQ(r.syslog,
                  Lines{kInfo + (c.signerRevoked ? "[INFO] VerifyCmsFile:false!" : "[INFO] VerifyCmsFile:true!")})
            << c.crls;
    }
}

// Started with standard output closed (by a launcher): the connection to
// the system log, made at the first message, takes no standard descriptor,
// so what the program prints never lands there, and the system log gets
// its one message.
TEST_F(CertProgram, AClosedStandardOutputTakesNoFile)
{
    CertSandbox box;
    box.options.CloseDescriptor(STDOUT_FILENO);
    const std::string sig = Pki("sig-rsa.der");
    const std::string content = Pki("content.bin");
    const std::string crls = Pki("crls.pem");
    const Outcome r = box.Run({sig, content, crls});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.syslog, Lines{kInfo + "[INFO] VerifyCmsFile:true!"});
    EXPECT_EQ(r.operations, Ops(VerifyText(sig, content, crls), "Success"));
}

TEST_F(CertProgram, RelativePathsResolve)
{
    CertSandbox box;
    box.options.chdir = "/srv/pki";
    const Outcome r = box.Run({"sig-rsa.der", "./content.bin", "crls.pem"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kVerified);
    EXPECT_EQ(r.operations, Ops("tamrix-cert sig-rsa.der ./content.bin crls.pem", "Success"));
}

TEST_F(CertProgram, UnprivilegedUserVerifiesAndLogsBelowHome)
{
    CertSandbox box;
    const Outcome r = box.Run({Pki("sig-ec.der"), Pki("content.bin"), Pki("crls.pem")}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kVerified);
    EXPECT_EQ(r.operations, Ops(VerifyText(Pki("sig-ec.der"), Pki("content.bin"), Pki("crls.pem")), "Success"));
    EXPECT_EQ(r.user, "sandbox@localhost");
    EXPECT_EQ(ModeOf(box.UserHome("var/log/tamrix-probe/tamrix-cert-operation.log")), 0600);
    EXPECT_EQ(ModeOf(box.UserHome("var/log/tamrix-probe")), 0700);
}

TEST_F(CertProgram, ProductionBuildTrustsOnlyItsOwnRoots)
{
    CertSandbox box;
    box.programBinary = TAMRIX_CERT_BIN;
    box.options.Env("SSL_CERT_FILE=/srv/pki/root1.pem").Env("OPENSSL_CONF=/srv/pki/crls.pem");
    const Outcome r = box.Run({Pki("sig-rsa.der"), Pki("content.bin"), Pki("crls.pem")});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(EndsWith(r.out, "verify signature error, code 88200004.\nVerifyCmsFile:false\n")) << r.out;
}

// --- arguments and paths ------------------------------------------------------------

TEST_F(CertProgram, CommandForms)
{
    CertSandbox box;
    const struct {
        Lines args;
        int status;
        std::string out;
        std::string logged; // command text in the operation log
    } cases[] = {
        {{}, 255, kHelp, "tamrix-cert"},
        {{"-h"}, 0, kHelp, "tamrix-cert -h"},
        {{"--help", "extra"}, 0, kHelp, "tamrix-cert --help"},
        // Three operands are logged as they are, whatever the first is.
        {{"--help", "extra", "more"}, 0, kHelp, "tamrix-cert --help extra more"},
        {{"-u"}, 255, kShortUsage, "tamrix-cert -u"},
        {{"--update"}, 255, kShortUsage, "tamrix-cert --update"},
        {{"a", "b"}, 255, kShortUsage, "tamrix-cert"},
        {{"foo"}, 255, kShortUsage, "tamrix-cert"},
        {{"a", "b", "c", "d"}, 255, kShortUsage, "tamrix-cert"},
        {{"-x", "b", "c"}, 255, "filePath does not exist or is not a file/directory!\n", "tamrix-cert -x b c"},
    };
    for (const auto& c : cases) {
        const Outcome r = box.Run(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.operations, Ops(c.logged, c.status == 0 ? "Success" : "Failed")) << what;
        EXPECT_TRUE(r.syslog.empty()) << what;
    }
}

TEST_F(CertProgram, RefusedPaths)
{
    CertSandbox box;
    sandbox::WriteFile(box.Scratch("open.bin"), "x", 0666);
    sandbox::WriteFile(box.Scratch("group.bin"), "x", 0664);
    sandbox::WriteFile(box.Scratch("foreign.bin"), "x", 0644);
    ASSERT_EQ(chown(box.Scratch("foreign.bin").c_str(), 4343, 4343), 0);
    ASSERT_EQ(symlink("/srv/pki/sig-rsa.der", box.Scratch("link.der").c_str()), 0);
    {
        // An 11 GiB content file (sparse).
        sandbox::WriteFile(box.Scratch("huge.bin"), "");
        ASSERT_EQ(truncate(box.Scratch("huge.bin").c_str(), 11LL << 30), 0);
    }
    const std::string sig = Pki("sig-rsa.der");
    const std::string content = Pki("content.bin");
    const std::string crls = Pki("crls.pem");
    const std::string longPath = "/srv/pki/" + std::string(1015, 'a');
    const struct {
        Lines args;
        std::string out;
    } cases[] = {
        {{"", content, crls}, "filePathLen out of bounds!\n"},
        {{sig, "/srv/pki/content bin", crls}, "filePath has an illegal character!\n"},
        {{sig, "/srv/pki/content+bin", crls}, "filePath has an illegal character!\n"},
        {{sig, "/srv/pki/../pki/content.bin", crls}, "filePath has an illegal character!\n"},
        {{sig, content, "/srv/pki/missing.pem"}, "filePath does not exist or is not a file/directory!\n"},
        {{"/srv/scratch/link.der", content, crls}, "filePath does not exist or is not a file/directory!\n"},
        {{sig, "/srv/scratch/open.bin", crls}, "Please check the write permission!\n"},
        {{sig, "/srv/scratch/group.bin", crls}, "Please check the write permission!\n"},
        {{sig, "/srv/scratch/foreign.bin", crls}, "Please check the folder owner!\n"},
        {{sig, "/srv/scratch/huge.bin", crls}, "fileSize out of bounds!\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = box.Run(c.args);
        EXPECT_EQ(r.status, 255) << c.args[0] << " " << c.args[1] << " " << c.args[2];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1] << " " << c.args[2];
        ASSERT_EQ(r.operations.size(), 2u);
        EXPECT_EQ(r.operations[1].substr(r.operations[1].size() - 6), "Failed");
        EXPECT_TRUE(r.syslog.empty());
    }
    // An operand of 1024 characters is refused before anything is logged.
    const Outcome r = box.Run({longPath, content, crls});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Illegal parameters!\nThe log is abnormal. Check the log status!\n");
    EXPECT_TRUE(r.operations.empty());
}

TEST_F(CertProgram, UnwritableLogStopsBeforeTheCommand)
{
    CertSandbox box;
    sandbox::TempDir readOnly;
    box.options.RoBind(readOnly.Path(), "/var/log/tamrix-probe");
    const Outcome r = box.Run({"-h"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Open error!\nlog open error!\nThe log is abnormal. Check the log status!\n");
}

// --- CRL update -----------------------------------------------------------------

const std::string kFirstCopy = "update crl file success!\n";
const std::string kNoUpdate =
    "input CRL is same with or older than local, or local CRL is invalid for our key. no update!\n";
const std::string kNoUpdateLog = kInfo +
                                 "[INFO] input CRL is same with or older than local,or local CRL is invalid for "
                                 "our key, No update!";
const std::string kNewer = "update crl file success!\ninput CRL is newer, update to local success\n";
const std::string kNewerLog = kInfo + "[INFO] input CRL is newer, update to local success";
const std::string kFailed = "CRL update failed!\n";
const std::string kFailedLog = kInfo + "[INFO] CRL update failed!";

std::string Update(const std::string& name)
{
    return Pki("update/" + name);
}

std::string Fixture(const std::string& name)
{
    return FileBytes(cert_e2e::PkiFolder() + "/update/" + name);
}

TEST_F(CertProgram, UpdateFirstSameNewerOlder)
{
    CertSandbox box;
    const std::string stored = box.RootStore("tamrixsip.crl");
    const struct {
        const char* input;
        std::string tail; // end of standard output
        Lines syslog;
        const char* storedAfter;
    } steps[] = {
        {"root1.crl", kFirstCopy, {}, "root1.crl"},
        {"root1.crl", kNoUpdate, {kNoUpdateLog}, "root1.crl"},
        {"root1-newer.crl", kNewer, {kNewerLog}, "root1-newer.crl"},
        {"root1.crl", kNoUpdate, {kNoUpdateLog}, "root1-newer.crl"},
        // Newer, but without the code CA's CRL that the store holds.
        {"root1-uncovered.crl", kNoUpdate, {kNoUpdateLog}, "root1-newer.crl"},
    };
    for (const auto& s : steps) {
        const Outcome r = box.Run({"-u", Update(s.input)});
        EXPECT_EQ(r.status, 0) << s.input << ": " << r.out;
        EXPECT_TRUE(EndsWith(r.out, s.tail)) << s.input << ": " << r.out;
        EXPECT_EQ(r.operations, Ops("tamrix-cert -u", "Success")) << s.input;
        EXPECT_EQ(r.syslog, s.syslog) << s.input;
        EXPECT_EQ(FileBytes(stored), Fixture(s.storedAfter)) << s.input;
        EXPECT_EQ(ModeOf(stored), 0600);
    }
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip_g2.crl")), -1);
}

TEST_F(CertProgram, UpdateOrdersCrlsNumberedPast32BitsByThisUpdate)
{
    // The code CA's CRLs numbered with 5, 9 or 20 octets have no number the
    // library reads; the update takes them, and compares thisUpdate as for
    // every CRL: an hour apart by their octets (from two hours ahead for 4
    // octets), half an hour later for those that revoke the Test Signer.
    CertSandbox box;
    const std::string stored = box.RootStore("tamrixsip.crl");
    const struct {
        const char* input;
        bool newer;
        const char* storedAfter;
    } steps[] = {
        {"root1.crl", true, "root1.crl"},
        {"number-4.crl", true, "number-4.crl"},
        {"number-5.crl", true, "number-5.crl"},
        {"number-5-revokes-signer.crl", true, "number-5-revokes-signer.crl"},
        {"number-5.crl", false, "number-5-revokes-signer.crl"},
        {"number-4.crl", false, "number-5-revokes-signer.crl"},
        {"number-9.crl", true, "number-9.crl"},
        {"number-9-revokes-signer.crl", true, "number-9-revokes-signer.crl"},
        {"number-20.crl", true, "number-20.crl"},
        {"number-20-revokes-signer.crl", true, "number-20-revokes-signer.crl"},
        {"number-9-revokes-signer.crl", false, "number-20-revokes-signer.crl"},
        {"root1-newer.crl", false, "number-20-revokes-signer.crl"},
    };
    bool first = true;
    for (const auto& s : steps) {
        const Outcome r = box.Run({"-u", Update(s.input)});
        EXPECT_EQ(r.status, 0) << s.input << ": " << r.out;
        const std::string tail = first ? kFirstCopy : s.newer ? kNewer : kNoUpdate;
        EXPECT_TRUE(EndsWith(r.out, tail)) << s.input << ": " << r.out;
        EXPECT_EQ(r.syslog, first ? Lines{} : Lines{s.newer ? kNewerLog : kNoUpdateLog}) << s.input;
        EXPECT_EQ(FileBytes(stored), Fixture(s.storedAfter)) << s.input;
        first = false;
    }
}

TEST_F(CertProgram, UpdateUnderRootTwoGoesToTheSecondFile)
{
    CertSandbox box;
    Outcome r = box.Run({"-u", Update("root2.crl")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kFirstCopy)) << r.out;
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip_g2.crl")), Fixture("root2.crl"));
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip_g2.crl")), 0600);
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip.crl")), -1);

    r = box.Run({"--update", Update("root2-newer.crl")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kNewer)) << r.out;
    EXPECT_EQ(r.operations, Ops("tamrix-cert --update", "Success"));
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip_g2.crl")), Fixture("root2-newer.crl"));
}

TEST_F(CertProgram, UpdateRefusals)
{
    CertSandbox box;
    ASSERT_EQ(mkdir(box.Scratch("folder.crl").c_str(), 0755), 0);
    ASSERT_EQ(box.Run({"-u", Update("root1.crl")}).status, 0);
    const std::string before = FileBytes(box.RootStore("tamrixsip.crl"));
    const struct {
        std::string input;
        std::string out; // exact, or the end when `tail`
        bool tail;
        Lines syslog;
    } cases[] = {
        {Update("foreign.crl"), kFailed, true, {kFailedLog}},
        {Update("size-32769.crl"),
         "The crl file size(32769) is too large!",
         false,
         {kError + "[ERROR] The crl file size(32769) is too large!"}},
        {Update("root1.CRL"),
         "Compare crl suffix name failed!\nInvalid file type!\n",
         false,
         {kError + "[ERROR] The usr input crl file type is invalid!", kError + "[ERROR] Invalid file type!"}},
        {Update("root1.pem"),
         "Compare crl suffix name failed!\nInvalid file type!\n",
         false,
         {kError + "[ERROR] The usr input crl file type is invalid!", kError + "[ERROR] Invalid file type!"}},
        {Update("missing.crl"), "filePath does not exist or is not a file/directory!\n" + kShortUsage, false, {}},
        {"/srv/scratch/folder.crl",
         "FilePath is not a regular file!\nIllegal parameters!\n",
         false,
         {kError + "[ERROR] Illegal parameters!!"}},
        {"/srv/pki/update/root1 .crl", "filePath has an illegal character!\n" + kShortUsage, false, {}},
        {std::string(4096, 'a'), "Illegal parameters!\n", false, {}},
    };
    for (const auto& c : cases) {
        const Outcome r = box.Run({"-u", c.input});
        const std::string what = c.input.substr(0, 40);
        EXPECT_EQ(r.status, 255) << what;
        if (c.tail) {
            EXPECT_TRUE(EndsWith(r.out, c.out)) << what << ": " << r.out;
        } else {
            EXPECT_EQ(r.out, c.out) << what;
        }
        EXPECT_EQ(r.operations, Ops("tamrix-cert -u", "Failed")) << what;
        EXPECT_EQ(r.syslog, c.syslog) << what;
        EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")), before) << what;
    }
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip_g2.crl")), -1);
    // 32768 bytes are accepted (the same CRLs, so nothing changes).
    const Outcome r = box.Run({"-u", Update("size-32768.crl")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoUpdate);
}

TEST_F(CertProgram, UpdateTakesOnlyWholeFiles)
{
    // A newer input with something outside its blocks, a block that does
    // not decode, or PEM and DER in one file is refused, whatever the rest
    // holds, and the store keeps its older CRLs; blanks and line ends
    // anywhere outside the blocks are taken and stored as they are.
    CertSandbox box;
    ASSERT_EQ(box.Run({"-u", Update("root1.crl")}).status, 0);
    const std::string before = FileBytes(box.RootStore("tamrixsip.crl"));
    const std::string newer = Fixture("root1-newer.crl");
    const std::string der = Fixture("root1-der.crl");
    const size_t second = newer.find("-----BEGIN", 1);
    const std::string first = newer.substr(0, second);
    const std::string rest = newer.substr(second);
    const std::string crlEnd = "-----END X509 CRL-----";
    const size_t dashes = first.find(crlEnd) + crlEnd.size();
    // A CRL of another file between four-dash armour lines.
    const std::string foreign = Fixture("foreign.crl");
    const std::string crlBegin = "-----BEGIN X509 CRL-----";
    const std::string forged = "----BEGIN X509 CRL----" +
                               foreign.substr(crlBegin.size(), foreign.find(crlEnd) - crlBegin.size()) +
                               "----END X509 CRL----\n";
    // The DER file's first record: a SEQUENCE with two length octets.
    ASSERT_EQ(static_cast<uint8_t>(der[1]), 0x82);
    const size_t firstRecord =
        4 + (static_cast<size_t>(static_cast<uint8_t>(der[2])) << 8 | static_cast<uint8_t>(der[3]));
    const std::string outside = "has data outside its blocks!";
    const std::string badBlock = "has a block that can not be decoded!";
    const std::string mixed = "mixes PEM and DER!";
    const struct {
        const char* name;
        std::string content;
        std::string refusal; // "" for a whole file
    } cases[] = {
        // PEM: text, binary octets or a forged CRL before, between, inside
        // an END line, after.
        {"before.crl", "CRLs:\n" + newer, outside},
        {"between.crl", first + "# the code CA\n" + rest, outside},
        {"binary.crl", first + std::string("\x01\xfe\x00\x7f", 4) + rest, outside},
        {"forged.crl", first + forged + rest, outside},
        {"end-line.crl", first.substr(0, dashes) + "GARBAGE" + first.substr(dashes) + rest, outside},
        {"after.crl", newer + "junk", outside},
        {"nul.crl", newer + std::string(8, '\0'), outside},
        {"damaged.crl", newer + "-----BEGIN X509 CRL-----\nMIIB!!!!\n-----END X509 CRL-----\n", badBlock},
        {"key.crl", newer + "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", badBlock},
        {"pem-der.crl", first + der + rest, mixed},
        // DER: before, between, after; PEM behind it.
        {"der-before.crl", "junk" + der, badBlock},
        {"der-between.crl", der.substr(0, firstRecord) + "junk" + der.substr(firstRecord), outside},
        {"der-tail.crl", der + std::string(20, '\0'), outside},
        {"der-pem.crl", der + newer, mixed},
        {"text.crl", "not a CRL at all, but long enough to be taken for DER\n", badBlock},
        {"empty.crl", "", "is empty!"},
        // Whole: DER, and PEM with blanks and line ends around every block.
        {"der.crl", der, ""},
        {"blank.crl", "\r\n \t\n" + first + " \t\r\n" + rest + "\n \t\r\n", ""},
    };
    for (const auto& c : cases) {
        sandbox::WriteFile(box.Scratch(c.name), c.content, 0644);
        const Outcome r = box.Run({"-u", std::string("/srv/scratch/") + c.name});
        const bool whole = c.refusal.empty();
        EXPECT_EQ(r.status, whole ? 0 : 255) << c.name;
        EXPECT_EQ(r.operations, Ops("tamrix-cert -u", whole ? "Success" : "Failed")) << c.name;
        if (!whole) {
            const std::string message = std::string("The crl file /srv/scratch/") + c.name + " " + c.refusal;
            EXPECT_TRUE(EndsWith(r.out, message + "\n")) << c.name << ": " << r.out;
            EXPECT_EQ(r.syslog, Lines{kError + "[ERROR] " + message}) << c.name;
            EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")), before) << c.name;
        }
    }
    // der.crl holds the stored CRLs (no update); blank.crl the newer ones.
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")), "\r\n \t\n" + first + " \t\r\n" + rest + "\n \t\r\n");
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip_g2.crl")), -1);
    // The verification command still takes such files as its CRL file.
    const Outcome r = box.Run({Pki("sig-rsa.der"), Pki("content.bin"), "/srv/scratch/damaged.crl"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kVerified)) << r.out;
}

TEST_F(CertProgram, UpdateStoresTheBytesItVerified)
{
    // Another process swaps the input between a newer CRL and text while the
    // updates run; every update starts from the older stored CRL, so each
    // one that verifies the newer CRL replaces the store. The store must
    // hold one of the two CRLs after every update, never the text. (The
    // system log goes to /dev/null here: 60 runs would fill the test's
    // socket, and the program would wait for it.)
    CertSandbox box;
    const Outcome r = box.Shell(
        "mount --bind /dev/null /dev/log && cd /srv/scratch && trap 'touch stop' EXIT && "
        "cp /srv/pki/update/root1-newer.crl newer && printf 'not a CRL\\n' > text && cp newer input.crl && "
        "{ while [ ! -e stop ]; do cp newer a && mv -f a input.crl; cp text b && mv -f b input.crl; done "
        "> /dev/null 2>&1 & } && "
        "for i in $(seq 60); do "
        "  cp /srv/pki/update/root1.crl /etc/vnsipcrl/tamrixsip.crl && chmod 600 /etc/vnsipcrl/tamrixsip.crl; "
        "  timeout 60 /srv/bin/tamrix-cert -u /srv/scratch/input.crl > /dev/null; "
        "  if cmp -s /etc/vnsipcrl/tamrixsip.crl newer; then echo newer; "
        "  elif cmp -s /etc/vnsipcrl/tamrixsip.crl /srv/pki/update/root1.crl; then echo older; "
        "  else echo unverified; fi; "
        "done; touch stop; wait");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("unverified"), std::string::npos) << r.out;
    // The race was run: both inputs were seen.
    EXPECT_NE(r.out.find("newer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("older"), std::string::npos) << r.out;
}

TEST_F(CertProgram, StoredFileThatDoesNotVerifyIsReplaced)
{
    CertSandbox box;
    sandbox::WriteFile(box.RootStore("tamrixsip.crl"), Fixture("foreign.crl"), 0600);
    const Outcome r = box.Run({"-u", Update("root1.crl")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kNewer)) << r.out;
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")), Fixture("root1.crl"));
}

TEST_F(CertProgram, StoredFileThatDoesNotDecodeIsReplaced)
{
    CertSandbox box;
    const std::string stored = box.RootStore("tamrixsip.crl");
    const std::string unreadable = "local CRL is unreadable, update to local success\n";
    const std::string unreadableLog = kInfo + "[INFO] local CRL is unreadable, update to local success";
    for (const std::string& garbage :
         {std::string("not a CRL\n"), std::string(), Fixture("root1.crl").substr(0, 900)}) {
        sandbox::WriteFile(stored, garbage, 0600);
        const Outcome r = box.Run({"-u", Update("root1.crl")});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(EndsWith(r.out, kFirstCopy + unreadable)) << r.out;
        EXPECT_EQ(r.syslog, Lines{unreadableLog});
        EXPECT_EQ(FileBytes(stored), Fixture("root1.crl"));
        EXPECT_EQ(ModeOf(stored), 0600);
    }
    // What replaced it is compared as usual: an older input does not replace it.
    ASSERT_EQ(box.Run({"-u", Update("root1-newer.crl")}).status, 0);
    const Outcome r = box.Run({"-u", Update("root1.crl")});
    EXPECT_EQ(r.out, kNoUpdate);
    EXPECT_EQ(FileBytes(stored), Fixture("root1-newer.crl"));
}

TEST_F(CertProgram, StoredFileMustPassTheChecks)
{
    CertSandbox box;
    sandbox::WriteFile(box.Scratch("target.crl"), "keep", 0600);
    ASSERT_EQ(symlink("/srv/scratch/target.crl", box.RootStore("tamrixsip.crl").c_str()), 0);
    Outcome r = box.Run({"-u", Update("root1.crl")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "The local crl file /etc/vnsipcrl/tamrixsip.crl is a symbolic link!\n");
    EXPECT_EQ(FileBytes(box.Scratch("target.crl")), "keep");
    ASSERT_EQ(unlink(box.RootStore("tamrixsip.crl").c_str()), 0);

    // A folder in place of the second file: the first attempt fails (the
    // input is issued under root 2), and the second says why it can not go on.
    ASSERT_EQ(mkdir(box.RootStore("tamrixsip_g2.crl").c_str(), 0700), 0);
    r = box.Run({"-u", Update("root2.crl")});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(EndsWith(r.out, "The local crl file /etc/vnsipcrl/tamrixsip_g2.crl is not a regular file!\n" + kFailed))
        << r.out;
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip.crl")), -1);

    // Refusals of the path checks say which file they speak of.
    const std::string named = "The local crl file /etc/vnsipcrl/tamrixsip.crl does not pass the file checks!\n";
    sandbox::WriteFile(box.RootStore("tamrixsip.crl"), Fixture("root1.crl"), 0606);
    r = box.Run({"-u", Update("root1-newer.crl")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Please check the write permission!\n" + named);
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")), Fixture("root1.crl"));
    const std::string large = Fixture("root1.crl") + std::string(10 * 1048576, '\n');
    sandbox::WriteFile(box.RootStore("tamrixsip.crl"), large, 0600);
    r = box.Run({"-u", Update("root1-newer.crl")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "fileSize out of bounds!\n" + named);
    EXPECT_EQ(FileBytes(box.RootStore("tamrixsip.crl")).size(), large.size());
}

TEST_F(CertProgram, FailedCopyLeavesTheStoreWhole)
{
    // A store folder too small for the new file: the copy fails part-way.
    CertSandbox box;
    const Outcome r = box.Shell(
        "mount -t tmpfs -o size=8k,mode=0700 small /etc/vnsipcrl && "
        "cp /srv/pki/update/root1.crl /etc/vnsipcrl/tamrixsip.crl && chmod 600 /etc/vnsipcrl/tamrixsip.crl && "
        "/srv/bin/tamrix-cert -u /srv/pki/update/root1-newer-large.crl; echo \"status $?\"; "
        "ls -A /etc/vnsipcrl; cmp /etc/vnsipcrl/tamrixsip.crl /srv/pki/update/root1.crl && echo kept; "
        "/srv/bin/tamrix-cert -u /srv/pki/update/root1-newer.crl; echo \"status $?\"; "
        "cmp /etc/vnsipcrl/tamrixsip.crl /srv/pki/update/root1-newer.crl && echo replaced");
    EXPECT_EQ(r.status, 0);
    // The first attempt fails in the copy, the second (root 2) does not
    // verify the input; the stored file is intact (beside it only the
    // store's lock file) and the next update works.
    const std::string failed = "write error!\ncopy and save CRL is failed\n";
    ASSERT_NE(r.out.find(failed), std::string::npos) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "CRL update failed!\nstatus 255\ntamrixsip.crl\ntamrixsip.lock\nkept\n" + kNewer +
                                    "status 0\nreplaced\n"))
        << r.out;
    EXPECT_EQ(r.operations.size(), 4u);
}

TEST_F(CertProgram, UnprivilegedUserStoreBelowHome)
{
    CertSandbox box;
    const Outcome r = box.Run({"-u", Update("root1.crl")}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kFirstCopy);
    EXPECT_EQ(r.operations, Ops("tamrix-cert -u", "Success"));
    EXPECT_EQ(r.user, "sandbox@localhost");
    EXPECT_EQ(FileBytes(box.UserStore("tamrixsip.crl")), Fixture("root1.crl"));
    EXPECT_EQ(ModeOf(box.UserStore("tamrixsip.crl")), 0600);
    EXPECT_EQ(ModeOf(box.UserStore()), 0700);
    EXPECT_EQ(ModeOf(box.UserHome(".local")), 0700);
    struct stat st {};
    ASSERT_EQ(stat(box.UserStore("tamrixsip.crl").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(ModeOf(box.RootStore("tamrixsip.crl")), -1);
}

TEST_F(CertProgram, RootCreatesTheStoreFolder)
{
    // No /etc/vnsipcrl: the sandbox removes it from an overlay of /etc, which
    // also takes what the program creates, whether the host has one or not.
    CertSandbox box;
    box.storeFolder = false;
    const Outcome r = box.Shell("/srv/bin/tamrix-cert -u /srv/pki/update/root1.crl && "
                                "stat -c '%a %U' /etc/vnsipcrl /etc/vnsipcrl/tamrixsip.crl");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kFirstCopy + "700 root\n600 root\n");
}

TEST_F(CertProgram, ProgramFolderDoesNotDependOnTheProgramName)
{
    CertSandbox box;
    box.programName = "tc";
    const Outcome r = box.Run({"-u", Update("root1.crl")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kFirstCopy);
}

} // namespace
