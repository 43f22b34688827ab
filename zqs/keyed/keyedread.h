// Keyed reads of a channel (the keyed read codes of the file-action
// dispatcher), and the parts of them the short paths take inline: the
// journal a read must look at, a record in this machine's mapping, and
// whether a record holds the key of the entry that led to it.
#pragma once

#include "zqs/keyed/keyedio.h"
#include "zqs/keyed/keyedwork.h"

namespace zq::keyedwork {

// A keyed read code (88, 89, 91-93, 104-110) on a channel: 0 or an error.
int keyedAction(ufcb& u, int code);

// What keyed access kept for a channel goes with it.
void releaseChannelKeys(ufcb& u);

// readerJournal where journalOf has to look.
[[gnu::noinline]] Journal* openReaderJournal(fcb& data, bool recoverAll);

// The data file's journal for a read (null when there is none it may use).
// Once looked for, it needs journalOf again only while a set is sealed in
// it: that is what a read may have to finish.
[[gnu::always_inline]] inline Journal* readerJournal(fcb& data, bool recoverAll)
{
    if (Work* w = workOf(data); w && w->kind == Work::DATA_FILE) {
        auto& dw = *static_cast<DataFileWork*>(w);
        if (dw.journalTried && !dw.journal.isOpen())
            return nullptr;
        if (dw.journalTried && !dw.journal.sealed())
            return &dw.journal;
    }
    return openReaderJournal(data, recoverAll);
}

// Record u.ufrec where the data file's mapping of this machine holds it
// whole, as readDataRecord would read it; null: readDataRecord answers
// (no mapping yet, a file grown since, a record number out of range).
[[gnu::always_inline]] inline const std::uint8_t* mappedRecord(ufcb& u)
{
    const Work* w = workOf(*u.uffcb);
    if (!w || w->kind != Work::DATA_FILE)
        return nullptr;
    const MappedFile& reads = static_cast<const DataFileWork*>(w)->reads;
    if (!reads.attached() || reads.remote() || u.ufrec < 1)
        return nullptr;
    const std::int64_t pos = recordPosition(u, u.ufrec);
    return pos + u.ufbuflen <= reads.size() ? reads.at(pos) : nullptr;
}

// readDataRecord for a NEXT nextInOrder answers, kept out of it: the
// general read takes it inline.
[[gnu::noinline]] int readMappedRecord(ufcb& u);

// recordKeyBegins for any layout.
[[gnu::noinline]] bool recordKeyBeginsAny(const KeyFileWork& kw, ufcb& u, const std::uint8_t* want, int length,
                                          bool skipYears);

// Whether the key of the record just read begins with the first length
// bytes of want (segment bytes as a key holds them). skipYears leaves year
// segments out: their windowing follows BASEYEAR, which may have been other
// when a stored key was made. The usual key, one plain segment, is compared
// here in place.
static inline bool recordKeyBegins(const KeyFileWork& kw, ufcb& u, const std::uint8_t* want, int length, bool skipYears)
{
    const KeyLayout& layout = kw.header.layout;
    if (!kw.plainKeys || layout.count != 1)
        return recordKeyBeginsAny(kw, u, want, length, skipYears);
    const Segment& s = layout.segments[0];
    if (s.position < 1 || s.position - 1 + s.length > u.ufreclen)
        return true; // such a key file cannot be written; nothing to compare
    return length <= 0 || compareKeyBytes(recordData(u) + s.position - 1, want, std::min(s.length, length)) == 0;
}

} // namespace zq::keyedwork
