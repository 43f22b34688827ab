// The paging look-ahead of a read in key order: while the process takes
// major faults, the pages of the records of the entries far ahead are asked
// for, a step at a time.
#include "zqs/keyed/keyedlookahead.h"

#include <sys/resource.h>

namespace zq::keyedwork {

namespace {

// Major page faults of this thread so far.
long majorFaults()
{
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_majflt;
}

} // namespace

void pageAhead(ufcb& u, const KeyIndex& index, ChannelKeys& ck, const MappedFile& reads)
{
    if (ck.checkIn <= 0) {
        ck.checkIn = FAULT_CHECK;
        const long faults = majorFaults();
        const bool faulted = ck.faults >= 0 && faults > ck.faults;
        ck.faults = faults;
        if (faulted)
            ck.pagingFor = PAGING_CHECKS;
        else if (ck.pagingFor > 0)
            --ck.pagingFor;
    }
    if (ck.pagingFor <= 0 || reads.remote())
        return;
    if (ck.paged < ck.stepped) {
        // Starting, or left behind: from where the near look-ahead stands.
        ck.pagePath = ck.aheadPath;
        ck.paged = ck.stepped;
    }
    if (ck.paged - ck.stepped > PAGE_AHEAD - PAGE_STEP)
        return;
    std::uint32_t recnos[PAGE_STEP];
    int got = 0;
    while (got < PAGE_STEP) {
        const int more = index.stepAhead(ck.pagePath, recnos + got, PAGE_STEP - got);
        if (more <= 0)
            break;
        got += more;
    }
    ck.paged += got;
    const std::int64_t first = recordPosition(u, 1);
    const std::int64_t step = recordPosition(u, 2) - first;
    const std::int64_t length = u.ufbuflen, end = reads.size();
    std::int64_t offs[PAGE_STEP];
    int n = 0;
    for (int i = 0; i < got; ++i) {
        const std::int64_t pos = first + (static_cast<std::int64_t>(recnos[i]) - 1) * step;
        if (recnos[i] != 0 && pos >= 0 && pos + length <= end)
            offs[n++] = pos;
    }
    if (n > 0)
        reads.adviseNeeded(offs, n, length);
}

void readAheadInOrder(ufcb& u, const KeyIndex& index, ChannelKeys& ck) { readAhead(u, index, ck); }

} // namespace zq::keyedwork
