// Compatible-version lists, the version matcher, the package-record filler
// and the final judgement of the packages against the driver.
#include <gtest/gtest.h>

#include <memory>

#include "Business/CompatibleCheck/tpb_compatible_check.h"
#include "probe_test_support.hpp"

namespace {

using List = std::vector<std::string>;

// The entries are compared whatever the result is, so a failing case also fixes what the list
// holds after the error.
struct ParseCase {
    const char* text;
    int result;
    List entries;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ParseCompatibleVersionCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCompatibleVersionCases, GivesTheEntries)
{
    const ParseCase& c = GetParam();
    // Each case needs a fresh list, because the parser answers 3 for one that already has entries.
    List list;
    EXPECT_EQ(ParseCompatibleVersion(c.text, list), c.result);
    EXPECT_EQ(list, c.entries);
}

// A range counts through the last number of its bounds and writes it without leading zeros:
// "[V1R2C09,V1R2C11]" runs from 9 to 11 and gives V1R2C9, V1R2C10 and V1R2C11. A bad bound gives 2
// but keeps earlier groups, as "7.1" shows. A group with one blank yields an empty entry, while
// "[]" yields none.
INSTANTIATE_TEST_SUITE_P(Table, ParseCompatibleVersionCases,
                         ::testing::Values(ParseCase{"NA", 0, {}}, ParseCase{"", 0, {}},
                                           ParseCase{"V1R2C10", 0, {}}, // nothing in brackets
                                           ParseCase{"[V1R2C10],[V1R2C12]", 0, {"V1R2C10", "V1R2C12"}},
                                           ParseCase{"[V1R2C10,V1R2C12]", 0, {"V1R2C10", "V1R2C11", "V1R2C12"}},
                                           ParseCase{"[V1R2C09,V1R2C11]", 0, {"V1R2C9", "V1R2C10", "V1R2C11"}},
                                           ParseCase{"[ 7.1 ], [8.0]", 0, {"7.1", "8.0"}},
                                           ParseCase{"[V1R2C12,V1R2C10]", 0, {}}, // reversed range: nothing
                                           ParseCase{"[V1R2CAB,V1R2C10]", 2, {}}, // first bound ends in letters
                                           ParseCase{"[7.1],[V1R2C10,V1R2CXY]", 2, {"7.1"}}, // what came before stays
                                           ParseCase{"[V1,V1R2C10]", 0, {}}, // a bound of two characters
                                           ParseCase{"[V1R2C10,V1]", 0, {}},
                                           ParseCase{"[V1R2C10,V1R]", 2, {}}, // second bound too short for the number
                                           ParseCase{"[ ]", 0, {""}}, ParseCase{"[]", 0, {}},
                                           ParseCase{"[V1\n],[8.0]", 0, {"8.0"}})); // a group ends on its line

// The refusal comes before any parsing: the old entry stays, "7.1" is not added, and the log names
// the reason.
TEST(ParseCompatibleVersion, RefusesAListThatIsNotEmpty)
{
    probe_test::ClearLogDirectory();
    List list = {"x"};
    EXPECT_EQ(ParseCompatibleVersion("[7.1]", list), 3);
    EXPECT_EQ(list, List{"x"});
    EXPECT_TRUE(probe_test::RunLogHas("The compatibleVersion list is not empty . "));
}

// Of the groups v0 to v1099 the first 1024 are kept, so the last entry is v1023. The rest are
// dropped without an error, and the result is still 0.
TEST(ParseCompatibleVersion, StopsAfter1024Groups)
{
    std::string text;
    for (int i = 0; i < 1100; ++i) {
        text += "[v" + std::to_string(i) + "]";
    }
    List list;
    EXPECT_EQ(ParseCompatibleVersion(text, list), 0);
    ASSERT_EQ(list.size(), 1024u);
    EXPECT_EQ(list.back(), "v1023");
}

// Blanks inside the text stay, and so do tabs and line ends at its edges. A text of blanks alone
// becomes empty, which is how "[ ]" can produce an empty entry.
TEST(TrimSpaces, RemovesOnlyBlanks)
{
    EXPECT_EQ(TrimSpaces(""), "");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimSpaces("\ta\n"), "\ta\n");
}

struct MatchCase {
    const char* version;
    List list;
    bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.version << " in " << ::testing::PrintToString(c.list);
}

class IsVersionInListCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(IsVersionInListCases, Matches)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(IsVersionInList(c.version, c.list), c.expected) << c.version;
}

// The table's parameters are built with this, outside any test body. It returns a value, so it
// must use EXPECT: a fatal ASSERT needs a void function. Taking the list from the real parser ties
// the matcher to the form the parser writes, such as V1R2C2 for C02.
List Range(const char* text)
{
    List list;
    EXPECT_EQ(ParseCompatibleVersion(text, list), 0);
    return list;
}

// An entry matches as a beginning of the version, but a number must match whole: V1R2C10 does not
// cover V1R2C100, nor 7.1 cover 7.10.0, while V1R2C11 covers V1R2C11B020 because the letter ends
// the number. C15 begins like the range's first member C1 and is still refused. NA passes even
// with an empty list, and an empty entry matches any text.
INSTANTIATE_TEST_SUITE_P(Table, IsVersionInListCases,
                         ::testing::Values(MatchCase{"NA", {}, true}, MatchCase{"7.1.0", {}, false},
                                           MatchCase{"7.1.0", {"7.1"}, true}, // an entry covers the versions it begins
                                           MatchCase{"V100R001C10SPC001", {"V100R001C10"}, true},
                                           MatchCase{"anything", {""}, true},
                                           // Numbered fields are numbers: a range of two-digit fields holds its
                                           // members whatever their zeros, and nothing that merely begins alike.
                                           MatchCase{"V1R2C02", Range("[V1R2C01,V1R2C10]"), true},
                                           MatchCase{"V1R2C10", Range("[V1R2C01,V1R2C10]"), true},
                                           MatchCase{"V1R2C15", Range("[V1R2C01,V1R2C10]"), false},
                                           MatchCase{"V1R2C09", Range("[V1R2C09,V1R2C11]"), true},
                                           MatchCase{"V1R2C100", {"V1R2C10"}, false},
                                           MatchCase{"17.1.0", {"7.1"}, false}, MatchCase{"7.10.0", {"7.1"}, false},
                                           MatchCase{"V1R2C11B020", Range("[V1R2C09,V1R2C11]"), true}));

TEST(UpdatePackageInfo, FillsMissingKeysAndCutsLongTexts)
{
    // The record is filled through a reference and read back as C strings, so the two length
    // checks below also show that a cut text is still terminated: 300 characters become 255 in the
    // name, and 40 become 29 in the version.
    auto package = std::make_unique<TpbPackageInfo>();
    KeyValueMap info = {{"version", std::string(40, 'v')}, {"compatibleVersion", "[7.1],[7.2]"}};
    UpdatePackageInfo(std::string(300, 'n'), info, TPB_COMPAT_OK, *package);
    EXPECT_EQ(std::string(package->name), std::string(255, 'n'));
    EXPECT_EQ(std::string(package->version), std::string(29, 'v'));
    EXPECT_STREQ(package->fullPackageName, "NA");
    EXPECT_STREQ(package->innversion, "NA");
    EXPECT_STREQ(package->dependencies, "NA");
    EXPECT_EQ(package->compatibleVersion, (List{"7.1", "7.2"}));
    // The missing keys are also added to the caller's map as NA, so the map changes along with the
    // record.
    EXPECT_EQ(info["fullPackageName"], "NA");
    EXPECT_EQ(info["innversion"], "NA");
}

// A record with a driver and packages, as the two halves leave it.
class Judgement : public ::testing::Test {
protected:
    // The log is emptied before each test, so a line found later can only come from that test.
    void SetUp() override { probe_test::ClearLogDirectory(); }

    // The status is handed in rather than worked out, so a test can start from a driver in any
    // state. Calling it again writes the same driver record once more.
    void Driver(int status, const char* inner, const char* compatible)
    {
        KeyValueMap m = {{"version", "23.0.3"}, {"innversion", inner}, {"compatibleVersion", compatible}};
        UpdatePackageInfo("npu-driver", m, status, info->driver);
    }
    // Takes the next slot and raises the count, so the order of calls is the order in the record.
    // The reference points into the record itself: a test keeps it and reads the status after the
    // judgement has changed it. Packages start as TPB_COMPAT_OK, so any other status comes from
    // the judgement.
    TpbPackageInfo& Package(const char* name, const char* inner, const char* compatible)
    {
        KeyValueMap m = {{"version", "7.0"}, {"innversion", inner}, {"compatibleVersion", compatible}};
        TpbPackageInfo& p = info->packages[info->packageCount++];
        UpdatePackageInfo(name, m, TPB_COMPAT_OK, p);
        return p;
    }

