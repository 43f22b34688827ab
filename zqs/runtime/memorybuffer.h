// A byte buffer made of fixed-size blocks: appending never moves what is
// already there, so a result of any size is built in one pass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zq {

class MemoryBuffer {
public:
    static constexpr std::int64_t SPLIT_JOIN_BLOCK_SIZE = 65536;

    explicit MemoryBuffer(std::int64_t blockSize = SPLIT_JOIN_BLOCK_SIZE);
    virtual ~MemoryBuffer();
    MemoryBuffer(const MemoryBuffer&) = delete;
    MemoryBuffer& operator=(const MemoryBuffer&) = delete;

    void append(const void* bytes, std::int64_t length);
    // Copies the first min(size, length()) bytes to destination and fills
    // the rest of its size bytes with zeros.
    void copyOut(void* destination, std::int64_t size) const;
    std::int64_t length() const { return m_total; }

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::int64_t m_blockSize;
    std::int64_t m_total = 0;
    char* m_currentBlockLocation = nullptr;
    std::int64_t m_spaceLeft = 0;
};

} // namespace zq
