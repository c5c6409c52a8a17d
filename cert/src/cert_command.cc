// Command line of tamrix-cert: help, CRL update and verification.
#include "cert_command.h"

#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtin_roots.h"
#include "crl_store.h"
#include "file_check.h"
#include "sigv/sigv_verify.h"

namespace {

constexpr const char *kProgramName = "tamrix-cert";
// Counts characters without the terminator: an argument of 1023 passes, one of 1024 is refused. It
// limits only what the user typed; the resolved paths get PATH_MAX buffers.
constexpr size_t kVerifyPathMax = 1024;
constexpr uint32_t kSignatureLimitMiB = 10;
constexpr uint32_t kContentLimitMiB = 10240;

// Matches the whole argument, so an abbreviation such as "--upd" is no option.
bool Is(const char *argument, const char *shortForm, const char *longForm)
{
    return std::strcmp(argument, shortForm) == 0 || std::strcmp(argument, longForm) == 0;
}

bool Checked(const char *path, uint32_t limitMiB)
{
    return CheckFilePath(path, std::strlen(path), limitMiB, true);
}

// Runs the verification on resolved paths; 0 with a match, else -1.
int VerifyResolved(const char *signature, const char *content, const char *crl)
{
    SigvVerifyCtx *ctx = nullptr;
    const SigvCtxParam param = {sizeof(SigvCtxParam), {0}};
    if (SigvVerifyCreateCtx(&ctx, &param) != SIGV_OK) {
        std::printf("create verify context failed.\r\n");
        return -1;
    }
    // Starts at 0, so a run that stops before the signature step can not count as a match.
    uint32_t match = 0;
    // Each later step runs only while status is still SIGV_OK. The first failure therefore skips
    // the rest and still reaches the one call that destroys the context.
    SigvStatus status = SigvVerifyAddCert(ctx, CERT_ROOT1_PEM, CERT_ROOT1_PEM_LEN);
    if (status == SIGV_OK) {
        status = SigvVerifyAddCert(ctx, CERT_ROOT2_DER, CERT_ROOT2_DER_LEN);
    }
    if (status == SIGV_OK) {
        status = SigvVerifyAddCrlFile(ctx, crl);
        if (status != SIGV_OK) {
            std::printf("Add CRL file %s failed.\n", crl);
        }
    }
    if (status == SIGV_OK) {
        // Takes the content before the signature, the reverse of this function's own parameters.
        status = SigvVerifyDetachSignatureQuick(ctx, content, signature, &match);
        if (status != SIGV_OK) {
            std::printf("verify signature error, code %08x.\n", status);
        }
    }
    (void)SigvVerifyDestroyCtx(ctx);
    // Only a clean run with a match is a success.
    if (status == SIGV_OK && match == 1) {
        return 0;
    }
    // Reached with SIGV_OK only when the check ran through but match is not 1, which keeps a
    // mismatch apart from an error.
    if (status == SIGV_OK) {
        std::printf("verify signature not match.\n");
    }
    return -1;
}

} // namespace

int PrintUsage()
{
    std::printf("usage: %s %s", kProgramName, "<option> [args]\n\n");
    static const char *const lines[] = {
        "Options:\n",
        "\t-h, --help\t\t\tDisplays help information.\n",
        "\t-u, --update\t\t\tUpdate the local CRL file after comparison.\n",
        "args:\n",
        "\tcmspath filepath crlpath.\tData signature verification.\n\n",
        "*Note*\nLocal CRL files are stored in the default path.",
    };
    // printf adds a line end to each entry, so those that already end in one are followed by a
    // blank line.
    for (const char *line : lines) {
        std::printf("%s\n", line);
    }
    return 0;
}

void PrintShortUsage()
{
    std::printf("Usage:\n1. %s cmsfile file crlfile\n2. %s --update to_update_crl\n", kProgramName, kProgramName);
}

int VerifyCmsFile(const char *signature, const char *content, const char *crl)
{
    // The null tests come first because strlen must not see a null pointer.
    if (signature == nullptr || content == nullptr || crl == nullptr || std::strlen(signature) >= kVerifyPathMax ||
        std::strlen(content) >= kVerifyPathMax || std::strlen(crl) >= kVerifyPathMax) {
        std::printf("Illegal parameters!\n");
        return -1;
    }
    if (!Checked(signature, kSignatureLimitMiB) || !Checked(content, kContentLimitMiB) ||
        !Checked(crl, CERT_CRL_LIMIT_MIB)) {
        return -1;
    }
    // realpath writes into the caller's buffer and needs PATH_MAX bytes there.
    char resolvedSignature[PATH_MAX] = {0};
    char resolvedContent[PATH_MAX] = {0};
    char resolvedCrl[PATH_MAX] = {0};
    // Also fails for a path that does not exist, hence the usage hint.
    if (realpath(signature, resolvedSignature) == nullptr || realpath(content, resolvedContent) == nullptr ||
        realpath(crl, resolvedCrl) == nullptr) {
        PrintShortUsage();
        return -1;
    }
    if (VerifyResolved(resolvedSignature, resolvedContent, resolvedCrl) == 0) {
        std::printf("verify succeed.\n");
        std::printf("VerifyCmsFile:true\n");
        syslog(LOG_INFO, "%s", "[INFO] VerifyCmsFile:true!\n");
        return 0;
    }
    std::printf("VerifyCmsFile:false\n");
    syslog(LOG_INFO, "%s", "[INFO] VerifyCmsFile:false!\n");
    return -1;
}

int RunCommand(int argc, char *const argv[])
{
    if (argc < 2 || argv == nullptr) {
        PrintUsage();
        return -1;
    }
    if (argv[1] == nullptr) {
        return -1;
    }
    // Options are tested before the argument count, so "-h a b" prints the help although its argc
    // of 4 would fit a verification.
    if (Is(argv[1], "-h", "--help")) {
        return PrintUsage();
    }
    if (Is(argv[1], "-u", "--update")) {
        // Arguments after the CRL path are ignored.
        if (argc >= 3 && argv[2] != nullptr) {
            return UpdateLocalCrl(argv[2]);
        }
        PrintShortUsage();
        return -1;
    }
    // The program name plus three paths; VerifyCmsFile does the null checks.
    if (argc == 4) {
        return VerifyCmsFile(argv[1], argv[2], argv[3]);
    }
    PrintShortUsage();
    return -1;
}
