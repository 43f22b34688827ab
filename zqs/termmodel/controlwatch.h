// Whether a screen control still exists. A control draws through its
// window's screen actions, and those may scroll or clear the window and
// take controls with it, the drawing one too (a line feed in its data at
// the window's last row scrolls it). Code that holds a control across such
// a call (the control's own drawing, a request's input field) keeps a watch
// and looks before it touches the control again: a pointer compared with a
// freed one could be a new control made at the same address.
#pragma once

#include <cstdint>

namespace zq::term {

class ScreenControl;

class ControlWatch {
public:
    ControlWatch() = default;
    explicit ControlWatch(const ScreenControl* control);
    // The control watched still exists (false for none).
    bool alive() const;
    explicit operator bool() const { return alive(); }

private:
    const ScreenControl* m_control = nullptr;
    std::uint64_t m_serial = 0;
};

// Every control is noted while it exists (its constructor and destructor).
void noteControlMade(const ScreenControl* control);
void noteControlGone(const ScreenControl* control);

} // namespace zq::term
