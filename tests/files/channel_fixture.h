// A temporary folder as drive C: (its \DATA folder the current directory)
// with the channel settings of the test; every channel is closed after it.
#pragma once

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/runtime/drives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace zq::testing {

class ChannelFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the name cannot be a constant.
        char tmpl[] = "/tmp/zqchanXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
        // Hands over a pointer to the member, so TearDown has to withdraw it before this object is
        // destroyed.
        overrideChannelSettings(&settings_);
    }
    void TearDown() override
    {
        // Channels are closed while the settings and the folder still exist; only then is the
        // folder removed.
        closeProgramChannels(2, nullptr);
        overrideChannelSettings(nullptr);
        std::string cmd = "rm -rf " + root_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Reads the file as it is on disk, zero bytes included. A file that is missing gives an empty
    // vector, not an error.
    std::vector<std::uint8_t> bytes(const std::string& name)
    {
        std::ifstream in(root_ + "/data/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces an earlier file of the same name. The length comes from the view, so zero bytes in
    // a header are written too.
    void writeBytes(const std::string& name, std::string_view b)
    {
        std::ofstream out(root_ + "/data/" + name, std::ios::binary);
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    void writeBytes(const std::string& name, const std::vector<std::uint8_t>& b)
    {
        writeBytes(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }

    std::string root_;
    ChannelSettings settings_;
};

} // namespace zq::testing
