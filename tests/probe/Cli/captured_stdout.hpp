// What a piece of the command-line code prints to standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace probe_cli_test {

// Runs body() and returns what it printed to standard output.
template <typename Body> std::string Captured(Body body)
{
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

} // namespace probe_cli_test
