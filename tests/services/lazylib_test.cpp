// Libraries opened on first use: a missing library or function gives null
// (the callers' failure path), a present one its functions.
#include "zqs/services/lazylib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LazyLibrary, MissingLibraryOrFunctionGivesNullPresentOneItsFunction)
{
    zq::LazyLibrary missing("libzq-no-such-library.so.9", "A test service");
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.symbol("anything"), nullptr);

    zq::LazyLibrary c("libc.so.6", "The C library");
    EXPECT_TRUE(c.available());
    EXPECT_EQ(c.symbol("zq_no_such_function"), nullptr);
    using Strlen = std::size_t (*)(const char*);
    auto f = reinterpret_cast<Strlen>(c.symbol("strlen"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f("four"), 4u);
}

} // namespace
