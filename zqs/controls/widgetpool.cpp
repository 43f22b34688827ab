#include "zqs/controls/widgetpool.h"

#include "zqs/controls/beforeframe.h"
#include "zqs/controls/nativecontrol.h"

#include <wx/weakref.h>

#include <utility>
#include <vector>

namespace zq::client {

namespace {

// A program that stops reusing never holds more than this many hidden.
constexpr std::size_t MOST_KEPT = 4000;

struct KeptWindow {
    wxWeakRef<wxWindow> window;  // null once its parent took it along
    zqNativeControl* control = nullptr;
    WidgetKind kind;
    CellPlace place;       // where it stood
    bool waiting = false;    // kept in an earlier batch
    bool hideOwed = false;   // waiting and still shown
};

std::vector<KeptWindow> g_kept;
// Controls made from kept windows during the open batch: those that got no
// colours of their own by its end take the toolkit's defaults, as new ones.
std::vector<std::pair<wxWeakRef<wxWindow>, zqNativeControl*>> g_reattached;
// Kept windows whose hiding is owed.
int g_hidesOwed = 0;

void hideWaitingWindows()
{
    for (KeptWindow& k : g_kept) {
        if (k.hideOwed && k.window)
            k.window->Hide();
        k.hideOwed = false;
    }
    g_hidesOwed = 0;
}

bool hidesOwed() { return g_hidesOwed > 0; }

} // namespace

bool keepNativeWindow(zqNativeControl* control)
{
    const WidgetKind kind = control->widgetKind();
    wxWindow* w = control->window();
    if (kind.kind < 0 || !w || !w->GetParent() || g_kept.size() >= MOST_KEPT)
        return false;
    g_kept.push_back(
        {w, control, kind, CellPlace{control->row(), control->column(), control->width(), control->height()}, false});
    return true;
}

zqNativeControl* takeKeptControl(wxWindow* parent, const WidgetKind& kind, const CellPlace& place)
{
    if (!parent || kind.kind < 0)
        return nullptr;
    // One that stood at the same place most likely shows the same text;
    // else one still shown.
    std::size_t best = g_kept.size();
    for (std::size_t i = 0; i < g_kept.size(); ++i) {
        const KeptWindow& k = g_kept[i];
        if (!k.window || k.kind != kind || k.window->GetParent() != parent)
            continue;
        if (k.place == place) {
            best = i;
            break;
        }
        if (best == g_kept.size() || (g_kept[best].waiting && !k.waiting))
            best = i;
    }
    if (best == g_kept.size())
        return nullptr;
    zqNativeControl* control = g_kept[best].control;
    if (g_kept[best].hideOwed)
        --g_hidesOwed;
    std::swap(g_kept[best], g_kept.back());
    g_kept.pop_back();
    g_reattached.emplace_back(control->window(), control);
    return control;
}

void settleKeptWindows()
{
    std::vector<std::pair<wxWeakRef<wxWindow>, zqNativeControl*>> reattached;
    reattached.swap(g_reattached);
    for (auto& [window, control] : reattached)
        if (window)
            control->settleColours();
    std::vector<KeptWindow> kept;
    kept.swap(g_kept);
    const bool owedBefore = g_hidesOwed > 0;
    g_hidesOwed = 0;
    for (KeptWindow& k : kept) {
        if (!k.window)
            continue;
        if (k.waiting) {
            k.window->Destroy();
            continue;
        }
        // Hidden only when the events are next served: a request that
        // comes first (the next field request at these cells) takes it
        // again as it stands. Hiding and showing a box costs the toolkit a
        // restyle of its later siblings and a new layout of the box.
        k.waiting = true;
        k.hideOwed = true;
        g_kept.push_back(std::move(k));
    }
    if (g_kept.empty())
        return;
    if (!owedBefore)
        oweBeforeNextFrame(g_kept.front().window, {hideWaitingWindows, hidesOwed});
    g_hidesOwed = int(g_kept.size());
}

int keptWindowCount()
{
    int n = 0;
    for (const KeptWindow& k : g_kept)
        n += k.window ? 1 : 0;
    return n;
}

} // namespace zq::client
