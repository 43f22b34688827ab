/*
 * Keeps an error value and an errno for each thread; neither setter touches the other, so callers
 * must set both.
 */
#include "zqs/platform/lasterror.h"

namespace zq::platform {
namespace {

thread_local std::uint32_t t_lastError = 0;
thread_local int t_lastErrno = 0;

} // namespace

std::uint32_t lastErrorValue() { return t_lastError; }

void setLastErrorValue(std::uint32_t value) { t_lastError = value; }

int lastErrnoValue() { return t_lastErrno; }

void setLastErrnoValue(int errnoValue) { t_lastErrno = errnoValue; }

} // namespace zq::platform
