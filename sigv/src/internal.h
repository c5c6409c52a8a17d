// Helpers shared by the library's sources; not installed.
#ifndef SIGV_INTERNAL_H
#define SIGV_INTERNAL_H

#include "sigv_common.h"

// Logs one line for the operation `fn` at this call site.
#define SIGV_LOGE(fn, status, ...) SigvLogCallback(SIGV_LOG_ERROR, SIGV_LOG_LABEL, __LINE__, fn, status, __VA_ARGS__)
#define SIGV_LOGW(fn, status, ...) SigvLogCallback(SIGV_LOG_WARNING, SIGV_LOG_LABEL, __LINE__, fn, status, __VA_ARGS__)
#define SIGV_LOGE0(fn, status) SigvLogCallback(SIGV_LOG_ERROR, SIGV_LOG_LABEL, __LINE__, fn, status, nullptr)

struct SigvVerifyCtx;

namespace sigv {

// Allocates one zeroed T with the library's allocator.
template <typename T> SigvStatus AllocZero(T **out)
{
    void *p = nullptr;
    SigvStatus st = SigvMallocZero(&p, sizeof(T));
    *out = static_cast<T *>(p);
    return st;
}

// The verify context check of an operation, then its argument check:
// SIGV_ERR_PARAM, logged under `checkName`, when `invalidArguments`.
SigvStatus CheckCall(const SigvVerifyCtx *ctx, bool invalidArguments, const char *checkName);

// Drop one reference of a certificate or CRL held in a SigvList.
void ReleaseCert(void *cert);
void ReleaseCrl(void *crl);

// Releases the certificates and CRLs of a decode and empties both lists.
void ReleaseCertsAndCrls(SigvList *certs, SigvList *crls);

} // namespace sigv

#endif
