// The local CRL store of tamrix-cert and the CRL update command.
//
// The store is the folder /etc/vnsipcrl for root, ~/.local/vnsipcrl for
// anyone else (folders 0700), holding "tamrixsip.crl" (CRLs under root 1) and
// "tamrixsip_g2.crl" (CRLs under root 2), each 0600. A stored file is only
// replaced by an input whose CRLs all verify under the file's root and that
// is newer than, and covers, what is stored; the replacement is atomic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sigv/sigv_crl.h"

constexpr const char *CERT_CRL_SUFFIX_ROOT1 = "/vnsipcrl/tamrixsip.crl";
constexpr const char *CERT_CRL_SUFFIX_ROOT2 = "/vnsipcrl/tamrixsip_g2.crl";
// Largest CRL file the update accepts, in bytes.
constexpr long CERT_CRL_INPUT_MAX = 32768;
// Largest source CopyFileBytes copies, in bytes.
constexpr long long CERT_COPY_MAX = 10485761;

// "/etc<suffix>" for the effective user root, else "<home>/.local<suffix>";
// 0, or -1 without a password entry or when the text does not fit.
int GetLocalCrlPath(char *out, size_t size, const char *suffix);
// Creates the folder (0700) when it can not be opened; failures are ignored.
void EnsureDirectory(const char *path);
// 0 when the stored file is missing, or is a regular file passing the path
// checks (10 MiB limit); else -1.
int CheckLocalCrlFile(const char *path);
// Copies everything the source descriptor holds to the destination
// descriptor; 0, or -1 when nothing was copied, the source is longer than
// CERT_COPY_MAX bytes, or reading or writing fails.
int CopyFileBytes(int source, int destination);
// Replaces `destination` with a copy of `source`: the copy is written to a
// new file in the destination's folder, synced, then renamed over the
// destination, so the destination is either untouched or complete. 0 or -1.
int CopyCrlFile(const char *source, const char *destination);
// Frees the non-null lists and destroys the context; nothing without one.
void FreeCrlUpdateResources(SigvVerifyCtx *ctx, SigvCrlInfoList *first, SigvCrlInfoList *second);
// One update attempt of the stored file `local` from `input` under one root;
// 0 (updated, or nothing to update) or -1.
int UpdateCrlWithRoot(const uint8_t *root, uint32_t rootLength, const char *input, const char *local);
// Folder of the running program (the resolved /proc/self/exe without its
// last component); 0, or -1 after printing why.
int GetProgramFolder(char *out, size_t size);
// The --update command; 0 or -1.
int UpdateLocalCrl(const char *input);
