// The look-ahead of a read in key order: the records of the next few
// entries asked for while the program works on this one, and, while the
// process is paging, the pages of many more (keyedlookahead.cpp). Inline:
// the read takes it in its own body.
#pragma once

#include "zqs/keyed/keyedwork.h"

namespace zq::keyedwork {

// Records read ahead of a read in key order, and the entries they stand for.
constexpr int READ_AHEAD = 6;
// At most this many asked for at once, by engines that step ahead.
constexpr int AHEAD_STEP = 32;

// Looks at the faults when a check is due, and while paging asks for the
// pages of the records of the entries ahead (see PAGE_AHEAD).
[[gnu::noinline]] void pageAhead(ufcb& u, const KeyIndex& index, ChannelKeys& ck, const MappedFile& reads);

// Reading in key order visits records all over the data file: the memory
// of the next few is asked for now, while the program works on this one,
// so that their reads overlap. ck.ahead counts the entries after the
// current one asked for already (by the reads before this one).
[[gnu::always_inline]] inline void readAhead(ufcb& u, const KeyIndex& index, ChannelKeys& ck)
{
    const Work* w = u.uffcb ? workOf(*u.uffcb) : nullptr;
    if (!w || w->kind != Work::DATA_FILE) {
        ck.ahead = 0;
        return;
    }
    const MappedFile& reads = static_cast<const DataFileWork*>(w)->reads;
    if (!reads.attached()) {
        ck.ahead = 0;
        return;
    }
    // recordPosition, its terms worked out once for all the records asked for.
    const std::int64_t first = recordPosition(u, 1);
    const std::int64_t step = recordPosition(u, 2) - first;
    const std::int64_t length = u.ufbuflen, end = reads.size();
    const auto ask = [&](std::uint32_t recno) {
        const std::int64_t pos = first + (static_cast<std::int64_t>(recno) - 1) * step;
        if (recno == 0 || pos < 0 || pos + length > end)
            return;
        reads.askFor(pos, length);
    };
    if (index.stepsAhead()) {
        // A path of its own stands on the last entry asked for; once fewer
        // than READ_AHEAD are left ahead, the rest of its leaf is asked for
        // at once. When it cannot go on (the end, a tree changed under it)
        // it waits until the cursor catches up and starts again from there.
        int n = ck.ahead;
        if (n <= 0) {
            n = 0;
            ck.aheadPath = ck.cur().path;
            ck.stepped = 0;
            ck.paged = -1;
        }
        std::uint32_t recnos[AHEAD_STEP];
        while (n < READ_AHEAD) {
            const int got = index.stepAhead(ck.aheadPath, recnos, AHEAD_STEP);
            if (got <= 0)
                break;
            for (int i = 0; i < got; ++i)
                ask(recnos[i]);
            n += got;
            ck.stepped += got;
        }
        ck.ahead = n;
        if (--ck.checkIn <= 0 || ck.pagingFor > 0)
            pageAhead(u, index, ck, reads);
        return;
    }
    std::uint32_t recnos[READ_AHEAD];
    const int from = std::min(ck.ahead, READ_AHEAD);
    const int n = index.upcoming(ck.cur(), from, recnos, READ_AHEAD);
    for (int i = from; i < n; ++i)
        ask(recnos[i]);
    ck.ahead = n;
}

// readAhead for a NEXT nextInOrder answers, kept out of it.
[[gnu::noinline]] void readAheadInOrder(ufcb& u, const KeyIndex& index, ChannelKeys& ck);

} // namespace zq::keyedwork
