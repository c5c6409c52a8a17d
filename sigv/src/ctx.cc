// Verify-context operations.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "sigv/sigv_verify.h"
#include "sigv_cms.h"
#include "sigv_oid.h"
#include "sigv_pem.h"

namespace {

// Runs the operations on a verification context, from creating it and loading certificates and
// CRLs to checking detached signatures and vouchers. A detached check decodes the signature first,
// then feeds each piece of content to the pending signers on the context, and finally combines
// their results into one match flag. The quick variants do the whole check in one call, and those
// that work on files also reset stored certificates afterwards. The pending list, the buffer list
// and the algorithm masks live on the context between calls, so begin, update and final must run
// in that order on the same context.
constexpr uint32_t kChunk = 4096;

// The list stores untyped pointers, so the lambda restores the signer type before releasing each
// entry.
void FreePending(SigvVerifyCtx *ctx)
{
    SigvListClear(&ctx->pending, [](void *p) { InternalFreeVerifyProcess(static_cast<SigvPendingSigner *>(p)); });
}

// Releases the file contents on every return path, including a failed read that left data null. Do
// not copy it: both copies would free the same pointer.
struct FileBuffer {
    uint8_t *data = nullptr;
    uint32_t len = 0;
    ~FileBuffer() { SigvFree(data); }
};

} // namespace

// Feeds at most size bytes from the current file position, and stops at the first update that
// fails.
SigvStatus InternalFeedContent(SigvVerifyCtx *ctx, FILE *fp, uint64_t size)
{
    uint8_t chunk[kChunk];
    uint64_t left = size;
    SigvStatus st = SIGV_OK;
    while (st == SIGV_OK && left > 0) {
        // The last request is shortened to what is left: a size of 10000 leads to full reads of
        // 4096, 4096 and 1808 bytes. Data appended after the size was taken is therefore not read.
        const size_t n = SigvPalFread(chunk, left < sizeof(chunk) ? static_cast<size_t>(left) : sizeof(chunk), fp);
        if (n == 0) {
            // The file ended early (its digest then differs), unless the
            // stream reports a read error.
            if (std::ferror(fp) != 0) {
                st = SIGV_ERR_FILE_READ;
            }
            break;
        }
        left -= n;
        // The cast cannot overflow, as n is at most 4096. It is also above zero here, which the
        // update call requires.
        st = SigvVerifyDetachSignatureUpdate(ctx, chunk, static_cast<int32_t>(n));
    }
    return st;
}

namespace {

SigvStatus UpdateContent(SigvVerifyCtx *ctx, const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        SIGV_LOGE("InternalUpdateContent", SIGV_ERR_PARAM, "Empty file path.");
        return SIGV_ERR_PARAM;
    }
    FILE *fp = SigvPalFopen(path, "rb");
    if (fp == nullptr) {
        SIGV_LOGE("InternalUpdateContent", SIGV_ERR_FILE_OPEN, "Can't open file '%s'.", path);
        return SIGV_ERR_FILE_OPEN;
    }
    // The size of the file that was opened and checked bounds what is read.
    const long size = SigvPalFileSize(fp);
    // An empty file is an error of its own, and any negative size is reported as too large. The
    // cast to unsigned below is reached only with a positive size.
    SigvStatus st = size == 0 ? SIGV_ERR_FILE_EMPTY : (size < 0 ? SIGV_ERR_FILE_TOO_LARGE : SIGV_OK);
    if (st == SIGV_OK) {
        st = InternalFeedContent(ctx, fp, static_cast<uint64_t>(size));
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalUpdateContent", st);
    }
    // Success and failure after the open both pass through here, so the file is closed once.
    SigvCloseFile(fp);
    return st;
}

// Context, data and length checks shared by the buffer operations; the
// argument failure is logged under `checkName`.
SigvStatus CheckBufferCall(const SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length, const char *checkName)
{
    const SigvStatus st = sigv::CheckCall(ctx, data == nullptr || length == 0, checkName);
    // The length limit is tested last, so a null pointer or zero length is reported as
    // SIGV_ERR_PARAM first.
    return st != SIGV_OK ? st : SigvCheckBufLen(length);
}

} // namespace

