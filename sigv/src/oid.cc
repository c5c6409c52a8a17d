// OID table, algorithm mappings, ASN.1 times and distinguished names.
#include <cstring>

#include "internal.h"
#include "safestr.h"
#include "sigv_oid.h"
#include "sigv_x509.h"

namespace {

// Source form of one table row. `octets` holds the content octets of the identifier without tag
// and length. `len` tells how many of the 16 count, and the rest are zero, so a longer identifier
// needs a bigger array.
struct OidRow {
    uint32_t id;
    const char *name;
    uint8_t octets[16];
    uint32_t len;
};

// Rows are not sorted by id, and both lookups scan from the top, so a new row may go anywhere as
// long as its id and its octets are unique. The first row is a placeholder that gives the unknown
// id a non-empty value.
const OidRow kRows[] = {
    {0, "AOID_UNKNOWN", {0xFF}, 1},
    {43, "AOID_SHA256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {44, "AOID_SHA384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {45, "AOID_SHA512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
    {46, "AOID_SM3", {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11}, 8},
    {53, "AOID_RSA", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9},
    {62, "AOID_RSASSAPSS", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A}, 9},
    {63, "AOID_SHA256WITHRSAENCRYPTION", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9},
    {64, "AOID_SHA384WITHRSAENCRYPTION", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}, 9},
    {65, "AOID_SHA512WITHRSAENCRYPTION", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}, 9},
    {505, "AOID_SM2WITHSM3", {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75}, 8},
    {161, "AOID_AT_COMMONNAME", {0x55, 0x04, 0x03}, 3},
    {162, "AOID_AT_LOCALITYNAME", {0x55, 0x04, 0x07}, 3},
    {163, "AOID_AT_STATEORPROVINCENAME", {0x55, 0x04, 0x08}, 3},
    {164, "AOID_AT_ORGANIZATIONNAME", {0x55, 0x04, 0x0A}, 3},
    {165, "AOID_AT_ORGANIZATIONALUNITNAME", {0x55, 0x04, 0x0B}, 3},
    {168, "AOID_AT_COUNTRYNAME", {0x55, 0x04, 0x06}, 3},
    {172, "AOID_PKCS9_AT_EMAILADDRESS", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9},
    {176, "AOID_CE_KEYUSAGE", {0x55, 0x1D, 0x0F}, 3},
    {184, "AOID_CE_BASICCONSTRAINTS", {0x55, 0x1D, 0x13}, 3},
    {188, "AOID_CE_EXTKEYUSAGE", {0x55, 0x1D, 0x25}, 3},
    {192, "AOID_KP_CODESIGNING", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03}, 8},
    {193, "AOID_KP_TIMESTAMPING", {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08}, 8},
    {202, "AOID_CE_ISSUINGDISTRIBUTIONPOINT", {0x55, 0x1D, 0x1C}, 3},
    {203, "AOID_CE_CRLNUMBER", {0x55, 0x1D, 0x14}, 3},
    {204, "AOID_CE_CRLREASONS", {0x55, 0x1D, 0x15}, 3},
    {263, "AOID_SM2_SIGNEDDATA", {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02}, 10},
    {264, "AOID_PKCS7_SIGNEDDATA", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}, 9},
    {265, "AOID_PKCS7_TSTINFO", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04}, 11},
    {266, "AOID_CT_ANIMAJSONVOUCHER", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x28}, 11},
    {271, "AOID_PKCS9_AT_MESSAGEDIGEST", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}, 9},
    {272, "AODI_PKCS9_AT_CONTENTTYPE", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}, 9},
    {307, "AOID_PKCS9_AT_TIMESTAMP_TOKEN", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E}, 11},
    {372,
     "AOID_VN_KP_VOUCHERSIGNING",
     {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x81, 0x49, 0x01, 0x03, 0x02},
     13},
    {373,
     "AOID_VN_KP_RELEASESIGNING",
     {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x81, 0x49, 0x01, 0x03, 0x01},
     13},
    {400, "AOID_ECDSA", {0x2A, 0x86, 0x48, 0xCE, 0x3D}, 5},
    {412, "AOID_SHA256WITHECDSA", {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}, 8},
    {413, "AOID_SHA384WITHECDSA", {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03}, 8},
    {414, "AOID_SHA512WITHECDSA", {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04}, 8},
    {407, "AOID_NIST_CURVE_P256", {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 8},
    {408, "AOID_BRAINPOOL_CURVE_P256", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9},
    {420, "AOID_NIST_CURVE_P384", {0x2B, 0x81, 0x04, 0x00, 0x22}, 5},
    {422, "AOID_BRAINPOOL_CURVE_P384", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}, 9},
    {421, "AOID_NIST_CURVE_P512", {0x2B, 0x81, 0x04, 0x00, 0x23}, 5},
    {423, "AOID_BRAINPOOL_CURVE_P512", {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}, 9},
    {503, "AOID_CURVE_SM2", {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D}, 8},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Adding or removing a row stops the build until this number is changed too, so a row can't be
