// The profiler: where a running program spends its time, written to a file
// of binary records (big-endian). Timed mode measures every line; sampled
// mode records the current line and the whole flow stack about once a
// millisecond. A small thread only says when a sample is due; the sample
// itself is written by the interpreter thread at its next poll, so it
// always sees a consistent flow stack.
//
//   type  length  fields
//   1     5 + n   program id (16), name length n (16), name
//   3     8       program id (16), line (32), clause (8): the position
//   4     9       nanoseconds (64) spent at the preceding type 3 position
//   5     8       program id (16), line (32), clause (8): one caller
//   6     1       end of a sample or a measurement
//   7     2 + n   name length (8), name: the next 5 is a function call
//   8     1       the next 5 is another flow entry
//   9     1       end of the flow-stack part of a sample
#pragma once

#include <atomic>
#include <cstdint>

namespace zq {

struct PCB;

inline constexpr int PROFILE_OFF = 0;
inline constexpr int PROFILE_TIMED = 1;
inline constexpr int PROFILE_SAMPLED = 2;
inline constexpr int PROFILE_BUFFER_SIZE = 0x20000;

// "SAMPLED file", "TIMED file" or "STOP": 0 or the error.
int profileCommand(const char* text);
int stopProfiling();
// The mode (PROFILE_...): read before every poll and return, so inline.
[[gnu::visibility("hidden")]] extern int g_profilingMode;
inline int profilingMode() { return g_profilingMode; }

// The program's identifier, writing its type 1 record on first use.
std::uint16_t profileIdOf(PCB& program);

// Timed mode, before a line runs: the line that has just finished gets
// its time.
void recordTimedLine(PCB& program, int line, int clause);

extern std::atomic<bool> profileSampleFlag;
inline bool profileSampleDue() { return profileSampleFlag.load(std::memory_order_relaxed); }
// Writes one sample of the current position and flow stack.
void takeProfileSample();

} // namespace zq
