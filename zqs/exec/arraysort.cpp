// AIDX / DIDX: the positions of an array's elements in sorted order.
// Element indexes (32-bit) are merge-sorted in a scratch vector; equal
// elements keep their storage order.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace zq {

using namespace execdetail;

namespace {

// Merges runs of 1, 2, 4 and so on from a into b, swapping the two after each pass. scratch must
// be at least as long as v, and less must be a strict "comes before" for ties to stay in order.
template <class Less>
void mergeSort(std::vector<std::uint32_t>& v, std::vector<std::uint32_t>& scratch, Less less)
{
    const std::size_t n = v.size();
    std::uint32_t* a = v.data();
    std::uint32_t* b = scratch.data();
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are clamped to n: with n = 5, width = 2 and lo = 4, mid and hi are 5, so
            // the lone element is just copied across, as the next pass reads all of b.
            const std::size_t mid = lo + width < n ? lo + width : n;
            const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            std::size_t i = lo, j = mid, k = lo;
            // Take from the right run only when it is strictly smaller.
            while (i < mid && j < hi)
                b[k++] = less(a[j], a[i]) ? a[j++] : a[i++];
            while (i < mid)
                b[k++] = a[i++];
            while (j < hi)
                b[k++] = a[j++];
        }
        std::swap(a, b);
    }
    // After an odd number of passes the result lies in scratch: n = 5 takes three (widths 1, 2, 4)
    // and is copied back.
    if (a != v.data())
        std::copy(a, a + n, v.data());
}

} // namespace

int sortArrayIndex(int subcode, DictEntry* source, DictEntry* target)
{
    if (target->isString())
        return ERR_ARRAY_SIZES;
    const std::int64_t n = source->elementCount();
    // The limit keeps each index, and the end value of the 32-bit counter below, within range.
    if (n != target->elementCount() || n > 0xFFFFFFFFLL)
        return ERR_ARRAY_SIZES;
    if (n <= 0)
        return 0;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> scratch;
    try {
        order.resize(static_cast<std::size_t>(n));
        scratch.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(n); ++i)
        order[i] = i;
    // Any other subcode sorts ascending.
    const bool descending = subcode == 49;
    const char* base = static_cast<const char*>(source->valuePointer());
    if (source->isString()) {
        const std::int64_t size = source->elementSize();
        auto str = [base, size](std::uint32_t i) {
            return reinterpret_cast<const CountedString*>(base + i * size);
        };
        // Descending swaps the operands instead of reversing the result, so ties still keep
        // storage order: 5, 7, 5 gives indexes 1, 0, 2.
        if (descending)
            mergeSort(order, scratch, [&](std::uint32_t x, std::uint32_t y) { return compareStrings(str(y), str(x)) < 0; });
        else
            mergeSort(order, scratch, [&](std::uint32_t x, std::uint32_t y) { return compareStrings(str(x), str(y)) < 0; });
    } else {
        // Numbers that differ by no more than the tolerance count as equal.
        const double* v = reinterpret_cast<const double*>(base);
        const double tol = t.tolerance;
        if (descending)
            mergeSort(order, scratch, [v, tol](std::uint32_t x, std::uint32_t y) { return v[y] - v[x] < -tol; });
        else
            mergeSort(order, scratch, [v, tol](std::uint32_t x, std::uint32_t y) { return v[x] - v[y] < -tol; });
    }
    // Target is written only once the order is complete; with an array base of 1, index 0 is
    // stored as 1.
    double* out = static_cast<double*>(target->valuePointer());
    const int arrayBase = t.arrayBase;
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(order[static_cast<std::size_t>(i)]) + arrayBase;
    return 0;
}

} // namespace zq
