// Console sessions: lines typed at the READY prompt (commands, program
// lines, immediate statements) and the files the session finds in its
// folder (procedures, program sources, data), run by the real command mode,
// the executor and the INDEX and SORT utilities over a terminal that shows
// nothing. Lookup and dispatch, RUN and GO options, LIST ranges, LOAD, SAVE
// and REPLACE, PROTECT, SYSTEM, the <, > and >> targets, CLEAR, procedures
// with SUBPROC, SKIP labels and PROCERR, EXECUTE from programs, SORT and
// INDEX with their control files: whatever the lines say, the session ends
// cleanly and no file outside its folder is touched (console_session.h has
// the input's form).
#include "console_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (fuzzsession::setUp(), true);
    (void)ready;
    if (size > fuzzsession::MAX_INPUT_BYTES)
        return 0;
    fuzzsession::run(data, size);
    return 0;
}
