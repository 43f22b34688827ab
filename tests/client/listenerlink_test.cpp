/*
 * Checks how parallel name and value arrays become the global listener target and plugin settings.
 * Each test builds a record over local arrays, resets the settings, calls applyPluginArguments and
 * reads the globals back. The globals outlive a test, so without the reset earlier values could
 * pass for defaults.
 */
#include "zqs/client/listenerlink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace zq::client {
namespace {

TEST(PluginArguments, NamesInAnyCaseSetTheTargetAndTheWindow)
{
    const char* names[] = {"host", "Label", "WIDTH", "height", "Hidden", "OTHER", nullptr};
    const char* values[] = {"example.org:9000", "app", "640", "480", "", "x", "ignored"};
    int window = 0;
    // The count of 7 takes in the null name, so a nameless entry must be tolerated, like the
    // unknown OTHER.
    const PluginArgumentRecord record{&window, 7, names, values};
    listenerTarget() = ListenerTarget();
    pluginSettings() = PluginSettings();
    applyPluginArguments(&record);
    EXPECT_EQ(listenerTarget().host, "example.org:9000");
    EXPECT_EQ(listenerTarget().label, "app");
    EXPECT_EQ(pluginSettings().parentWindow, &window);
    EXPECT_EQ(pluginSettings().width, 640);
    EXPECT_EQ(pluginSettings().height, 480);
    EXPECT_TRUE(pluginSettings().hidden) << "HIDDEN counts whatever its value";
}

TEST(PluginArguments, DefaultsStandWithoutSizes)
{
    const char* names[] = {"HOST"};
    const char* values[] = {"h"};
    const PluginArgumentRecord record{nullptr, 1, names, values};
    pluginSettings() = PluginSettings();
    applyPluginArguments(&record);
    EXPECT_EQ(pluginSettings().width, 750);
    EXPECT_EQ(pluginSettings().height, 450);
    EXPECT_FALSE(pluginSettings().hidden);
    // Passes if a null record simply returns; nothing is checked afterwards.
    applyPluginArguments(nullptr);
}

// A size the frame could not take keeps the default.
TEST(PluginArguments, SizesThatAreNoUsableNumberKeepTheDefaults)
{
    // 16385 is one past the largest accepted size, and the last number overflows even 64 bits.
    for (const char* bad : {"", "wide", "0", "-5", "16385", "99999999999999999999"}) {
        const char* names[] = {"WIDTH", "HEIGHT"};
        const char* values[] = {bad, bad};
        const PluginArgumentRecord record{nullptr, 2, names, values};
        pluginSettings() = PluginSettings();
        applyPluginArguments(&record);
        EXPECT_EQ(pluginSettings().width, PLUGIN_DEFAULT_WIDTH) << '"' << bad << '"';
        EXPECT_EQ(pluginSettings().height, PLUGIN_DEFAULT_HEIGHT) << '"' << bad << '"';
    }
    const char* names[] = {"WIDTH", "HEIGHT"};
    const char* values[] = {"1", "16384"};
    const PluginArgumentRecord record{nullptr, 2, names, values};
    // No reset is needed: both limits, 1 and 16384, differ from the defaults 750 and 450.
    applyPluginArguments(&record);
    EXPECT_EQ(pluginSettings().width, 1);
    EXPECT_EQ(pluginSettings().height, PLUGIN_MAX_SIZE);
}

} // namespace
} // namespace zq::client
