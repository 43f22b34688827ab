// SORT control lines of arbitrary bytes: the statements are parsed against a
// fixed record length, and whatever a line was accepted with must lie inside
// the record, so building a sort key and selecting a record never read or
// write outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/keyed/sortcmd.h"

namespace {

using namespace zq::keyed;

constexpr int RECORD_LENGTH = 40;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool inside(const SortField& f) { return f.position >= 1 && f.length >= 1 && f.position + f.length - 1 <= RECORD_LENGTH; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SortSpec spec;
    for (int c = 0; c < 256; ++c)
        spec.collate[c] = static_cast<std::uint8_t>(c);
    bool fileSeen = true;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const int r = parseSortStatement(text.substr(start, end - start), spec, fileSeen, RECORD_LENGTH);
        check(r >= 0);
        start = end + 1;
    }
    for (const SortField& f : spec.mask)
        check(inside(f));
    for (const SortCondition& c : spec.conditions) {
        check(inside(c.field));
        check(c.lowField == 0 || c.lowField + c.field.length - 1 <= RECORD_LENGTH);
        check(c.highField == 0 || c.highField + c.field.length - 1 <= RECORD_LENGTH);
    }
    if (spec.mask.empty())
        return 0;
    std::vector<std::uint8_t> record(RECORD_LENGTH);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = size ? data[i % size] : 0;
    std::vector<std::uint8_t> key(static_cast<std::size_t>(sortKeySize(spec)));
    check(buildSortKey(spec, record.data(), 1, key.data()) == sortKeySize(spec));
    const int s = selectRecord(spec, record.data());
    check(s == 0 || s == 1 || s == -726);
    return 0;
}
