// One file's gathered writes: the bytes of writes that follow one another,
// where each write ends, and where in the file they go. The program was told
// each of these writes was done, so the block is never thrown away while the
// process lives: a write-out that fails (no room) keeps it, minus the whole
// writes that reached the file, to be written again whole before anything
// new is added. It holds at most the gathering bound, so a handle whose
// block cannot go out holds no more than that.
#pragma once

#include <cstdint>
#include <vector>

namespace zq {

class GatheredBlock {
public:
    // Writes count bytes at `at`: the bytes that reached the file, or -1
    // with the error set (nothing reached it).
    using Writer = long long (*)(void* context, const char* data, std::int64_t count, std::int64_t at);

    struct Outcome {
        bool done;          // the whole block reached the file; it is empty now
        std::int64_t at;    // where the write-out began
        long long reached;  // bytes that reached the file, -1 for none
        long long whole;    // of those, the bytes of writes that reached it whole
    };

    bool empty() const { return bytes_.empty(); }
    // A write-out failed and the block waits for room.
    bool held() const { return held_; }
    // Writes (records or lines) the block holds.
    int records() const { return static_cast<int>(ends_.size()); }
    std::int64_t bytes() const { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t at() const { return at_; }

    // True when a write of count bytes at position joins the block: it
    // follows the last one, the bound is kept, and the block is not held
    // (a held block goes out before anything is added).
    bool takes(std::int64_t position, int count, int limit) const
    {
        return !bytes_.empty() && !held_ && at_ + bytes() == position &&
               bytes_.size() + static_cast<std::size_t>(count) <= static_cast<std::size_t>(limit);
    }
    // Starts an empty block at position, with room for limit bytes.
    void begin(std::int64_t position, int limit);
    // Inline: every gathered write comes here.
    void add(const void* data, int count)
    {
        const char* p = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), p, p + count);
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }

    // Writes the block at its place. Whole: the block empties. In part: the
    // writes that reached the file whole leave it; the rest stays, held.
    Outcome writeOut(Writer write, void* context);
    // Forgets the block (its file was emptied).
    void discard();

private:
    std::vector<char> bytes_;
    std::vector<std::uint32_t> ends_; // where each write ends in bytes_
    std::int64_t at_ = 0;
    bool held_ = false;
};

} // namespace zq
