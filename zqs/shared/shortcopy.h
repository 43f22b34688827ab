// Copies and fills of a few bytes (field and string values) in register
// moves, without a library call for the short ones that are the rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq {

// The longest copy or fill done without a library call.
constexpr std::int32_t SHORT_COPY = 32;

// Copies n <= SHORT_COPY bytes; overlapping ranges are fine (every load
// comes before the stores).
[[gnu::always_inline]] inline void copyShort(char* dst, const char* src, std::size_t n)
{
    if (n > 16) {
        std::uint64_t a, b, c, d;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(&c, src + n - 16, 8);
        std::memcpy(&d, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        std::memcpy(dst + n - 16, &c, 8);
        std::memcpy(dst + n - 8, &d, 8);
    } else if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 0) {
        const char a = src[0], b = src[n / 2], c = src[n - 1];
        dst[0] = a;
        dst[n / 2] = b;
        dst[n - 1] = c;
    }
}

// Copies n bytes; overlapping ranges are fine.
inline void copyBytes(char* dst, const char* src, std::size_t n)
{
    if (n > static_cast<std::size_t>(SHORT_COPY))
        std::memmove(dst, src, n);
    else
        copyShort(dst, src, n);
}

// The longest copy copyWide does without a library call.
constexpr std::int32_t WIDE_COPY = 128;

// Copies n bytes, up to WIDE_COPY of them in 16-byte register moves (a
// record's fields, often longer than a short copy); overlapping ranges are
// fine.
[[gnu::always_inline]] inline void copyWide(char* dst, const char* src, std::size_t n)
{
    if (n <= static_cast<std::size_t>(SHORT_COPY)) {
        copyShort(dst, src, n);
        return;
    }
    if (n > static_cast<std::size_t>(WIDE_COPY)) {
        std::memmove(dst, src, n);
        return;
    }
    using Word = char __attribute__((vector_size(16)));
    // Two or four words from each end cover every byte; all loads first.
    Word a, b, c, d;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, src + 16, 16);
    std::memcpy(&c, src + n - 32, 16);
    std::memcpy(&d, src + n - 16, 16);
    if (n > 64) {
        Word e, f, g, h;
        std::memcpy(&e, src + 32, 16);
        std::memcpy(&f, src + 48, 16);
        std::memcpy(&g, src + n - 64, 16);
        std::memcpy(&h, src + n - 48, 16);
        std::memcpy(dst + 32, &e, 16);
        std::memcpy(dst + 48, &f, 16);
        std::memcpy(dst + n - 64, &g, 16);
        std::memcpy(dst + n - 48, &h, 16);
    }
    std::memcpy(dst, &a, 16);
    std::memcpy(dst + 16, &b, 16);
    std::memcpy(dst + n - 32, &c, 16);
    std::memcpy(dst + n - 16, &d, 16);
}

// True when n bytes at a and b are the same; up to SHORT_COPY of them in
// a few register loads.
inline bool sameBytes(const void* a, const void* b, std::size_t n)
{
    if (n > static_cast<std::size_t>(SHORT_COPY))
        return std::memcmp(a, b, n) == 0;
    const auto* p = static_cast<const char*>(a);
    const auto* q = static_cast<const char*>(b);
    // Overlapping words from both ends cover every byte.
    if (n >= 8) {
        for (std::size_t at = 0; at + 8 < n; at += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, p + at, 8);
            std::memcpy(&y, q + at, 8);
            if (x != y)
                return false;
        }
        std::uint64_t x, y;
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x, y, v, w;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        std::memcpy(&v, p + n - 4, 4);
        std::memcpy(&w, q + n - 4, 4);
        return x == y && v == w;
    }
    for (std::size_t at = 0; at < n; ++at)
        if (p[at] != q[at])
            return false;
    return true;
}

// Sets n bytes to c.
inline void fillBytes(char* dst, char c, std::size_t n)
{
    if (n > static_cast<std::size_t>(SHORT_COPY)) {
        std::memset(dst, c, n);
        return;
    }
    char run[SHORT_COPY];
    std::memset(run, c, sizeof run);
    copyShort(dst, run, n);
}

} // namespace zq
