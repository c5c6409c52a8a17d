// The local CRL store of tamrix-cert and the CRL update command.
//
// The store is the folder /etc/vnsipcrl for root, ~/.local/vnsipcrl for
// anyone else (folders 0700), holding "tamrixsip.crl" (CRLs under root 1) and
// "tamrixsip_g2.crl" (CRLs under root 2), each 0600. A stored file is only
// replaced by an input whose CRLs all verify under the file's root, and only
// when the input is newer than, and covers, what is stored, or when the stored
// file is unusable (does not decode, or does not verify under that root). The
// replacement is atomic, and the comparison and the replacement are one step
// under the store's lock; copies that a killed update left behind are
// removed by the next update. The input is read once, so the bytes verified are
// the bytes stored, and must hold nothing but blocks that decode, with only
// blanks, tabs and line ends around them: a stored file holds nothing that
// was not verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sigv/sigv_crl.h"

constexpr const char *CERT_CRL_SUFFIX_ROOT1 = "/vnsipcrl/tamrixsip.crl";
constexpr const char *CERT_CRL_SUFFIX_ROOT2 = "/vnsipcrl/tamrixsip_g2.crl";
// The lock file of the store folder. An update holds its lock from reading a
// stored file to replacing it, so concurrent updates take turns.
constexpr const char *CERT_CRL_LOCK_NAME = "tamrixsip.lock";
// Largest CRL file the update accepts, in bytes.
constexpr long CERT_CRL_INPUT_MAX = 32768;
// Largest stored CRL file the update reads, in bytes (the store checks refuse
// 10 MiB and more).
constexpr size_t CERT_CRL_STORE_MAX = 10485759;
// The size, in MiB, from which the file checks refuse a CRL file.
constexpr uint32_t CERT_CRL_LIMIT_MIB = 10;

// The bytes of an update input, read once: what is verified is what is stored.
struct CrlUpdateInput {
    std::vector<uint8_t> data;
    uint32_t crlCount = 0; // CRLs it holds, every one of which must verify
};

// "/etc<suffix>" for the effective user root, else "<home>/.local<suffix>";
// 0, or -1 without a password entry or when the text does not fit.
int GetLocalCrlPath(char *out, size_t size, const char *suffix);
// Creates the folder (0700) when it can not be opened; failures are ignored.
void EnsureDirectory(const char *path);
// 0 when the stored file is missing, or is a regular file passing the path
// checks (10 MiB limit); else -1, after saying why and naming the file.
int CheckLocalCrlFile(const char *path);
// Reads what the descriptor holds into `out`, stopping after limit + 1 bytes
// so that the caller sees a larger file; 0, or -1 when reading fails.
int ReadFileBytes(int source, size_t limit, std::vector<uint8_t> *out);
// Replaces `destination` with `length` bytes of `data`: they are written to a
// new file in the destination's folder, synced, then renamed over the
// destination, so the destination is either untouched or complete. 0 or -1.
int CopyCrlFile(const uint8_t *data, size_t length, const char *destination);
// Frees the non-null lists and destroys the context; nothing without one.
void FreeCrlUpdateResources(SigvVerifyCtx *ctx, SigvCrlInfoList *first, SigvCrlInfoList *second);
// What UpdateCrlWithRoot returns when the store's lock was not taken.
constexpr int CERT_CRL_STORE_NOT_LOCKED = -2;
// One update attempt of the stored file `local` from `input` under one root;
// 0 (updated, or nothing to update) or -1. Once the input verified, it takes
// the store's lock (waiting CERT_LOCK_WAIT_MS at most, file_lock.h), removes
// stale copies and compares and replaces with the lock held. When the lock
// file can not be opened or the lock is not taken in time, it says so and
// returns CERT_CRL_STORE_NOT_LOCKED with the store untouched: no other
// attempt can lock the store either, so the update ends there.
int UpdateCrlWithRoot(const uint8_t *root, uint32_t rootLength, const CrlUpdateInput &input, const char *local);
// Folder of the running program (the resolved /proc/self/exe without its
// last component); 0, or -1 after printing why.
int GetProgramFolder(char *out, size_t size);
// The --update command; 0 or -1.
int UpdateLocalCrl(const char *input);