    // The record is value-initialised, and Package relies on its count starting at zero.
    std::unique_ptr<TpbCompatibilityInfo> info = std::make_unique<TpbCompatibilityInfo>();
};

// The toolkit has no list of its own, so the match can come only from the driver's side: C02 lies
// between C01 and C10. With every package fitting, the overall flag keeps the 1 it was given.
TEST_F(Judgement, PackageNamedByTheDriverIsCompatible)
{
    info->compatible = 1;
    Driver(TPB_COMPAT_OK, "V1R2C05", "[V1R2C01,V1R2C10]");
    TpbPackageInfo& toolkit = Package("toolkit", "V1R2C02", "NA");
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(info.get()), 0);
    EXPECT_EQ(toolkit.status, TPB_COMPAT_OK);
    EXPECT_EQ(info->driver.status, TPB_COMPAT_OK);
    EXPECT_EQ(info->compatible, 1);
}

// The driver names only C11, so xeng passes through its own list, where the driver's C05 lies
// between C01 and C10. For tfbridge both directions fail: its C15 is not C11, and C05 is outside
// C01 to C03. That one package clears the overall flag, while the driver stays compatible because
// others matched.
TEST_F(Judgement, EitherSideNamingTheOtherIsEnough)
{
    info->compatible = 1;
    Driver(TPB_COMPAT_OK, "V1R2C05", "[V1R2C11]");
    TpbPackageInfo& xeng = Package("xeng", "V1R2C02", "[V1R2C01,V1R2C10]");
    TpbPackageInfo& xrun = Package("xrun", "NA", "[V9]"); // inner version NA: compatible with any driver
    TpbPackageInfo& tf = Package("tfbridge", "V1R2C15", "[V1R2C01,V1R2C03]");
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(info.get()), 0);
    EXPECT_EQ(xeng.status, TPB_COMPAT_OK);
    EXPECT_EQ(xrun.status, TPB_COMPAT_OK);
    EXPECT_EQ(tf.status, TPB_COMPAT_INCOMPATIBLE_PACKAGE);
    EXPECT_EQ(info->compatible, 0);
    EXPECT_EQ(info->driver.status, TPB_COMPAT_OK);
}

// A driver that is not available decides before the versions do: a package with a list takes over
// the driver's status. A package is left out, keeping its first status, only when neither side has
// a list.
TEST_F(Judgement, DriverNotAvailableMakesJudgedPackagesNotAvailable)
{
    Driver(TPB_COMPAT_NA, "NA", "NA");
    TpbPackageInfo& listed = Package("toolkit", "V1", "[V1]");
    TpbPackageInfo& unlisted = Package("xeng", "V1", "NA"); // neither side has a list: not judged
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(info.get()), 0);
    EXPECT_EQ(listed.status, TPB_COMPAT_NA);
    EXPECT_EQ(unlisted.status, TPB_COMPAT_OK);
    EXPECT_EQ(info->driver.status, TPB_COMPAT_NA);
}

TEST_F(Judgement, NoJudgedPackageMakesTheDriverIncompatible)
{
    info->compatible = 1;
    Driver(TPB_COMPAT_OK, "V1", "[V1]");
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(info.get()), 0); // no package at all
    EXPECT_EQ(info->driver.status, TPB_COMPAT_INCOMPATIBLE_PACKAGE);

    // The driver is set back to OK first, so the status checked below must come from the second
    // judgement and not be left from the first.
    Driver(TPB_COMPAT_OK, "V1", "[V1]");
    Package("toolbox", "V1", "NA"); // recorded, never judged
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(info.get()), 0);
    EXPECT_EQ(info->driver.status, TPB_COMPAT_INCOMPATIBLE_PACKAGE);
    EXPECT_EQ(info->compatible, 1); // the driver's status 4 alone does not change it
}

// A null record is answered with 5 and a log line before anything is read from it.
TEST_F(Judgement, NullRecord)
{
    EXPECT_EQ(CheckCompatibilityKoraAndDriver(nullptr), 5);
    EXPECT_TRUE(probe_test::RunLogHas("TpbCompatibilityCheckKORAInfo Pointer null! Error: 5"));
}

} // namespace