// lost or doubled unnoticed.
static_assert(kRowCount == 46, "OID table rows");

// The rows in the form handed to callers. Each entry's `oid.data` points into `kRows` instead of
// owning a copy, so the values stay valid for the life of the program and nothing has to be
// released.
struct OidTable {
    SigvOidEntry entries[kRowCount];
    OidTable()
    {
        for (uint32_t i = 0; i < kRowCount; ++i) {
            entries[i].id = kRows[i].id;
            entries[i].name = kRows[i].name;
            // Positional initialisation, so the order must match the declaration of SigvAsnValue.
            // 6 is the ASN.1 universal tag number of OBJECT IDENTIFIER.
            entries[i].oid = SigvAsnValue{kRows[i].len, SIGV_CLASS_UNIVERSAL, 0, 6, kRows[i].octets};
        }
    }
};

// The table is built on the first call, and C++ makes that initialisation thread-safe. Going
// through this function also keeps code that runs during static initialisation from seeing an
// unbuilt table.
const OidTable &Table()
{
    static const OidTable table;
    return table;
}

// Both sizes include the terminating zero: a whole name has at most 255 characters, and one prefix
// with its value at most 127.
constexpr uint32_t kNameBufSize = 256;
constexpr uint32_t kPartSize = 128;

// Two characters read as ten times the first's digit value plus the second's;
// they are not tested for being digits.
int Pair(SigvReader *r)
{
    uint8_t tens = 0;
    uint8_t ones = 0;
    // A reader that runs out gives 0, which looks the same as the text "00". Callers therefore
    // have to check the length first, as SigvConvertFromTime does.
    if (!sigv::GetU8(r, &tens) || !sigv::GetU8(r, &ones)) {
        return 0;
    }
    return (static_cast<char>(tens) - '0') * 10 + (static_cast<char>(ones) - '0');
}

// Returns string literals, so there is nothing to free. "X=" marks an identifier that is in the
// table but is not one of these name attributes; unlisted ones are rejected by SigvGetReadableName
// before it asks for a prefix.
const char *PrefixOf(uint32_t id)
{
    switch (id) {
        case AOID_AT_COMMONNAME:
            return "CN=";
        case AOID_AT_LOCALITYNAME:
            return "L=";
        case AOID_AT_STATEORPROVINCENAME:
            return "S=";
        case AOID_AT_ORGANIZATIONNAME:
            return "O=";
        case AOID_AT_ORGANIZATIONALUNITNAME:
            return "OU=";
        case AOID_AT_COUNTRYNAME:
            return "C=";
        case AOID_PKCS9_AT_EMAILADDRESS:
            return "E=";
        default:
            return "X=";
    }
}

} // namespace

extern "C" {

// The array belongs to the library and has SigvGetOidTableCount() entries; no end marker follows
// the last one.
const SigvOidEntry *SigvGetOidTable(void)
{
    return Table().entries;
}

uint32_t SigvGetOidTableCount(void)
{
    return kRowCount;
}

// The result points into the shared table and must not be freed. Null means that no row has this
// id; id 0 does have one, so it yields the placeholder value and not null.
const SigvAsnValue *SigvGetOidById(uint32_t id)
{
    for (const SigvOidEntry &e : Table().entries) {
        if (e.id == id) {
            return &e.oid;
        }
    }
    return nullptr;
}

// Reverse lookup by content octets alone: tag and class are not compared. An empty value matches
// nothing, since no row has length 0.
uint32_t SigvGetOidId(const SigvAsnValue *oid)
{
    if (oid == nullptr || oid->data == nullptr) {
        return AOID_UNKNOWN;
    }
    for (const SigvOidEntry &e : Table().entries) {
        // The length test must come first: it keeps memcmp within the octets of both values and
        // stops a short identifier from matching the start of a longer one.
        if (e.oid.len == oid->len && std::memcmp(e.oid.data, oid->data, oid->len) == 0) {
            return e.id;
        }
    }
    return AOID_UNKNOWN;
}

// Meant for equality, not sorting: 0 is equal and anything else is different, with -1 for unequal
// lengths whichever is longer. Tags are not compared. Two null arguments count as different,
// because the null test comes before the identity test.
int SigvCompareAsnValue(const SigvAsnValue *a, const SigvAsnValue *b)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    if (a == b) {
        return 0;
    }
    if (a->len != b->len) {
        return -1;
    }
    // Also settles two values of equal length whose data pointers are both null, so the comparison
    // below is not reached with that pair.
    if (a->data == b->data) {
        return 0;
    }
    return SigvPalMemcmp(a->data, b->data, a->len);
}

