// The cursor over untrusted octets: the only code of the library that does
// arithmetic on positions in its input.
#include <cstring>

#include "sigv_reader.h"

namespace sigv {

// Reads a borrowed buffer through a cursor of data, size and pos, without copying or owning the
// bytes. Every advance is checked against Left first, and a failed read or search leaves the
// cursor where it was, so callers can try another form. Sub-readers share the same memory, which
// must outlive them. The C functions at the end wrap this for callers that expect status codes;
// null data becomes an empty reader.
SigvReader MakeReader(const void *data, uint32_t len)
{
    SigvReader r{};
    r.data = static_cast<const uint8_t *>(data);
    r.size = data == nullptr ? 0 : len;
    r.pos = 0;
    return r;
}

// The text ends at the first zero byte or at maxLen: "ab", zero, "c" with maxLen 4 gives size 2.
SigvReader MakeTextReader(const void *data, uint32_t maxLen)
{
    if (data == nullptr) {
        return MakeReader(nullptr, 0);
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    const auto *nul = static_cast<const uint8_t *>(std::memchr(bytes, 0, maxLen));
    return MakeReader(bytes, nul == nullptr ? maxLen : static_cast<uint32_t>(nul - bytes));
}

uint32_t Left(const SigvReader &r)
{
    // Returning 0 for a position past the end keeps the unsigned subtraction from wrapping to a
    // huge count.
    return r.pos < r.size ? r.size - r.pos : 0;
}

const uint8_t *Here(const SigvReader &r)
{
    return r.data == nullptr ? nullptr : r.data + r.pos;
}

bool GetU8(SigvReader *r, uint8_t *out)
{
    if (!PeekU8(*r, out)) {
        return false;
    }
    ++r->pos;
    return true;
}

bool PeekU8(const SigvReader &r, uint8_t *out)
{
    if (Left(r) == 0) {
        return false;
    }
    *out = r.data[r.pos];
    return true;
}

bool Skip(SigvReader *r, uint32_t n)
{
    if (n > Left(*r)) {
        return false;
    }
    r->pos += n;
    return true;
}

bool GetBytes(SigvReader *r, uint32_t n, SigvReader *out)
{
    // Comparing n with the rest, not pos + n with size, avoids overflow for a large n.
    if (n > Left(*r)) {
        return false;
    }
    *out = MakeReader(Here(*r), n);
    r->pos += n;
    return true;
}

bool SplitTo(SigvReader *r, const SigvReader &mark, SigvReader *head)
{
    // mark must be a further advanced copy of r over the same bytes. With r at 3 and mark at 10,
    // head gets 7 bytes and r moves to 10.
    if (mark.data != r->data || mark.size != r->size || mark.pos < r->pos || mark.pos > r->size) {
        return false;
    }
    return GetBytes(r, mark.pos - r->pos, head);
}

void TrimEnd(SigvReader *r, const char *chars)
{
    // strchr also matches the terminator, so zero bytes are excluded explicitly. Shrinking size
    // means marks copied earlier no longer fit SplitTo.
    while (Left(*r) > 0 && r->data[r->size - 1] != 0 && std::strchr(chars, r->data[r->size - 1]) != nullptr) {
        --r->size;
    }
}

void SkipChars(SigvReader *r, const char *chars)
{
    uint8_t c = 0;
    while (PeekU8(*r, &c) && c != 0 && std::strchr(chars, c) != nullptr) {
        ++r->pos;
    }
}

bool StartsWith(const SigvReader &r, const char *text)
{
    const size_t n = std::strlen(text);
    return n == 0 || (n <= Left(r) && std::memcmp(Here(r), text, n) == 0);
}

bool SkipText(SigvReader *r, const char *text)
{
    return StartsWith(*r, text) && Skip(r, static_cast<uint32_t>(std::strlen(text)));
}

// Stops at the start of the match, where SkipPast moves beyond it: for "--" in "ab--cd", positions
// 2 and 4.
bool Find(SigvReader *r, const char *text)
{
    const size_t n = std::strlen(text);
    if (n == 0 || Left(*r) < n) {
        return false;
    }
    const void *at = memmem(Here(*r), Left(*r), text, n);
    if (at == nullptr) {
        return false;
    }
    r->pos += static_cast<uint32_t>(static_cast<const uint8_t *>(at) - Here(*r));
    return true;
}

bool SkipPast(SigvReader *r, const char *text)
{
    SigvReader at = *r;
    if (!Find(&at, text) || !SkipText(&at, text)) {
        return false;
    }
    *r = at;
    return true;
}

} // namespace sigv

extern "C" {

SigvStatus InternalReaderInit(SigvReader *r, const uint8_t *buf, uint32_t len)
{
    if (r == nullptr || buf == nullptr || len == 0 || len > 0x7FFFFFFFu) {
        return SIGV_ERR_PARAM;
    }
    *r = sigv::MakeReader(buf, len);
    return SIGV_OK;
}

SigvStatus InternalReaderReadByte(SigvReader *r, uint8_t *out)
{
    if (r == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    return sigv::GetU8(r, out) ? SIGV_OK : SIGV_ERR_DER_END;
}

SigvStatus InternalReaderSkip(SigvReader *r, int32_t count, int mode)
{
    if (r == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (mode != 1) {
        return static_cast<SigvStatus>(-1);
    }
    // count may be negative to step back, hence the signed 64-bit sum: position 2 with count -3
    // gives -1 and is refused. Landing exactly on size is allowed.
    const int64_t next = static_cast<int64_t>(r->pos) + count;
    if (next < 0 || next > r->size) {
        return static_cast<SigvStatus>(-1);
    }
    r->pos = static_cast<uint32_t>(next);
    return SIGV_OK;
}

} // extern "C"
