// Exclusive locks between tamrix-cert runs: the operation log and the CRL
// store are each changed by one run at a time. The lock is flock(2) on a
// descriptor of the file, asked for again and again until it is free or a
// bounded time has passed; it goes with the descriptor.
#pragma once

// How long a run waits for the lock another run holds, in milliseconds. A
// run holds a lock for one log record or one store update: milliseconds,
// seconds on a disk that is slow to sync.
constexpr int CERT_LOCK_WAIT_MS = 10000;

// Takes an exclusive flock on `fd`, the file `path`, waiting at most
// CERT_LOCK_WAIT_MS. true when it is held (until the last close of the open
// file); false after printing "<path> is locked by another process!" when
// the time ran out, or "<path> can not be locked!" when flock failed
// otherwise.
bool LockExclusive(int fd, const char *path);