// The context check takes precedence: with a bad context and bad arguments the caller gets the
// context error, and checkName is not logged. The arguments are judged by the caller before the
// call, so that expression must not read through the context.
SigvStatus sigv::CheckCall(const SigvVerifyCtx *ctx, bool invalidArguments, const char *checkName)
{
    SigvStatus st = SigvCheckCtx(ctx);
    if (st == SIGV_OK && invalidArguments) {
        SIGV_LOGE0(checkName, SIGV_ERR_PARAM);
        st = SIGV_ERR_PARAM;
    }
    return st;
}

extern "C" {

// Writes to out only on success; after a failure the caller's pointer keeps its old value.
SigvStatus SigvVerifyCreateCtx(SigvVerifyCtx **out, const SigvCtxParam *param)
{
    if (out == nullptr || param == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // The caller must set size to the size of the structure it was built with; a different value
    // means the two sides disagree on its layout.
    if (param->size != sizeof(SigvCtxParam)) {
        return SIGV_ERR_CTX_MARKER;
    }
    SigvVerifyCtx *ctx = nullptr;
    SigvStatus st = sigv::AllocZero(&ctx);
    if (st != SIGV_OK) {
        return st;
    }
    st = SigvPkiCreateStore(ctx);
    if (st != SIGV_OK) {
        // No marker is set and nothing has been published yet, so the bare allocation is released
        // directly instead of through SigvVerifyDestroyCtx.
        SigvFree(ctx);
        return st;
    }
    ctx->sigType = SIGV_SIG_TYPE_CODE;
    // Set after the store exists, so a context carries the marker only once it is complete.
    ctx->marker = SIGV_CTX_MARKER;
    *out = ctx;
    return SIGV_OK;
}

// Needs a context from SigvVerifyCreateCtx that is not used again. The store, the signers and the
// buffers hang off the context, so they are released before the context itself.
SigvStatus SigvVerifyDestroyCtx(SigvVerifyCtx *ctx)
{
    if (ctx == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvPkiDestroyStore(ctx);
    FreePending(ctx);
    SigvListClear(&ctx->buffers, SigvFree);
    ctx->marker = 0;
    SigvFree(ctx);
    return SIGV_OK;
}

// Decodes into two temporary lists and adds only the certificates; CRLs found in the same data are
// released without being stored.
SigvStatus SigvVerifyAddCert(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length)
{
    SigvStatus st = CheckBufferCall(ctx, data, length, "InternalCheckParamVerifyAddCert");
    if (st != SIGV_OK) {
        return st;
    }
    SigvList certs{};
    SigvList crls{};
    st = InternalDecodePemCertCrl(&ctx->buffers, data, length, &certs, &crls);
    if (st == SIGV_OK) {
        st = SigvAddCertToStore(ctx, &certs, 1);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyAddCert", st);
    }
    // Runs after a failed decode as well, so entries collected before the failure are released
    // too.
    sigv::ReleaseCertsAndCrls(&certs, &crls);
    return st;
}

SigvStatus SigvVerifyAddCertFile(SigvVerifyCtx *ctx, const char *path)
{
    SigvStatus st = sigv::CheckCall(ctx, path == nullptr, "InternalCheckParamVerifyAddCertFile");
    if (st != SIGV_OK) {
        return st;
    }
    // Lives until the return expression below has been evaluated, so the bytes stay valid during
    // the whole nested call.
    FileBuffer f;
    if ((st = SigvReadFile(path, &f.data, &f.len)) != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyAddCertFile", st);
        return st;
    }
    return SigvVerifyAddCert(ctx, f.data, f.len);
}

SigvStatus SigvVerifyAddCrl(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length)
{
    SigvStatus st = CheckBufferCall(ctx, data, length, "InternalCheckParamVerifyAddCrl");
    if (st != SIGV_OK) {
        return st;
    }
    SigvList certs{};
    SigvList crls{};
    st = InternalDecodePemCertCrl(&ctx->buffers, data, length, &certs, &crls);
    // Data that decodes but holds no CRL is refused as well. Either way the caller sees
    // SIGV_ERR_CRL_DECODE, not the decoder's own status.
    if (st != SIGV_OK || crls.count == 0) {
        SIGV_LOGE0("SigvVerifyAddCrl", SIGV_ERR_CRL_DECODE);
        sigv::ReleaseCertsAndCrls(&certs, &crls);
        return SIGV_ERR_CRL_DECODE;
    }
    st = SigvAddCrlToStore(ctx, &crls);
    // Certificates that came along with the CRLs are optional: failing to add them gives a
    // warning, and the call still succeeds.
    if (st == SIGV_OK && SigvAddCertToStore(ctx, &certs, 0) != SIGV_OK) {
        SIGV_LOGW("SigvVerifyAddCrl", 0, "Failed to add certificate into store.");
    }
    sigv::ReleaseCertsAndCrls(&certs, &crls);
    return st;
}

SigvStatus SigvVerifyAddCrlFile(SigvVerifyCtx *ctx, const char *path)
{
    if (ctx == nullptr || path == nullptr) {
        SIGV_LOGE0("SigvVerifyAddCrlFile", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    // Tests the marker before the file is read, so a bad context costs no file access.
    if (ctx->marker != SIGV_CTX_MARKER) {
        return SIGV_ERR_CTX_MARKER;
    }
    FileBuffer f;
    SigvStatus st = SigvReadFile(path, &f.data, &f.len);
    if (st == SIGV_OK) {
        st = SigvVerifyAddCrl(ctx, f.data, f.len);
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyAddCrlFile", st);
    }
    return st;
}

// Widens the accepted set with each call, because the masks are combined by OR: a mask of 1
// followed by 4 leaves 5. Narrowing it takes SigvResetSignatureAlgoType and then new calls.
SigvStatus SigvSetSignatureAlgoType(SigvVerifyCtx *ctx, uint32_t sigAlgoId, uint32_t subAlgo)
{
    SigvStatus st = SigvCheckCtx(ctx);
    if (st != SIGV_OK) {
        return st;
    }
    const uint32_t family = SigvGetSigFamily(sigAlgoId);
    uint32_t mask = 0;
    // A family of 0 stands for an algorithm identifier that was not recognized.
    if (family == 0) {
        st = SIGV_ERR_ALGO_TYPE;
    } else if (InternalGetSubAlgoMask(family, subAlgo, &mask) != SIGV_OK) {
        st = SIGV_ERR_SUB_ALGO_TYPE;
    } else {
        ctx->allowedSubAlgo |= mask;
        if (InternalGetDigestAlgoMask(sigAlgoId, &mask) != SIGV_OK) {
            st = SIGV_ERR_ALGO_TYPE;
        } else {
            // The OR is computed in 32 bits while the field has 8, so mask bits above 255 would be
            // lost in this cast.
            ctx->allowedDigest = static_cast<uint8_t>(ctx->allowedDigest | mask);
            if (InternalGetSigAlgoMask(family, &mask) != SIGV_OK) {
                st = SIGV_ERR_ALGO_TYPE;
            } else {
                ctx->allowedFamily = static_cast<uint8_t>(ctx->allowedFamily | mask);
            }
        }
    }
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvSetSignatureAlgoType", st);
    }
    return st;
}

// Clears the three masks together, since SigvSetSignatureAlgoType fills them as a set.
SigvStatus SigvResetSignatureAlgoType(SigvVerifyCtx *ctx)
{
    SigvStatus st = SigvCheckCtx(ctx);
    if (st == SIGV_OK) {
        ctx->allowedDigest = 0;
        ctx->allowedFamily = 0;
        ctx->allowedSubAlgo = 0;
    }
    return st;
}

// Accepts just the two listed types; anything else leaves the current type, initially
// SIGV_SIG_TYPE_CODE, unchanged.
SigvStatus SigvSetSignatureType(SigvVerifyCtx *ctx, uint32_t type)
{
    SigvStatus st = sigv::CheckCall(ctx, type != SIGV_SIG_TYPE_CODE && type != SIGV_SIG_TYPE_RELEASE,
                                    "InternalCheckParamSetSignatureType");
    if (st != SIGV_OK) {
        return st;
    }
    ctx->sigType = type;
    return SIGV_OK;
}

// Takes the signature, not the content. The content follows through the update call, which fails
// unless signers are pending by then.
SigvStatus SigvVerifyDetachSignatureBegin(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length)
{
    SigvStatus st = CheckBufferCall(ctx, data, length, "InternalCheckParamVerifyDetachSignatureBegin");
    if (st != SIGV_OK) {
        return st;
    }
    SigvSignedData *sd = nullptr;
    st = SigvDecodeSignature(&ctx->buffers, data, length, &sd);
    if (st == SIGV_OK) {
        st = SigvVerifyCms(ctx, sd);
    }
    // Also reached when decoding failed, in which case sd may still be null.
    SigvFreeSignedData(sd);
    if (st != SIGV_OK) {
        SIGV_LOGE0("SigvVerifyDetachSignatureBegin", st);
    }
    return st;
}

// May be called repeatedly with consecutive pieces. After an error the check cannot be continued,
// because signers earlier in the list have already taken the piece and later ones have not.
SigvStatus SigvVerifyDetachSignatureUpdate(SigvVerifyCtx *ctx, const uint8_t *data, int32_t length)
{
    SigvStatus st =
        sigv::CheckCall(ctx, data == nullptr || length <= 0, "InternalCheckParmVerifyDetachSignatureUpdate");
    if (st != SIGV_OK) {
        return st;
    }
    if (ctx->pending.count == 0) {
        SIGV_LOGE0("SigvVerifyDetachSignatureUpdate", SIGV_ERR_NO_PENDING_SIGNER);
        return SIGV_ERR_NO_PENDING_SIGNER;
    }
    for (int32_t i = 0; i < ctx->pending.count; ++i) {
        SigvPendingSigner *p = static_cast<SigvPendingSigner *>(ctx->pending.items[i]);
        // A signer either hashes the content, for comparison with an expected digest, or feeds it
        // straight into signature verification. The digest wins if both are set, and the final
        // call tests in the same order.
        if (p->digest != nullptr) {
            st = SigvDigestUpdate(p->digest, data, static_cast<uint32_t>(length));
        } else if (p->verify != nullptr) {
            st = SigvVerifyHandleUpdate(p->verify, data, static_cast<uint32_t>(length));
        } else {
            st = SIGV_ERR_NO_PENDING_SIGNER;
        }
        if (st != SIGV_OK) {
            SIGV_LOGE0("SigvVerifyDetachSignatureUpdate", st);
            return st;
        }
    }
    return SIGV_OK;
}

// Reports a mismatch as SIGV_OK with match 0; an error status means the check could not be
// completed. If the opening check fails, match is not written at all.
SigvStatus SigvVerifyDetachSignatureFinal(SigvVerifyCtx *ctx, uint32_t *match)
{
    SigvStatus st = sigv::CheckCall(ctx, match == nullptr, "InternalCheckParamVerifyDetachSignatureFinal");
    if (st != SIGV_OK) {
        return st;
    }
    // Nothing verified is no match.
    *match = ctx->pending.count > 0 ? 1 : 0;
    if (ctx->pending.count == 0) {
        st = SIGV_ERR_NO_PENDING_SIGNER;
    }
    // The flag starts at 1 and can only be lowered inside the loop: results of 1, 0, 1 from three
    // verifying signers give 1, 0, 0.
    for (int32_t i = 0; i < ctx->pending.count && st == SIGV_OK; ++i) {
        SigvPendingSigner *p = static_cast<SigvPendingSigner *>(ctx->pending.items[i]);
        if (p->digest != nullptr) {
            uint8_t digest[SIGV_MAX_DIGEST_LEN] = {0};
            uint32_t len = sizeof(digest);
            st = SigvDigestFinal(p->digest, digest, &len);
            // Comparing the lengths first keeps memcmp from judging digests of different sizes by
            // a shared prefix.
            if (st == SIGV_OK && (len != p->expectedLen || std::memcmp(digest, p->expected, len) != 0)) {
                *match = 0;
                // One wrong digest settles the result, so the remaining signers are not evaluated.
                break;
            }
        } else if (p->verify == nullptr) {
            st = SIGV_ERR_SIGNED_ATTRS;
        } else {
            uint32_t one = 0;
            st = SigvVerifyHandleFinal(p->verify, p->signature, p->signatureLen, &one);
            // Every signer must match: a later match never undoes an earlier mismatch.
            *match = *match == 1 && one == 1 ? 1 : 0;
        }
    }
    // The signers are spent whatever the outcome, so another check needs a new begin call.
    FreePending(ctx);
    if (st != SIGV_OK) {
        *match = 0;
        SIGV_LOGE("SigvVerifyDetachSignatureFinal", st, "Verify Signature Content failed.");
    }
    return st;
}

// Chains begin, update and final over two files. Once the arguments are accepted, every path runs
// through the cleanup at the end, so a failed check leaves no pending signers for the next one.
SigvStatus SigvVerifyDetachSignatureQuick(SigvVerifyCtx *ctx, const char *contentPath, const char *signaturePath,
                                          uint32_t *match)
{
    SigvStatus st = sigv::CheckCall(ctx, contentPath == nullptr || signaturePath == nullptr || match == nullptr,
                                    "InternalCheckParamVerifyDetachSignatureQuick");
    if (st != SIGV_OK) {
        return st;
    }
    *match = 0;
    FileBuffer sig;
    st = SigvReadFile(signaturePath, &sig.data, &sig.len);
    if (st == SIGV_OK) {
        st = SigvVerifyDetachSignatureBegin(ctx, sig.data, sig.len);
    }
    // A signature that did not verify is not followed by its content.
    if (st == SIGV_OK) {
        st = UpdateContent(ctx, contentPath);
    }
    if (st == SIGV_OK) {
        // The result goes into a local first, so the caller's flag becomes 1 only together with a
        // successful status.
        uint32_t m = 0;
        st = SigvVerifyDetachSignatureFinal(ctx, &m);
        *match = st == SIGV_OK ? m : 0;
    }
    // Needed for the paths that never reached the final call, such as content that could not be
    // opened.
    FreePending(ctx);
    // A failed reset replaces the earlier status, so the caller may see SIGV_ERR_RESET even though
    // the signature itself was checked.
    if (SigvResetCert(ctx, 0) != SIGV_OK) {
        SIGV_LOGE("SigvVerifyDetachSignatureQuick", SIGV_ERR_RESET, "reset cert failed!");
        st = SIGV_ERR_RESET;
    }
    // CRLs are reset only if this flag is set, so without it those added through SigvVerifyAddCrl
    // remain for later checks.
    if (ctx->cmsCrlFlag != 0) {
        if (SigvResetCrl(ctx) != SIGV_OK) {
            SIGV_LOGE("SigvVerifyDetachSignatureQuick", SIGV_ERR_RESET, "reset crl failed!");
            st = SIGV_ERR_RESET;
        }
        ctx->cmsCrlFlag = 0;
    }
    // The flag may already be 1 when a reset fails, so it is cleared again to agree with the error
    // status.
    if (st != SIGV_OK) {
        *match = 0;
    }
    return st;
}

// Checks a voucher held in memory and leaves the stores as they are; the file variant adds the
// resets.
SigvStatus SigvVerifyVoucherSignatureQuick(SigvVerifyCtx *ctx, const uint8_t *data, uint32_t length,
                                           SigvVoucherContent **out)
{
    SigvStatus st =
        sigv::CheckCall(ctx, data == nullptr || length == 0 || out == nullptr, "InternalCheckVoucherSignatureQuick");
    if (st != SIGV_OK) {
        return st;
    }
    if ((st = SigvCheckBufLen(length)) != SIGV_OK) {
        return st;
    }
    SigvSignedData *sd = nullptr;
    st = SigvDecodeSignature(&ctx->buffers, data, length, &sd);
    if (st == SIGV_OK) {
        st = SigvVerifyVoucherSignature(ctx, sd, out);
    }
    // The decoded data is released here while out goes back to the caller, who must not expect sd
    // to live on.
    SigvFreeSignedData(sd);
    return st;
}

SigvStatus SigvVerifyVoucherSignatureQuickFile(SigvVerifyCtx *ctx, const char *path, SigvVoucherContent **out)
{
    SigvStatus st = sigv::CheckCall(ctx, path == nullptr || out == nullptr, "InternalCheckVoucherSignatureQuickFile");
    if (st != SIGV_OK) {
        return st;
    }
    FileBuffer f;
    st = SigvReadFile(path, &f.data, &f.len);
    if (st == SIGV_OK) {
        st = SigvVerifyVoucherSignatureQuick(ctx, f.data, f.len, out);
    }
    // Both resets run even if reading or verifying failed. Unlike the detached variant, this one
    // resets the CRLs unconditionally, so they must be added again before the next check that
    // needs them.
    if (SigvResetCert(ctx, 0) != SIGV_OK) {
        SIGV_LOGE("SigvVerifyVoucherSignatureQuickFile", SIGV_ERR_RESET, "reset failed!");
        st = SIGV_ERR_RESET;
    }
    if (SigvResetCrl(ctx) != SIGV_OK) {
        SIGV_LOGE("SigvVerifyVoucherSignatureQuickFile", SIGV_ERR_RESET, "reset failed!");
        st = SIGV_ERR_RESET;
    }
    return st;
}

} // extern "C"