// Accepts either a digest identifier or a combined signature identifier, so AOID_SHA384 and
// AOID_SHA384WITHECDSA both give AOID_SHA384.
uint32_t SigvGetHashIdOfAlgo(const SigvAsnValue *oid)
{
    switch (SigvGetOidId(oid)) {
        case AOID_SHA256:
        case AOID_SHA256WITHRSAENCRYPTION:
        case AOID_SHA256WITHECDSA:
            return AOID_SHA256;
        case AOID_SHA384:
        case AOID_SHA384WITHRSAENCRYPTION:
        case AOID_SHA384WITHECDSA:
            return AOID_SHA384;
        case AOID_SHA512:
        case AOID_SHA512WITHRSAENCRYPTION:
        case AOID_SHA512WITHECDSA:
            return AOID_SHA512;
        case AOID_SM3:
        case AOID_SM2WITHSM3:
            return AOID_SM3;
        // Plain key algorithms end here as well as unknown identifiers. So does RSASSA-PSS, which
        // names its hash in the algorithm parameters and not in the identifier; callers must treat
        // 0 as "no hash known from this".
        default:
            return 0;
    }
}

// Folds a key algorithm and its hash-specific signature algorithms into one id, so that the two
// can be compared directly. RSASSA-PSS keeps its own family because its padding differs from that
// of the other RSA signatures. 0 means no family.
uint32_t SigvGetSigFamily(uint32_t id)
{
    switch (id) {
        case AOID_RSA:
        case AOID_SHA256WITHRSAENCRYPTION:
        case AOID_SHA384WITHRSAENCRYPTION:
        case AOID_SHA512WITHRSAENCRYPTION:
            return AOID_RSA;
        case AOID_RSASSAPSS:
            return AOID_RSASSAPSS;
        case AOID_ECDSA:
        case AOID_SHA256WITHECDSA:
        case AOID_SHA384WITHECDSA:
        case AOID_SHA512WITHECDSA:
            return AOID_ECDSA;
        case AOID_SM2:
        case AOID_SM2WITHSM3:
            return AOID_SM2;
        default:
            return 0;
    }
}

// A null or unlisted identifier becomes AOID_UNKNOWN, which has no case in SigvGetSigFamily, so
// the result is 0.
uint32_t SigvGetSigFamilyOfOid(const SigvAsnValue *oid)
{
    return SigvGetSigFamily(SigvGetOidId(oid));
}

