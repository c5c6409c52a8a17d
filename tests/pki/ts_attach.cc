// Test helper for the test PKI: works on a CMS signature with libcrypto.
//
//   sigv_ts_attach sigvalue <sig.der> <out.bin>
//       writes the first signer's signature value (what a timestamp covers)
//   sigv_ts_attach attach <sig.der> <token.der> <out.der>
//       adds the timestamp token as the first signer's unsigned attribute
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file, so callers detect
// a failed read by its size or by the parse that follows.
std::vector<unsigned char> Read(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct CmsFree {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};

std::unique_ptr<CMS_ContentInfo, CmsFree> Load(const char *path)
{
    const std::vector<unsigned char> der = Read(path);
    // The d2i call moves the pointer it is given past the bytes it reads, so it gets this copy.
    // When the bytes don't parse it returns null and the result holds nothing, which main tests
    // before asking for a signer.
    const unsigned char *p = der.data();
    return std::unique_ptr<CMS_ContentInfo, CmsFree>(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// The result still belongs to the CMS structure: it must not be freed, and it is valid only while
// that structure lives. Null stands for both no signer set and an empty one.
CMS_SignerInfo *FirstSigner(CMS_ContentInfo *cms)
{
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
    return signers != nullptr && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

int Fail(const char *what)
{
    std::fprintf(stderr, "sigv_ts_attach: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Four arguments are enough for sigvalue and make argv[3] readable below; attach needs a fifth
    // and checks for it later.
    if (argc < 4) {
        return Fail("usage: sigvalue <sig.der> <out> | attach <sig.der> <token.der> <out.der>");
    }
    auto cms = Load(argv[2]);
    CMS_SignerInfo *si = cms ? FirstSigner(cms.get()) : nullptr;
    if (si == nullptr) {
        return Fail("no signer in the signature");
    }
    const std::string cmd = argv[1];
    if (cmd == "sigvalue") {
        const ASN1_OCTET_STRING *sig = CMS_SignerInfo_get0_signature(si);
        std::ofstream out(argv[3], std::ios::binary);
        // Only the content octets go out, without the DER tag and length, because a timestamp's
        // digest is taken over the bare signature value.
        out.write(reinterpret_cast<const char *>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig));
        return out ? 0 : Fail("write failed");
    }
    if (cmd != "attach" || argc < 5) {
        return Fail("unknown command");
    }
    const std::vector<unsigned char> token = Read(argv[3]);
    // Unsigned attributes lie outside what the signature covers, so the existing signature value
    // stays valid. V_ASN1_SEQUENCE tells libcrypto that the bytes are an encoded SEQUENCE. An
    // unreadable token file comes back empty and is refused here as well.
    if (token.empty() || CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                                       token.data(), static_cast<int>(token.size())) != 1) {
        return Fail("adding the timestamp token failed");
    }
    BIO *bio = BIO_new_file(argv[4], "wb");
    if (bio == nullptr) {
        return Fail("open output failed");
    }
    // The result is kept until the BIO is freed, so the output is closed on the failing path too.
    const int ok = i2d_CMS_bio(bio, cms.get());
    BIO_free(bio);
    return ok == 1 ? 0 : Fail("write failed");
}
