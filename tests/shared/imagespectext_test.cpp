/*
 * Checks how a text of a name and options, separated by colons, is taken apart. A table runs with
 * caching switched on as the setting, and a second test shows that this setting is merely the
 * starting value.
 */
#include "zqs/shared/imagespectext.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

// One text with its expected outcome. The name is null where an error is expected, which is
// harmless because the loop leaves such a row before comparing it.
struct SpecCase {
    const char* text;
    int result;
    const char* name;
    bool noResize, tile, isotropic, caching;
};

TEST(ImageSpecText, NamesOptionsAndErrors)
{
    // TILE also sets noResize. A later ISOTROPIC clears both, while a TILE after ISOTROPIC leaves
    // isotropic set, so the order matters in one direction only. The limit lies between the last
    // two rows: "a" with nine TILE parts makes ten and fails, with eight it makes nine and passes.
    const SpecCase cases[] = {
        {"logo.png", 0, "logo.png", false, false, false, true},
        {"logo.png:isotropic", 0, "logo.png", false, false, true, true},
        {"logo.png: tile \t", 0, "logo.png", true, true, false, true},
        {"logo.png:NORESIZE", 0, "logo.png", true, false, false, true},
        // Later options override earlier ones.
        {"a.png:ISOTROPIC:TILE", 0, "a.png", true, true, true, true},
        {"a.png:TILE:ISOTROPIC", 0, "a.png", false, false, true, true},
        {"a.png:NOCACHE", 0, "a.png", false, false, false, false},
        {"a.png:NOCACHE:CACHE", 0, "a.png", false, false, false, true},
        // A drive letter is joined to the path after it.
        {"C:\\pics\\tile.bmp:TILE", 0, "C:\\pics\\tile.bmp", true, true, false, true},
        {"TILE:C:\\x.bmp", 0, "C:\\x.bmp", true, true, false, true},
        // Blanks of the name are kept; empty parts are skipped.
        {" my logo.png ::", 0, " my logo.png ", false, false, false, true},
        // A leading colon stays with the name.
        {":pics/a.png", 0, ":pics/a.png", false, false, false, true},
        {"", 0, "", false, false, false, true},
        {"TILE", 0, "", true, true, false, true},
        // Two names, or ten parts, are a syntax error.
        {"long.png:other.png", ERR_IMAGE_SPEC_SYNTAX, nullptr, false, false, false, true},
        {"C:a:b", ERR_IMAGE_SPEC_SYNTAX, nullptr, false, false, false, true},
        {"a:b:c:d:e:f:g:h:i", ERR_IMAGE_SPEC_SYNTAX, nullptr, false, false, false, true},
        {"a:TILE:TILE:TILE:TILE:TILE:TILE:TILE:TILE:TILE", ERR_IMAGE_SPEC_SYNTAX, nullptr, false, false, false, true},
        {"a:TILE:TILE:TILE:TILE:TILE:TILE:TILE:TILE", 0, "a", true, true, false, true},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new object per row, so no option carries over from the text before.
        ImageSpecText out;
        ASSERT_EQ(parseImageSpecText(c.text, true, out), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.noResize, c.noResize);
        EXPECT_EQ(out.tile, c.tile);
        EXPECT_EQ(out.isotropic, c.isotropic);
        EXPECT_EQ(out.caching, c.caching);
    }
}

TEST(ImageSpecText, CachingStartsAsTheSetting)
{
    ImageSpecText out;
    // With the setting off, a text without a cache option stays off, and "cache" turns it on.
    ASSERT_EQ(parseImageSpecText("a.png", false, out), 0);
    EXPECT_FALSE(out.caching);
    ASSERT_EQ(parseImageSpecText("a.png:cache", false, out), 0);
    EXPECT_TRUE(out.caching);
}

} // namespace
} // namespace zq
