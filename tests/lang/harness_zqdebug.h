// zqdebug, the debugger client the product ships, run against a console
// session's DEBUG LISTEN.
#pragma once

#include "harness.h"

namespace zqlang {

// Runs zqdebug in the session's folder against port, typing typed.txt
// (output in out.txt and err.txt): its exit status. The interpreter listens
// once DEBUG LISTEN has run: tried until it answers.
int attachZqdebug(Console& c, int port);

} // namespace zqlang
