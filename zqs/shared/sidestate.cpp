#include "zqs/shared/sidestate.h"

namespace zq {
namespace {

// The interpreter runs first: zqEntryPoint owns the thread from the start.
std::uint8_t g_interpreterSideActive = 1;

// Built on first use: units log and assert from their static initialisers.
SideState* states()
{
    static SideState both[2];
    return both;
}

} // namespace

SideState& currentSideState() { return states()[g_interpreterSideActive]; }

SideState& sideState(Side side) { return states()[static_cast<int>(side)]; }

bool interpreterSideActive() { return g_interpreterSideActive != 0; }

void enterSide(Side side) { g_interpreterSideActive = static_cast<std::uint8_t>(side); }

SideScope::SideScope(Side side) : m_previous(g_interpreterSideActive)
{
    g_interpreterSideActive = static_cast<std::uint8_t>(side);
}

SideScope::~SideScope() { g_interpreterSideActive = m_previous; }

} // namespace zq
