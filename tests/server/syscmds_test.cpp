/*
 * Gives systemCommand argument texts it must refuse, and checks the error number, the reported
 * position and that mainState stays unchanged.
 */
#include "zqs/server/syscmds.h"

#include "zqs/server/mainloop.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemCommandArguments, BadOptionsFailBeforeAnythingRuns)
{
    // Positions count from 0: in " -Q ls" the 2 is the Q itself.
    const struct {
        const char* args;
        int error;
        int pos;
    } cases[] = {
        {" -R -C ls", zq::ERR_EXCLUSIVE_SYSTEM_FLAGS, 7}, {" -W -R ls", zq::ERR_EXCLUSIVE_SYSTEM_FLAGS, 7},
        {" -Q ls", zq::ERR_BAD_OS_FUNCTION, 2},           {" -T ls", zq::ERR_BAD_OS_FUNCTION, 4},
        {" -", zq::ERR_BAD_OS_FUNCTION, 2},               {" 1234567890", 1006, 1},
        {" +12 * -r -c x", zq::ERR_EXCLUSIVE_SYSTEM_FLAGS, 13},
    };
    const int before = zq::mainState;
    for (const auto& k : cases) {
        // Starting from -1 shows that the call sets the position.
        int pos = -1;
        EXPECT_EQ(zq::systemCommand(k.args, true, pos), k.error) << k.args;
        EXPECT_EQ(pos, k.pos) << k.args;
        EXPECT_EQ(zq::mainState, before) << k.args;
    }
}

} // namespace
