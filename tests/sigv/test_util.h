// Small helpers shared by the signature library tests.
#ifndef SIGV_TEST_UTIL_H
#define SIGV_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sigv_der.h"

namespace sigvtest {

inline std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// key=value lines; repeated keys are joined with '\n'.
inline std::map<std::string, std::string> ReadExpect(const std::string &path)
{
    std::map<std::string, std::string> m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string &v = m[line.substr(0, eq)];
        if (!v.empty()) v += '\n';
        v += line.substr(eq + 1);
    }
    return m;
}

inline std::string Hex(const uint8_t *p, uint32_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const SigvAsnValue &v)
{
    return v.data == nullptr ? std::string() : Hex(v.data, v.len);
}

inline std::vector<uint8_t> FromHex(const std::string &h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Base64 of der in lines of 64 characters, each ended by a line feed: the
// body of a PEM block.
inline std::string Base64Lines(const std::vector<uint8_t> &der)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < der.size(); i += 3) {
        const uint32_t n =
            (der[i] << 16) | (i + 1 < der.size() ? der[i + 1] << 8 : 0) | (i + 2 < der.size() ? der[i + 2] : 0);
        text += kAlphabet[(n >> 18) & 63];
        text += kAlphabet[(n >> 12) & 63];
        text += i + 1 < der.size() ? kAlphabet[(n >> 6) & 63] : '=';
        text += i + 2 < der.size() ? kAlphabet[n & 63] : '=';
        if ((i / 3 + 1) % 16 == 0) {
            text += '\n';
        }
    }
    return text + "\n";
}

inline std::string FixtureDir(const char *var)
{
    const char *d = std::getenv(var);
    return d == nullptr ? std::string() : std::string(d);
}

// A file of the test PKI that tests/pki/make-test-pki.sh makes (fixture
// sigv_test_pki).
inline std::string Pki(const std::string &name)
{
    return FixtureDir("SIGV_TEST_PKI") + "/" + name;
}

// The folder, ending in '/', of the certificates, CRLs and signatures that
// the openssl command line makes for the decoding tests (fixture
// sigv_decode_fixtures).
inline std::string DecodeFixtureDir()
{
    return FixtureDir("SIGV_DECODE_FIXTURES") + "/";
}

} // namespace sigvtest

#endif
