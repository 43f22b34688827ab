// The calling thread's last-error slot. It holds either a language error
// (flag bit 0x20000000 plus the number) or an OS code that the error tables
// translate; the errno behind an OS code is kept beside it, so text for the
// user can still name the real cause.
#pragma once

#include <cstdint>

namespace zq::platform {

std::uint32_t lastErrorValue();
void setLastErrorValue(std::uint32_t value);

// The errno that produced the current OS code (0 when the slot was set otherwise).
int lastErrnoValue();
void setLastErrnoValue(int errnoValue);

} // namespace zq::platform
