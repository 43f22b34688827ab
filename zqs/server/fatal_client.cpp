#include "zqs/server/fatal.h"

namespace zq {

// No terminal link exists yet in this build: the wait counts as failed.
int sendFatalErrorToClient(const char* message, bool retryAllowed)
{
    (void)message;
    (void)retryAllowed;
    return 0;
}

void sendConfigExitAsync() {}

} // namespace zq
