// Where the keys go while the terminal waits for them. The toolkit delivers
// a key only to the widget that has the focus, and a frame that a window
// manager activates, or a form that ends, leaves it nowhere useful: each
// wait for keys gives it to the current field's text box while a field
// request runs (to the window of its fields when the field takes no keys
// itself; a line read on the console inside it, the help key's viewer,
// takes them until it ends), else to the session's text window, or, while
// a GUI-mode program hides the console, to the program's screen; the frame
// comes to the front when another terminal frame held the keys. Windows
// that are no terminal frame (a print preview, a dialog) keep the focus
// they have. GUI thread only.
#pragma once

class wxWindow;

namespace zq::client {

// Marks a field request's input loop: while one runs the current field takes
// the keys, or, when it takes none itself (the labels of a selection), the
// window that holds the request's fields (null: none of its own).
class FieldInputScope {
public:
    explicit FieldInputScope(wxWindow* fieldsWindow);
    ~FieldInputScope();
    FieldInputScope(const FieldInputScope&) = delete;
    FieldInputScope& operator=(const FieldInputScope&) = delete;

private:
    wxWindow* m_outer;
    int m_outerKind;
};

// Marks a line input in a text box of a GUI program's window: while one runs
// the box takes the keys.
class LineBoxInputScope {
public:
    explicit LineBoxInputScope(bool active);
    ~LineBoxInputScope();
    LineBoxInputScope(const LineBoxInputScope&) = delete;
    LineBoxInputScope& operator=(const LineBoxInputScope&) = delete;

private:
    bool m_active;
    int m_outerKind;
};

// Marks a line input on the session's text window (the prompt at READY, or
// a program's line without a screen of its own).
class TextLineInputScope {
public:
    explicit TextLineInputScope(bool active);
    ~TextLineInputScope();
    TextLineInputScope(const TextLineInputScope&) = delete;
    TextLineInputScope& operator=(const TextLineInputScope&) = delete;

private:
    bool m_active;
    int m_outerKind;
};

// The window that should take the keys now; null when none is shown.
wxWindow* keyboardTarget();

// A wait for keys begins: the target takes the focus (see above).
void claimKeyboardFocus();

// The program brought a terminal frame to the front (its output showed the
// console): the next wait for keys brings the target's frame forward again,
// even when that frame held the keys last.
void terminalFrameRaised();

// A frame became active: the target takes the focus when it lies in it.
void focusTargetIn(wxWindow* frame);

// The main frame became active while a console-mode session reads a line on
// the console (a window manager may map and activate the main frame after
// the console): the console comes back to the front with the keys, once a
// line input (a user who then brings the main frame up keeps it). False
// when nothing is taken back.
bool returnKeysToConsole();

// Line input begins: outside console mode the main frame's area shows; the
// active terminal frame (the console in console mode) shows.
void showLineInputFrame();

} // namespace zq::client
