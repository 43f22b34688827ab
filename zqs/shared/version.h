// The release this build belongs to: one definition for the interpreter and
// the terminal library, so the two cannot disagree by accident. The parts
// come from the build (ZQ_VERSION_MAJOR, ZQ_VERSION_MINOR, ZQ_LIBRARY_VERSION).
#pragma once

#define ZQ_VERSION_STRINGIFY_(x) #x
#define ZQ_VERSION_STRINGIFY(x) ZQ_VERSION_STRINGIFY_(x)

namespace zq {

// The major digit and the minor text, e.g. 4 and "32g".
constexpr int VERSION_MAJOR = ZQ_VERSION_MAJOR;
constexpr const char* VERSION_MINOR = ZQ_VERSION_MINOR;
// "4.32g": what the status line shows after "Release ".
constexpr const char* VERSION_NUMBER_TEXT = ZQ_VERSION_STRINGIFY(ZQ_VERSION_MAJOR) "." ZQ_VERSION_MINOR;
// "Release 4.32g": the version text of the handshake.
constexpr const char* VERSION_TEXT = "Release " ZQ_VERSION_STRINGIFY(ZQ_VERSION_MAJOR) "." ZQ_VERSION_MINOR;
// 432: the release as one number (the major digit, then the minor's
// digits), as SETMAXVERSION_ASYNC tells it to the terminal.
constexpr int versionNumberOf(int major, const char* minor)
{
    int n = major;
    for (const char* p = minor; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}
constexpr int VERSION_NUMBER = versionNumberOf(ZQ_VERSION_MAJOR, ZQ_VERSION_MINOR);
// "432r": the version word in terminal library names.
constexpr const char* LIBRARY_VERSION = ZQ_LIBRARY_VERSION;

static_assert(ZQ_VERSION_MAJOR >= 0 && ZQ_VERSION_MAJOR <= 9, "the major version is one digit");

} // namespace zq
