#include "zqs/platform/securerandom.h"

#include <cerrno>
#include <sys/random.h>

namespace zq::platform {

bool fillSecureRandom(std::uint8_t* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom blocks only until the pool is first seeded; a signal may
        // cut a long request short, so take what came and ask for the rest.
        ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace zq::platform
