#pragma once
// A test fixture of one session of the real terminal, driven with xdotool.

#include "e2e_support.h"

#include <gtest/gtest.h>
#include <string>

namespace zq::e2e {

// The session works in a folder named by its tag; a failed test's folder
// stays for a look.
class OneSessionTest : public ::testing::Test {
protected:
    explicit OneSessionTest(const std::string& tag) : session(tag) {}
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is not installed";
    }
    void TearDown() override
    {
        if (HasFailure())
            session.keep();
    }
    Session session;
};

} // namespace zq::e2e
