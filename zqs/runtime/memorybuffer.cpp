/*
 * Collects bytes in blocks of one size and copies them out as one run. Appending fills the newest
 * block before it adds another, so each earlier block is full. Copying out relies on this: it
 * needs only the total length and the block size.
 */
#include "zqs/runtime/memorybuffer.h"

#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zq {

MemoryBuffer::MemoryBuffer(std::int64_t blockSize) : m_blockSize(blockSize > 0 ? blockSize : SPLIT_JOIN_BLOCK_SIZE) {}

MemoryBuffer::~MemoryBuffer() = default;

void MemoryBuffer::append(const void* bytes, std::int64_t length)
{
    if (length <= 0)
        return;
    m_total += length;
    auto* from = static_cast<const char*>(bytes);
    while (length > 0) {
        if (m_spaceLeft == 0) {
            std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(m_blockSize)]);
            ZQ_ASSERT(block != nullptr && "m_currentBlockLocation");
            m_currentBlockLocation = block.get();
            m_blocks.push_back(std::move(block));
            m_spaceLeft = m_blockSize;
        }
        // Appending 70000 bytes to an empty buffer with the default block size takes 65536 bytes,
        // then 4464 in a second block.
        const std::int64_t n = std::min(length, m_spaceLeft);
        // A null source appends length zero bytes.
        if (from)
            std::memcpy(m_currentBlockLocation, from, static_cast<std::size_t>(n));
        else
            std::memset(m_currentBlockLocation, 0, static_cast<std::size_t>(n));
        m_currentBlockLocation += n;
        m_spaceLeft -= n;
        length -= n;
        if (from)
            from += n;
    }
}

void MemoryBuffer::copyOut(void* destination, std::int64_t size) const
{
    auto* to = static_cast<char*>(destination);
    std::int64_t left = std::min(size, m_total);
    for (const auto& block : m_blocks) {
        if (left <= 0)
            break;
        const std::int64_t n = std::min(left, m_blockSize);
        std::memcpy(to, block.get(), static_cast<std::size_t>(n));
        to += n;
        left -= n;
    }
    // The loop left to just behind the copied bytes, so the zeros follow directly.
    if (size > m_total)
        std::memset(to, 0, static_cast<std::size_t>(size - m_total));
}

} // namespace zq
