// Crypto adapter: digests and signature verification through libcrypto.
// This is the only file of the library that includes OpenSSL headers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <memory>

#include "internal.h"
#include "sigv_crypto.h"
#include "sigv_oid.h"

// Wraps libcrypto in two opaque handles, one that hashes data and one that checks a signature over
// data. A handle starts without a context, gets its libcrypto objects from its init call, takes
// data through update calls and gives its result in the final call. Update and final refuse a
// handle whose context pointer is still null, so a successful init has to come first. Hash, key
// type and curve identifiers are translated by small lookup helpers, and the public key is
// assembled from raw byte slots before verification starts.
struct SigvDigestHandle {
    EVP_MD_CTX *ctx;
};

// Owns its three libcrypto objects. A digest context does not take ownership of a key context
// attached to it, so keyCtx needs its own pointer and its own free; it stays null for families
// other than SM2.
struct SigvVerifyHandle {
    EVP_MD_CTX *ctx;
    EVP_PKEY *key;
    uint32_t family;
    EVP_PKEY_CTX *keyCtx; // SM2 only: carries the distinguishing identifier
};

namespace {

// Default user identifier of the SM2 signature standard.
const char kSm2DefaultId[] = "1234567812345678";

// Takes the free function as a template argument, so the deleter has no state and a unique_ptr
// using it normally stays as small as a raw pointer.
template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// The result is a shared libcrypto object that callers must not free. An unknown identifier gives
// null, which both init functions turn into SIGV_ERR_CRYPTO_INIT.
const EVP_MD *SigvGetMd(uint32_t hashId)
{
    switch (hashId) {
        case AOID_SHA256:
            return EVP_sha256();
        case AOID_SHA384:
            return EVP_sha384();
        case AOID_SHA512:
            return EVP_sha512();
        case AOID_SM3:
            return EVP_sm3();
        default:
            return nullptr;
    }
}

const char *KeyTypeName(uint32_t family)
{
    switch (family) {
        // A key of this type is bound to PSS padding inside libcrypto, which is why the verify
        // init sets no padding mode.
        case AOID_RSASSAPSS:
            return "RSA-PSS";
        case AOID_SM2:
            return "SM2";
        case AOID_RSA:
            return "RSA";
        default:
            return "EC";
    }
}

const char *GroupName(uint32_t curveId)
{
    switch (curveId) {
        case AOID_NIST_CURVE_P256:
            return "prime256v1";
        case AOID_BRAINPOOL_CURVE_P256:
            return "brainpoolP256r1";
        case AOID_NIST_CURVE_P384:
            return "secp384r1";
        // The NIST curve has 521 bits, not 512, hence the different number in the group name.
        case AOID_NIST_CURVE_P512:
            return "secp521r1";
        case AOID_BRAINPOOL_CURVE_P384:
            return "brainpoolP384r1";
        case AOID_BRAINPOOL_CURVE_P512:
            return "brainpoolP512r1";
        case AOID_CURVE_SM2:
            return "SM2";
        default:
            return nullptr;
    }
}

bool IsRsaFamily(uint32_t family)
{
    return family == AOID_RSA || family == AOID_RSASSAPSS;
}

// Builds the public key of the verify info; nullptr on failure (printed).
EVP_PKEY *BuildKey(const SigvVerifyInfo *info)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, KeyTypeName(info->family), nullptr));
    if (!ctx) {
        std::printf("EVP_PKEY_CTX_new_from_name failed.");
        return nullptr;
    }
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) {
        std::printf("OSSL_PARAM_BLD_new failed.");
        return nullptr;
    }
    // The parameter builder keeps only a pointer to a pushed BIGNUM until OSSL_PARAM_BLD_to_param
    // runs, so both numbers must outlive the RSA branch.
    BnPtr n;
    BnPtr e;
    if (IsRsaFamily(info->family)) {
        // Slot 0 holds the modulus and slot 1 the public exponent, as big-endian bytes: 01 00 01
        // becomes 65537.
        n.reset(BN_bin2bn(info->slots[0].octets, static_cast<int>(info->slots[0].len), nullptr));
        e.reset(BN_bin2bn(info->slots[1].octets, static_cast<int>(info->slots[1].len), nullptr));
        // A failed conversion yields rc 0 and so shares the error path of a failed push.
        int rc = n ? OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) : 0;
        if (rc != 1) {
            std::printf("OSSL_PARAM_BLD_push_BN pub key n is null(%d).", rc);
            return nullptr;
        }
        rc = e ? OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) : 0;
        if (rc != 1) {
            std::printf("OSSL_PARAM_BLD_push_BN pub key e is null(%d).", rc);
            return nullptr;
        }
    } else if (info->slots[2].len != 0) {
        const char *group = GroupName(info->curveId);
        // The size 0 lets libcrypto measure the string. A curve without a group name stops here,
        // before the point in slot 2 is pushed.
        if (group == nullptr || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1) {
            std::printf("OSSL_PARAM_BLD_push_utf8_string group name failed.");
            return nullptr;
        }
        if (OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, info->slots[2].octets,
                                             info->slots[2].len) != 1) {
            std::printf("OSSL_PARAM_BLD_push_utf8_string pubkey failed.");
            return nullptr;
        }
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    EVP_PKEY *key = nullptr;
    if (!params || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        // The key may still be null at this point, which EVP_PKEY_free accepts.
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

} // namespace

