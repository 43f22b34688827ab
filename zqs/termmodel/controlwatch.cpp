/*
 * Keeps a table of the living controls with a serial number for each, from which a watch copies
 * the number when it is made and compares it again on every look.
 */
#include "zqs/termmodel/controlwatch.h"

#include <unordered_map>

namespace zq::term {

namespace {

// The controls that exist, each with the serial number it was made with.
std::unordered_map<const ScreenControl*, std::uint64_t>& liveControls()
{
    static std::unordered_map<const ScreenControl*, std::uint64_t> live;
    return live;
}

// Raised before use, so the first control gets 1 and no number comes back when an address does.
std::uint64_t g_lastSerial = 0;

} // namespace

ControlWatch::ControlWatch(const ScreenControl* control) : m_control(control)
{
    const auto it = control ? liveControls().find(control) : liveControls().end();
    if (it != liveControls().end())
        m_serial = it->second;
    else
        m_control = nullptr;
}

bool ControlWatch::alive() const
{
    if (!m_control)
        return false;
    const auto it = liveControls().find(m_control);
    return it != liveControls().end() && it->second == m_serial;
}

void noteControlMade(const ScreenControl* control) { liveControls()[control] = ++g_lastSerial; }

void noteControlGone(const ScreenControl* control) { liveControls().erase(control); }

} // namespace zq::term
