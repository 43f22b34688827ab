// A session of the real zqserver with the real terminal library on the
// current X display, driven with xdotool: the program is written to a
// folder, loaded by a procedure file whose name is typed at READY, and
// reports through files it writes there. Used by the field tests and the
// field-screen benchmark. Needs xdotool and e2e_support.cpp.
#pragma once

#include "e2e_support.h"

namespace zq::fieldsession {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using e2e::Geometry;
using e2e::haveXdotool;
using e2e::lines;
using e2e::marker;
using e2e::run;
using e2e::savePicture;
using e2e::visibleWindows;

// Field screens answer quickly: poll twice as often as the other sessions.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit)
{
    return e2e::waitFor(done, limit, 50ms);
}

// Field sessions log little and poll often: field screens answer quickly.
class Session : public e2e::Session {
public:
    explicit Session(const std::string& tag) : e2e::Session(tag, options()) {}

private:
    static e2e::SessionOptions options()
    {
        e2e::SessionOptions o;
        o.logging = 2;
        o.poll = 50ms;
        o.pointerSettle = 200ms;
        return o;
    }
};

} // namespace zq::fieldsession
