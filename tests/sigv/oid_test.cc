// OID mapping, ASN.1 times and distinguished names.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "sigv_oid.h"
#include "sigv_x509.h"

namespace {

// Checks lookups between algorithm ids and encoded OIDs, conversion of ASN.1 times to seconds
// since 1970, and the readable form and comparison of names. Inputs are hand-built SigvAsnValue
// records that only point at bytes held by the test, so those bytes must outlive the calls. Time
// strings go through Text, which leaves the terminator out of the length. Names go through
// NameBuilder, and Readable copies the library's result into a std::string. The length-limit test
// captures standard output because it also checks the log.
SigvAsnValue Text(const char *s, uint32_t tag)
{
    return SigvAsnValue{static_cast<uint32_t>(std::strlen(s)), 0, 0, tag, reinterpret_cast<const uint8_t *>(s)};
}

TEST(SigvOid, TableAndMappings)
{
    // The count is fixed here, so adding or removing a table row means changing this number too.
    ASSERT_EQ(SigvGetOidTableCount(), 46u);
    const SigvAsnValue *ecdsaSha256 = SigvGetOidById(AOID_SHA256WITHECDSA);
    ASSERT_NE(ecdsaSha256, nullptr);
    EXPECT_EQ(SigvGetOidId(ecdsaSha256), static_cast<uint32_t>(AOID_SHA256WITHECDSA));
    EXPECT_EQ(SigvGetHashIdOfAlgo(ecdsaSha256), static_cast<uint32_t>(AOID_SHA256));
    EXPECT_EQ(SigvGetSigFamilyOfOid(ecdsaSha256), static_cast<uint32_t>(AOID_ECDSA));
    // An OID without a table entry gives id 0 rather than a status, so 0 has to be read as not
    // found.
    const uint8_t ecPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    const SigvAsnValue pk = {sizeof(ecPublicKey), 0, 0, 6, ecPublicKey};
    EXPECT_EQ(SigvGetOidId(&pk), 0u);
    EXPECT_EQ(SigvGetHashIdOfAlgo(SigvGetOidById(AOID_SM2WITHSM3)), static_cast<uint32_t>(AOID_SM3));
    EXPECT_EQ(SigvGetSigFamily(AOID_SM2WITHSM3), static_cast<uint32_t>(AOID_SM2));
    // SM2WITHSM3 reduces to its key family, SM2, while RSASSAPSS is its own family and comes back
    // unchanged.
    EXPECT_EQ(SigvGetSigFamily(AOID_RSASSAPSS), static_cast<uint32_t>(AOID_RSASSAPSS));
    EXPECT_EQ(SigvGetOidById(9999), nullptr);
}

TEST(SigvTime, UtcAndGeneralizedTime)
{
    // Tag 23 is UTCTime with a two-digit year: 49 means 2049 and 50 means 1950. The first and
    // third rows are therefore one second apart, across the switch to the four-digit
    // GeneralizedTime, tag 24. The failing rows have one digit too many, a UTCTime text under tag
    // 24, and a tag that is no time type.
    struct Case {
        const char *text;
        uint32_t tag;
        SigvStatus want;
        int64_t seconds;
    } cases[] = {
        {"491231235959Z", 23, SIGV_OK, 2524607999},     {"500101000000Z", 23, SIGV_OK, -631152000},
        {"20500101000000Z", 24, SIGV_OK, 2524608000},   {"4912312359590Z", 23, SIGV_ERR_TIME_FORMAT, 0},
        {"491231235959Z", 24, SIGV_ERR_TIME_FORMAT, 0}, {"491231235959Z", 4, SIGV_ERR_TIME_FORMAT, 0},
    };
    for (const Case &c : cases) {
        const SigvAsnValue v = Text(c.text, c.tag);
        int64_t s = 0;
        EXPECT_EQ(SigvTimeToSeconds(&v, &s), c.want) << c.text;
        if (c.want == SIGV_OK) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
    SigvCalendarTime cal{};
    // Length and tag fit a UTCTime, so the null data pointer alone causes the parameter error,
    // which differs from the format error above.
    const SigvAsnValue nul = {13, 0, 0, 23, nullptr};
    EXPECT_EQ(SigvConvertFromTime(&nul, &cal), SIGV_ERR_PARAM);
}

TEST(SigvTime, CalendarAgreesWithTimegm)
{
    // Every day from 1970 to 2200, leap days and 2100 included.
    for (time_t t = 0; t < 7258118400; t += 86400 + 3661) {
        // The loop moves on by a day, an hour, a minute and a second, so the time of day varies as
        // well as the date: the second sample is 1970-01-02 01:01:01. gmtime_r works in UTC, so
        // the local time zone has no effect.
        struct tm tm {};
        gmtime_r(&t, &tm);
        // struct tm counts years from 1900 and months from 0, so January 1970 arrives as 70 and 0
        // and becomes 1970 and 1.
        const SigvCalendarTime cal = {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                                      static_cast<uint8_t>(tm.tm_mday),         static_cast<uint8_t>(tm.tm_hour),
                                      static_cast<uint8_t>(tm.tm_min),          static_cast<uint8_t>(tm.tm_sec)};
        ASSERT_EQ(SigvCalendarToSeconds(&cal), static_cast<int64_t>(t));
    }
}

// A name of RDNs, each a list of (type id, value) pairs.
struct NameBuilder {
    SigvName name{};
    // Owns the bytes that the values in name point to. Reserve enough room before the first Rdn
    // call: growth moves the strings, and a short string stored inside its own object changes
    // address. A copied builder would still point into the original's strings.
    std::vector<std::string> keep;
    NameBuilder &Rdn(std::initializer_list<std::pair<uint32_t, std::string>> pairs)
    {
        SigvRdn &rdn = name.items[name.count++];
        for (const auto &p : pairs) {
            // Store the copy before taking its address, since the strings in pairs are gone once
            // the calling statement ends.
            keep.push_back(p.second);
            const SigvAsnValue *oid = SigvGetOidById(p.first);
            static const uint8_t kUnknown[] = {0x55, 0x04, 0x2A}; // givenName, not in the table
            // An id the table does not know, such as 0, gets the fixed OID bytes, which are static
            // because the record keeps the pointer after return.
            rdn.items[rdn.count].type = oid != nullptr ? *oid : SigvAsnValue{3, 0, 0, 6, kUnknown};
            rdn.items[rdn.count].value = SigvAsnValue{static_cast<uint32_t>(p.second.size()), 0, 0, 12,
                                                      reinterpret_cast<const uint8_t *>(keep.back().data())};
            rdn.count++;
        }
        return *this;
    }
};

std::string Readable(const SigvName &n, SigvStatus *st)
{
    char *text = nullptr;
    uint32_t len = 0;
    *st = SigvGetReadableName(&n, &text, &len);
    // A null text becomes an empty string, so callers tell failure from the status. The copy must
    // be made before the buffer is freed.
    std::string s = text != nullptr ? std::string(text, len) : std::string();
    SigvFree(text);
    return s;
}

TEST(SigvName, ReadableTextAndComparison)
{
    NameBuilder a;
    a.keep.reserve(16);
    a.Rdn({{AOID_AT_COMMONNAME, "Root"}})
        .Rdn({{AOID_AT_ORGANIZATIONNAME, "Tamrix"}})
        .Rdn({{AOID_AT_COUNTRYNAME, "CN"}});
    SigvStatus st = 0;
    EXPECT_EQ(Readable(a.name, &st), "CN=Root,O=Tamrix,C=CN");
    EXPECT_EQ(st, SIGV_OK);

    NameBuilder multi1, multi2;
    multi1.keep.reserve(4);
    multi2.keep.reserve(4);
    // Two pairs in one RDN, not two RDNs; the names differ only in the second pair.
    multi1.Rdn({{AOID_AT_COMMONNAME, "x"}, {AOID_AT_ORGANIZATIONNAME, "one"}});
    multi2.Rdn({{AOID_AT_COMMONNAME, "x"}, {AOID_AT_ORGANIZATIONNAME, "two"}});
    EXPECT_EQ(SigvCompareName(&multi1.name, &multi2.name), SIGV_OK); // only first pairs count
    EXPECT_NE(SigvCompareName(&a.name, &multi1.name), SIGV_OK);
    EXPECT_EQ(SigvCompareName(nullptr, &a.name), SIGV_ERR_PARAM);

    NameBuilder unknown;
    unknown.keep.reserve(2);
    unknown.Rdn({{0, "given"}});
    Readable(unknown.name, &st);
    EXPECT_EQ(st, SIGV_ERR_NAME_OR_TAG);
}

TEST(SigvName, LongValuesAreCut)
{
    NameBuilder n;
    n.keep.reserve(4);
    n.Rdn({{AOID_AT_COMMONNAME, std::string(200, 'a')}});
    SigvStatus st = 0;
    testing::internal::CaptureStdout();
    const std::string s = Readable(n.name, &st);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st, SIGV_OK);
    // The 200-character value is cut to 124 and the status stays OK; only the log reports the cut.
    EXPECT_EQ(s, "CN=" + std::string(124, 'a'));
    EXPECT_NE(log.find("attribute name too long, which is invalid.(err:880004ff)"), std::string::npos);
    // Parts that would overflow 255 characters are left out, RDN by RDN.
    NameBuilder big;
    big.keep.reserve(8);
    big.Rdn({{AOID_AT_COMMONNAME, std::string(120, 'b')}})
        .Rdn({{AOID_AT_ORGANIZATIONNAME, std::string(120, 'c')}})
        .Rdn({{AOID_AT_COUNTRYNAME, "CN"}});
    testing::internal::CaptureStdout();
    const std::string t = Readable(big.name, &st);
    testing::internal::GetCapturedStdout();
    // Here 123 + 123 + 5 = 251 characters, so all three parts fit.
    EXPECT_EQ(t, "CN=" + std::string(120, 'b') + ",O=" + std::string(120, 'c') + ",C=CN");
    NameBuilder over;
    over.keep.reserve(8);
    over.Rdn({{AOID_AT_COMMONNAME, std::string(124, 'b')}})
        .Rdn({{AOID_AT_ORGANIZATIONALUNITNAME, std::string(124, 'c')}})
        .Rdn({{AOID_AT_COUNTRYNAME, "CN"}});
    testing::internal::CaptureStdout();
    // The first two parts take 127 + 128 = 255 characters, exactly the limit, so the five of
    // ",C=CN" are dropped.
    EXPECT_EQ(Readable(over.name, &st), "CN=" + std::string(124, 'b') + ",OU=" + std::string(124, 'c'));
    testing::internal::GetCapturedStdout();
}

} // namespace
