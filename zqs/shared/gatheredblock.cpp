#include "zqs/shared/gatheredblock.h"

#include <algorithm>

namespace zq {

void GatheredBlock::begin(std::int64_t position, int limit)
{
    bytes_.clear();
    ends_.clear();
    bytes_.reserve(static_cast<std::size_t>(limit));
    at_ = position;
    held_ = false;
}

GatheredBlock::Outcome GatheredBlock::writeOut(Writer write, void* context)
{
    Outcome out{false, at_, 0, 0};
    if (bytes_.empty())
        return Outcome{true, at_, 0, 0};
    out.reached = write(context, bytes_.data(), bytes(), at_);
    if (out.reached >= bytes()) {
        out.done = true;
        out.whole = out.reached;
        bytes_.clear();
        ends_.clear();
        held_ = false;
        return out;
    }
    held_ = true;
    if (out.reached <= 0)
        return out;
    // The writes that reached the file whole leave the block; a torn one
    // stays whole in it (the caller cuts its part off the file).
    auto firstLeft = std::upper_bound(ends_.begin(), ends_.end(), static_cast<std::uint32_t>(out.reached));
    out.whole = firstLeft == ends_.begin() ? 0 : *(firstLeft - 1);
    if (out.whole == 0)
        return out;
    const auto gone = static_cast<std::uint32_t>(out.whole);
    bytes_.erase(bytes_.begin(), bytes_.begin() + gone);
    ends_.erase(ends_.begin(), firstLeft);
    for (std::uint32_t& e : ends_)
        e -= gone;
    at_ += gone;
    return out;
}

void GatheredBlock::discard()
{
    bytes_.clear();
    ends_.clear();
    held_ = false;
}

} // namespace zq