extern "C" {

SigvStatus SigvDigestCreate(SigvDigestHandle **out)
{
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return sigv::AllocZero(out);
}

// Drops the old context before building the new one, so after a failed init the handle has none
// and updates are refused until another init succeeds.
SigvStatus SigvDigestInit(SigvDigestHandle *h, uint32_t hashId)
{
    if (h == nullptr) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    EVP_MD_CTX_free(h->ctx);
    h->ctx = nullptr;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const EVP_MD *md = SigvGetMd(hashId);
    if (!ctx || md == nullptr || EVP_MD_CTX_reset(ctx.get()) != 1 || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    h->ctx = ctx.release();
    return SIGV_OK;
}

// Empty input is an error here, so callers must not pass zero-length pieces.
SigvStatus SigvDigestUpdate(SigvDigestHandle *h, const uint8_t *data, uint32_t len)
{
    if (h == nullptr || h->ctx == nullptr || data == nullptr || len == 0 || EVP_DigestUpdate(h->ctx, data, len) != 1) {
        return SIGV_ERR_CRYPTO_UPDATE;
    }
    return SIGV_OK;
}

SigvStatus SigvDigestFinal(SigvDigestHandle *h, uint8_t *digest, uint32_t *len)
{
    if (h == nullptr || h->ctx == nullptr || digest == nullptr || len == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // On entry len is the capacity of the buffer, on success the digest length. SHA-384 needs 48
    // bytes, so a capacity of 32 fails before anything is written.
    if (*len < static_cast<uint32_t>(EVP_MD_CTX_get_size(h->ctx))) {
        return SIGV_ERR_CRYPTO_FINAL;
    }
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(h->ctx, digest, &n) != 1) {
        return SIGV_ERR_CRYPTO_FINAL;
    }
    *len = n;
    return SIGV_OK;
}

void SigvDigestFree(SigvDigestHandle *h)
{
    if (h == nullptr) {
        return;
    }
    EVP_MD_CTX_free(h->ctx);
    SigvFree(h);
}

SigvStatus SigvVerifyHandleCreate(SigvVerifyHandle **out)
{
    if (out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return sigv::AllocZero(out);
}

// Builds everything in local owners and changes the handle only after the last step that can fail,
// so a failed call leaves the earlier state in place.
SigvStatus SigvVerifyHandleInit(SigvVerifyHandle *h, const SigvVerifyInfo *info)
{
    if (h == nullptr || info == nullptr || info->slots == nullptr) {
        return SIGV_ERR_PARAM;
    }
    PkeyPtr key(BuildKey(info));
    if (!key) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    const EVP_MD *md = SigvGetMd(info->digestId);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (md == nullptr || !ctx) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    PkeyCtxPtr keyCtx;
    if (info->family == AOID_SM2) {
        keyCtx.reset(EVP_PKEY_CTX_new(key.get(), nullptr));
        // The array takes 17 bytes with its terminator; the subtraction passes just the 16
        // characters.
        if (!keyCtx || EVP_PKEY_CTX_set1_id(keyCtx.get(), kSm2DefaultId, sizeof(kSm2DefaultId) - 1) != 1) {
            return SIGV_ERR_CRYPTO_INIT;
        }
        // Has to precede EVP_DigestVerifyInit, which would otherwise create a key context of its
        // own without this identifier.
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), keyCtx.get());
    }
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
        return SIGV_ERR_CRYPTO_INIT;
    }
    // Frees what an earlier init left behind; on first use these pointers are null.
    EVP_MD_CTX_free(h->ctx);
    EVP_PKEY_free(h->key);
    EVP_PKEY_CTX_free(h->keyCtx);
    h->ctx = ctx.release();
    h->key = key.release();
    h->keyCtx = keyCtx.release();
    h->family = info->family;
    return SIGV_OK;
}

SigvStatus SigvVerifyHandleUpdate(SigvVerifyHandle *h, const uint8_t *data, uint32_t len)
{
    if (h == nullptr || h->ctx == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (EVP_DigestVerifyUpdate(h->ctx, data, len) != 1) {
        return SIGV_ERR_CRYPTO_UPDATE;
    }
    return SIGV_OK;
}

// A signature that does not verify is not a call failure: the status is SIGV_OK and match is 0, so
// callers must look at both.
SigvStatus SigvVerifyHandleFinal(SigvVerifyHandle *h, const uint8_t *sig, uint32_t len, uint32_t *match)
{
    if (h == nullptr || h->ctx == nullptr || match == nullptr) {
        return SIGV_ERR_PARAM;
    }
    const int rc = EVP_DigestVerifyFinal(h->ctx, sig, len);
    // Libcrypto reports 1 for a valid signature, and 0 or a negative value otherwise. Printing
    // also empties the thread's error queue, so these entries do not turn up under a later
    // failure.
    if (rc <= 0) {
        ERR_print_errors_fp(stdout);
    }
    *match = rc == 1 ? 1 : 0;
    return SIGV_OK;
}

void SigvVerifyHandleFree(SigvVerifyHandle *h)
{
    if (h == nullptr) {
        return;
    }
    // The digest context goes first because it still refers to keyCtx.
    EVP_MD_CTX_free(h->ctx);
    EVP_PKEY_CTX_free(h->keyCtx);
    EVP_PKEY_free(h->key);
    SigvFree(h);
}

} // extern "C"
