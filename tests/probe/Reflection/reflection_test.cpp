// Objects created by class name through the registry.
#include <gtest/gtest.h>

#include <memory>

#include "Reflection/reflection.h"

namespace BandwidthCalculator {
// Stand-in for the calculator base, which lives with the calculators.
class BaseCalculator : public Reflection::Object {
public:
    virtual int Id() const = 0;
};
} // namespace BandwidthCalculator

// Hands the request to the template with BaseCalculator as the wanted class. A product of another
// class comes back as null and is destroyed on the way, which the test with "Other" checks.
BandwidthCalculator::BaseCalculator* Reflection::CreateObject(const std::string& className)
{
    return Reflection::CreateObjectAs<BandwidthCalculator::BaseCalculator>(className);
}

namespace {

int created = 0;
// Counts NotACalculator objects only; the end of a Calculator goes unrecorded.
int destroyed = 0;

// Each N is a class of its own, whose Id() tells which registered factory ran.
template <int N> class Calculator : public BandwidthCalculator::BaseCalculator {
public:
    int Id() const override { return N; }
};

class NotACalculator : public Reflection::Object {
public:
    ~NotACalculator() override { ++destroyed; }
};

template <int N> Reflection::Object* Create()
{
    ++created;
    return new Calculator<N>();
}

Reflection::Object* CreateOther()
{
    ++created;
    return new NotACalculator();
}

Reflection::Object* CreateNothing()
{
    return nullptr;
}

// Runs first when the whole binary runs in one process; ctest gives every
// test a process of its own.
TEST(Registry, EmptyRegistryGivesNullWithoutCallingAnything)
{
    ASSERT_TRUE(Reflection::GetClassRegistry().empty());
    EXPECT_EQ(Reflection::CreateObject("D2DCalculator"), nullptr);
    EXPECT_EQ(created, 0);
}

TEST(Registry, CreatesByExactNameAndFirstRegistrationWins)
{
    EXPECT_TRUE(Reflection::RegisterClass("D2DCalculator", &Create<1>));
    EXPECT_FALSE(Reflection::RegisterClass("D2DCalculator", &Create<2>));
    // Both objects stay alive together, so differing addresses prove two separate creations; an
    // Id() of 1 shows that the refused second registration did not replace the first.
    std::unique_ptr<BandwidthCalculator::BaseCalculator> first(Reflection::CreateObject("D2DCalculator"));
    std::unique_ptr<BandwidthCalculator::BaseCalculator> second(Reflection::CreateObject("D2DCalculator"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->Id(), 1);
    EXPECT_EQ(Reflection::CreateObject("d2dcalculator"), nullptr);
    EXPECT_EQ(Reflection::CreateObject(""), nullptr);
    EXPECT_EQ(Reflection::CreateObject("H2DCalculator"), nullptr);
    // Still one entry: neither the refused duplicate nor the failed lookups added a name. In a
    // shared process this needs the "Other" and "Nothing" registrations to come later.
    EXPECT_EQ(Reflection::GetClassRegistry().size(), 1u);
}

TEST(Registry, ObjectOfAnotherClassIsDestroyedOnce)
{
    Reflection::RegisterClass("Other", &CreateOther);
    Reflection::RegisterClass("Nothing", &CreateNothing);
    // Compared as a difference, so destructions counted earlier in the process do not matter.
    const int before = destroyed;
    EXPECT_EQ(Reflection::CreateObject("Other"), nullptr);
    EXPECT_EQ(destroyed, before + 1);
    EXPECT_EQ(Reflection::CreateObject("Nothing"), nullptr);
}

} // namespace
