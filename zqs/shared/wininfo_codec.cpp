/*
 * Packs signed 64-bit values into a byte block, eight bytes each with the most significant first,
 * and unpacks such a block in the same order.
 */
#include "zqs/shared/wininfo_codec.h"

#include "zqs/shared/serialize.h"

namespace zq {

std::vector<std::uint8_t> encodeGeometryReply(std::span<const std::int64_t> values)
{
    std::vector<std::uint8_t> block(values.size() * GEOMETRY_VALUE_SIZE);
    for (std::size_t i = 0; i < values.size(); ++i)
        writeBigEndian64(block.data() + i * GEOMETRY_VALUE_SIZE, std::uint64_t(values[i]));
    return block;
}

bool decodeGeometryReply(const std::uint8_t* block, std::uint32_t length, std::span<std::int64_t> values)
{
    // Four values need a length of exactly 32; a null block passes only when no values are wanted.
    if (std::uint64_t(length) != std::uint64_t(values.size()) * GEOMETRY_VALUE_SIZE || (length && !block))
        return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::int64_t(readBigEndian64(block + i * GEOMETRY_VALUE_SIZE));
    return true;
}

} // namespace zq