SigvStatus SigvConvertFromTime(const SigvAsnValue *time, SigvCalendarTime *out)
{
    if (time == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // Tag 23 is UTCTime, YYMMDDHHMMSSZ with 13 characters; tag 24 is GeneralizedTime,
    // YYYYMMDDHHMMSSZ with 15. Any other length is refused, such as the 11 characters of a UTCTime
    // without seconds.
    const bool utc = time->tag == 23 && time->len == 13;
    const bool gen = time->tag == 24 && time->len == 15;
    if (!utc && !gen) {
        return SIGV_ERR_TIME_FORMAT;
    }
    if (time->data == nullptr) {
        SIGV_LOGE0("SigvConvertFromTime", SIGV_ERR_PARAM);
        return SIGV_ERR_PARAM;
    }
    // The lengths checked above hold every pair read here.
    SigvReader digits = sigv::MakeReader(time->data, time->len);
    int year = Pair(&digits);
    if (utc) {
        // The two-digit year pivots at 50, as X.509 certificates require: 49 becomes 2049 and 50
        // becomes 1950.
        year += year < 50 ? 2000 : 1900;
    } else {
        // The first pair was the century: "2024" is read as 20, then 20 * 100 + 24.
        year = year * 100 + Pair(&digits);
    }
    // Each Pair() call moves the reader on by two characters, so these assignments must stay in
    // the order of the text. The values are stored as read, without a range check on month, day or
    // time.
    out->year = static_cast<uint16_t>(year);
    out->month = static_cast<uint8_t>(Pair(&digits));
    out->day = static_cast<uint8_t>(Pair(&digits));
    out->hour = static_cast<uint8_t>(Pair(&digits));
    out->minute = static_cast<uint8_t>(Pair(&digits));
    out->second = static_cast<uint8_t>(Pair(&digits));
    return SIGV_OK;
}

// Counts seconds from 1970-01-01 00:00:00, without leap seconds or time zone. Null gives 0, the
// same value as that starting moment.
int64_t SigvCalendarToSeconds(const SigvCalendarTime *cal)
{
    if (cal == nullptr) {
        return 0;
    }
    int64_t year = cal->year;
    // Small years are taken as offsets from 1900, so 124 means 2024; larger ones are full years.
    if (year <= 1900) {
        year += 1900;
    }
    const int64_t m = cal->month;
    // The year is made to start in March, which puts the leap day at its very end: January and
    // February count as months 11 and 12 of the year before.
    const int64_t c = (m == 1 || m == 2) ? year - 1 : year;
    const int64_t mm = m < 3 ? m + 10 : m - 2;
    // `mm * 367 / 12` gives the days before the month plus a constant, with 30 for March and 61
    // for April, 31 days apart. For 1970-01-01, c is 1969 and mm is 11: 718685 + 1 + 492 - 19 + 4
    // + 336 = 719499, so the subtraction leaves day 0. The divisions must stay integer divisions,
    // each rounded on its own.
    const int64_t days = 365 * c + cal->day + c / 4 - c / 100 + c / 400 + mm * 367 / 12 - 719499;
    return ((days * 24 + cal->hour) * 60 + cal->minute) * 60 + cal->second;
}

SigvStatus SigvTimeToSeconds(const SigvAsnValue *time, int64_t *out)
{
    if (time == nullptr || out == nullptr) {
        return SIGV_ERR_PARAM;
    }
    SigvCalendarTime cal{};
    // Works on a local value, so `*out` is left untouched when the conversion fails.
    SigvStatus st = SigvConvertFromTime(time, &cal);
    if (st != SIGV_OK) {
        return st;
    }
    *out = SigvCalendarToSeconds(&cal);
    return SIGV_OK;
}

// Names match octet for octet and in order: no case folding or trimming of blanks is done, so
// "Acme" and "ACME" differ. Two empty names are equal. A mismatch gives -1, while a null argument
// gives SIGV_ERR_PARAM.
SigvStatus SigvCompareName(const SigvName *a, const SigvName *b)
{
    if (a == nullptr || b == nullptr) {
        return SIGV_ERR_PARAM;
    }
    // The upper limit keeps the index below within `items` even when both counts are equally too
    // large.
    if (a->count != b->count || a->count > SIGV_NAME_MAX_RDNS) {
        return static_cast<SigvStatus>(-1);
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        const SigvAttrPair &pa = a->items[i].items[0];
        const SigvAttrPair &pb = b->items[i].items[0];
        if (SigvCompareAsnValue(&pa.type, &pb.type) != 0 || SigvCompareAsnValue(&pa.value, &pb.value) != 0) {
            return static_cast<SigvStatus>(-1);
        }
    }
    return SIGV_OK;
}

// Writes prefix and value as one terminated string, cutting the value if needed. A failed copy
// leaves an empty string and still returns SIGV_OK, so callers have to look at the text and not
// only at the status.
SigvStatus InternalGetMaxAttrLen(char *part, uint32_t partSize, const SigvAsnValue *value, const char *prefix)
{
    if (part == nullptr || partSize == 0 || value == nullptr || prefix == nullptr) {
        return SIGV_ERR_PARAM;
    }
    if (strcpy_s(part, partSize, prefix) != 0) {
        part[0] = '\0';
        return SIGV_OK;
    }
    const uint32_t prefixLen = static_cast<uint32_t>(std::strlen(prefix));
    uint32_t n = value->len;
    // The subtraction can't wrap, because the prefix was copied with its terminator. With a size
    // of 128 and "CN=", 125 octets remain: a value of 125 or more is cut to 124, leaving the last
    // octet for the terminator.
    if (n >= partSize - prefixLen) {
        SIGV_LOGW("InternalGetMaxAttrLen", SIGV_WARN_ATTR_TOO_LONG, "attribute name too long, which is invalid.");
        n = partSize - prefixLen - 1;
    }
    if (n > 0 && value->data != nullptr && memcpy_s(part + prefixLen, partSize - prefixLen, value->data, n) != 0) {
        part[0] = '\0';
        return SIGV_OK;
    }
    // With null data the string ends right after the prefix, whatever length the value claims.
    part[prefixLen + (value->data != nullptr ? n : 0)] = '\0';
    return SIGV_OK;
}

// Joins the attributes as "CN=...,O=..." in their stored order. On success the caller owns the
// text, and `outLen` leaves out the terminator; a name without attributes gives an empty string
// and 0. On failure the buffer is freed and neither output is written.
SigvStatus SigvGetReadableName(const SigvName *name, char **outText, uint32_t *outLen)
{
    if (name == nullptr || outText == nullptr || outLen == nullptr) {
        return static_cast<SigvStatus>(-1);
    }
    void *mem = nullptr;
    // The zeroed buffer already is an empty string, which the first strcat_s needs as its starting
    // point.
    SigvStatus st = SigvMallocZero(&mem, kNameBufSize);
    if (st != SIGV_OK) {
        return st;
    }
    char *text = static_cast<char *>(mem);
    uint32_t len = 0;
    const uint32_t rdns = name->count < SIGV_NAME_MAX_RDNS ? name->count : SIGV_NAME_MAX_RDNS;
    for (uint32_t i = 0; i < rdns; ++i) {
        const SigvRdn &rdn = name->items[i];
        const uint32_t pairs = rdn.count < SIGV_RDN_MAX_PAIRS ? rdn.count : SIGV_RDN_MAX_PAIRS;
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint32_t id = SigvGetOidId(&rdn.items[k].type);
            // One unlisted attribute type fails the whole name, so a caller never gets a text that
            // silently lacks it.
            if (id == AOID_UNKNOWN) {
                SigvFree(text);
                return SIGV_ERR_NAME_OR_TAG;
            }
            char part[kPartSize] = {0};
            (void)InternalGetMaxAttrLen(part, kPartSize, &rdn.items[k].value, PrefixOf(id));
            const uint32_t partLen = static_cast<uint32_t>(std::strlen(part));
            // The 1 reserves room for the comma, even for the first part. With 200 characters
            // present, a part of 54 still fits (255) and one of 55 doesn't (256). A part that
            // doesn't fit is left out whole with the rest of its RDN; later RDNs are still tried,
            // and the call succeeds.
            if (len + partLen + 1 > kNameBufSize - 1) {
                break;
            }
            int rc = 0;
            if (len != 0) {
                rc = strcat_s(text, kNameBufSize, ",");
            }
            if (rc == 0) {
                rc = strcat_s(text, kNameBufSize, part);
            }
            if (rc != 0) {
                SigvFree(text);
                return static_cast<SigvStatus>(rc);
            }
            len = static_cast<uint32_t>(std::strlen(text));
        }
    }
    *outText = text;
    *outLen = len;
    return SIGV_OK;
}

