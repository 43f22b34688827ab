// The base of the field end-to-end tests: each test runs a session of its
// own (skipped where xdotool is missing), and a failed test's folder stays
// for a look. Kept apart from the session itself, which the field-screen
// benchmark uses without the test framework.
#pragma once

#include "e2e_fields_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zq::fieldsession {

template <class Param>
class SessionTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is not installed";
        m_session = std::make_unique<Session>(tag());
    }
    void TearDown() override
    {
        if (m_session && this->HasFailure())
            m_session->keep();
        m_session.reset();
    }

    // The session's name (its folder), unique to the test's parameter.
    virtual std::string tag() const = 0;

    // Starts the program under the configuration lines; a session that
    // does not come up fails the test with its log. The build's programs,
    // or another build's named by ZQ_BENCH_BIN_DIR to compare with.
    void startProgram(const std::string& config, const std::string& program)
    {
        const std::string error = m_session->start(e2e::ListenerSite::binDir(), config, program);
        ASSERT_TRUE(error.empty()) << error << "\n" << m_session->log();
    }

    std::unique_ptr<Session> m_session;
};

// A test run once in text mode and once in GUI mode (parameter true).
class TextAndGuiTest : public SessionTest<bool> {
protected:
    explicit TextAndGuiTest(std::string tagPrefix) : m_tagPrefix(std::move(tagPrefix)) {}

    std::string mode() const { return GetParam() ? "gui" : "text"; }
    // The configuration line that selects the mode.
    std::string modeConfig() const { return GetParam() ? "GUI ON\n" : ""; }
    std::string tag() const override { return m_tagPrefix + mode(); }

private:
    std::string m_tagPrefix;
};

inline std::string textOrGui(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gui" : "Text"; }

} // namespace zq::fieldsession
