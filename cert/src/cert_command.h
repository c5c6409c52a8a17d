// Command line of tamrix-cert: help, CRL update and verification.
#pragma once

// Dispatches on the first argument:
//   none                      full help, -1
//   -h | --help               full help, 0
//   -u | --update <crl>       UpdateLocalCrl, 0 or -1 (without <crl>: short usage, -1)
//   <cms> <file> <crl>        VerifyCmsFile, 0 or -1
//   anything else             short usage, -1
int RunCommand(int argc, char *const argv[]);
// Prints the full help; returns 0.
int PrintUsage();
// Prints the three-line usage summary.
void PrintShortUsage();
// Verifies `content` against the detached CMS signature in `signature`,
// trusting the built-in roots and the CRLs (and CA certificates) in `crl`.
// 0 when the signature verifies and matches the content, else -1.
int VerifyCmsFile(const char *signature, const char *content, const char *crl);