// Moves the text of SigvGetReadableName from its fixed-size buffer into one of exact size. Here
// the reported size includes the terminator: "CN=a" gives 5, where the other function gives 4.
SigvStatus InternalGetReadableName(const SigvName *name, char **outText, uint32_t *outSize)
{
    if (outText == nullptr || outSize == nullptr) {
        return SIGV_ERR_PARAM;
    }
    char *text = nullptr;
    uint32_t len = 0;
    SigvStatus st = SigvGetReadableName(name, &text, &len);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalGetReadableName", st);
        return st;
    }
    void *copy = nullptr;
    st = SigvPalMalloc(&copy, len + 1);
    // Copies len + 1 octets so that the terminator comes along. If the copy fails, the new buffer
    // is freed here and the error status keeps it from being handed out below.
    if (st == SIGV_OK && memcpy_s(copy, len + 1, text, len + 1) != 0) {
        SigvFree(copy);
        st = SIGV_ERR_NO_MEMORY;
    }
    // The working buffer is freed before the status is tested, so both the success and the failure
    // path release it.
    SigvFree(text);
    if (st != SIGV_OK) {
        SIGV_LOGE0("InternalGetReadableName", st);
        return st;
    }
    *outText = static_cast<char *>(copy);
    *outSize = len + 1;
    return SIGV_OK;
}

} // extern "C"
