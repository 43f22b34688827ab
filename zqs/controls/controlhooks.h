// What the native controls need of the client layer above them: the
// keyboard layer's translation of key and mouse events, the font registry,
// pictures from the interpreter and the field editor's insert mode. The
// client installs the hooks when the library starts (installControlHooks);
// unset, each does the plain thing noted.
#pragma once

#include "zqs/termmodel/fontflags.h"

#include <memory>
#include <string>

class wxFont;
class wxImage;
class wxKeyEvent;
class wxMouseEvent;

namespace zq::client {

class zqNativeControl;
class ScreenWindow;

// The source a control's keys carry in the key queue: its NativeView part.
void* keySourceOf(zqNativeControl* control);

// Where a field's control goes in nested screen-window mode.
struct NestedCell {
    int window = 0;      // the screen window's number
    float row = 0;       // the field's cell inside it
    float column = 0;
    int columns = 0;     // its width in cells
};

struct ControlHooks {
    // Key events of a control (unset: passed on).
    void (*keyDown)(wxKeyEvent& event, void* source) = nullptr;
    void (*keyUp)(wxKeyEvent& event, void* source) = nullptr;
    void (*charEvent)(wxKeyEvent& event, void* source) = nullptr;
    // A mouse event on a control, turned into a key (unset: passed on).
    void (*mouse)(wxMouseEvent& event, zqNativeControl* control) = nullptr;
    // The wheel only; everything else is passed on (unset: passed on).
    void (*mouseWheel)(wxMouseEvent& event) = nullptr;
    // The cached font of a control type in a cell (unset: none, the
    // toolkit's default stays).
    const wxFont* (*sizedFont)(int controlType, const FontFlags& font, int cellWidth, int cellHeight) = nullptr;
    // A font text into a FontFlags (unset: face 0, no flags).
    void (*parseFont)(FontFlags& out, const std::string& text) = nullptr;
    // The terminal's default font (unset: face 0, no flags).
    FontFlags (*defaultFont)() = nullptr;
    // A picture by name from the interpreter (unset: none).
    std::unique_ptr<wxImage> (*picture)(const std::string& name) = nullptr;
    // The program may not click fields with a key while they are inactive
    // (unset: clicks allowed).
    bool (*clicksOff)() = nullptr;
    // A user selected the page of a window (unset: not remembered).
    void (*tabSelected)(int windowNumber) = nullptr;
    // A screen window is being destroyed (by a request or with its parent).
    void (*screenWindowGone)(ScreenWindow* window) = nullptr;
    // In nested screen-window mode, the topmost screen window that holds the
    // cell (row, column) of window number's inside (unset, mode off, or no
    // such window: false, the field stays in its own window).
    bool (*nestedWindowAt)(int window, float row, float column, NestedCell& out) = nullptr;
};
void setControlHooks(const ControlHooks& hooks);
const ControlHooks& controlHooks();

} // namespace zq::client
