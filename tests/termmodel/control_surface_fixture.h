// A text screen for screen controls without a display: the control surface
// writes into a TextCells of 24 x 80, window 0 is the whole screen and
// window 1 a window of 10 rows x 40 columns at row 5, column 10. Native views
// are recorded fakes of the control type asked for.
#pragma once

#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/termmodel/textcells.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zq::term::testing {

// Instances must come from new, because destroyControl ends in delete this. The type is copied at
// construction, so controlType() answers without touching the control again.
struct FakeView : NativeView {
    explicit FakeView(ScreenControl& c) : control(&c), type(c.controlType) {}
    void destroyControl() override
    {
        // The control's pointer is cleared only while it still leads here, so a control that has
        // been given another view in the meantime keeps that one.
        if (control && control->nativeControl == this)
            control->nativeControl = nullptr;
        ++destroyed();
        delete this;
    }
    int controlType() const override { return type; }
    int displayText(const char* text, int length) override
    {
        shown.assign(text, std::size_t(length));
        ++displays;
        return 0;
    }
    bool hasItemStartingWith(const std::string& text) const override { return text.rfind("OK", 0) == 0; }
    bool isAlwaysActive() const override { return alwaysActive; }
    void setHighlight(bool on) override { highlightCalls.push_back(on); }
    // One counter for the whole test process. SetUp does not set it back, so a test has to compare
    // with a count it took earlier and not with a fixed number.
    static int& destroyed()
    {
        static int n = 0;
        return n;
    }
    ScreenControl* control;
    int type;
    std::string shown;
    int displays = 0;
    bool alwaysActive = false;
    std::vector<bool> highlightCalls;
};

class ControlSurfaceTest : public ::testing::Test {
protected:
    // The hooks below capture nothing and reach the screen through the static accessors. Those
    // statics outlive a test object, so they are set back here before the surface is installed.
    void SetUp() override
    {
        cells() = std::make_unique<client::TextCells>(24, 80);
        scrolls() = 0;
        beeps() = 0;
        natives() = false;
        console() = false;
        client::clientFieldsConfig() = FieldsConfig{};
        ControlSurface s;
        s.window = [](int number, WindowFacts& out) {
            if (number == 0) {
                out.rows = 24;
                out.columns = 80;
            } else if (number == 1) {
                out.rows = 10;
                out.columns = 40;
            } else {
                // Only windows 0 and 1 exist; other numbers are reported as unknown and the facts
                // stay unfilled.
                return false;
            }
            out.attribute.attribute = 0x17;
            return true;
        };
        s.writeText = [](int window, float row, float column, const char* bytes, int count, int) {
            const Origin o = origin(window);
            // Text wraps onto the window's next rows as the screen action does.
            int r = int(row), c = int(column);
            // In window 1, four characters from column 38 go to window columns 38 and 39 and then
            // to 0 and 1 of the next row, which are screen columns 48, 49, 10 and 11.
            for (int i = 0; i < count; ++i) {
                if (c >= o.columns) {
                    c = 0;
                    ++r;
                }
                cells()->putCharAt(o.top + r, o.left + c, std::uint8_t(bytes[i]));
                ++c;
            }
        };
        s.paintAttribute = [](int window, float row, float column, int count, const AttributeEntry& entry, int) {
            const Origin o = origin(window);
            cells()->setSpanAttribute(o.top + int(row), o.left + int(column), count, entry, 0);
            // The cells are addressed on the screen, but the record keeps the window's own row and
            // column, so expectations are written in window positions.
            painted().push_back({int(row), int(column), count, entry.attribute});
        };
        s.readCells = [](int window, float row, float column, int count) {
            const Origin o = origin(window);
            return cells()->readText(o.top + int(row), o.left + int(column), count);
        };
        s.readAttribute = [](int window, float row, float column, AttributeEntry& out) {
            const Origin o = origin(window);
            out = cells()->cellAttribute(o.top + int(row), o.left + int(column));
            return true;
        };
        s.beep = [] { ++beeps(); };
        s.scrollUp = [](int) { ++scrolls(); };
        s.createNative = [](ScreenControl& c) -> NativeView* {
            // With natives() off no control gets a view, and types 0 and 1 get none even with it
            // on. SetUp turns it off, so a test that wants views sets it first.
            if (!natives() || c.controlType == 0 || c.controlType == 1)
                return nullptr;
            return new FakeView(c);
        };
        s.consoleMode = [] { return console(); };
        setControlSurface(s);
        setCurrentControlList(&list);
        // Emptied last, so a test sees only what was painted after SetUp.
        painted().clear();
    }
    void TearDown() override
    {
        // The controls go while the surface and the current list are still installed. The global
        // list pointer must then be cleared, because list is a member and dies with the test.
        list.destroyAll();
        setCurrentControlList(nullptr);
        setControlSurface(ControlSurface{});
        client::clientFieldsConfig() = FieldsConfig{};
    }

    struct Origin {
        int top, left, columns;
    };
    // Numbers other than 1 give the whole screen. Row 2, column 3 of window 1 is screen row 7,
    // column 13.
    static Origin origin(int window) { return window == 1 ? Origin{5, 10, 40} : Origin{0, 0, 80}; }
    struct Paint {
        int row, column, count;
        std::uint32_t word;
    };
    static std::unique_ptr<client::TextCells>& cells()
    {
        // Null until the first SetUp. A later SetUp replaces the grid, so references to it must
        // not be kept from one test to the next.
        static std::unique_ptr<client::TextCells> c;
        return c;
    }
    static std::vector<Paint>& painted()
    {
        static std::vector<Paint> p;
        return p;
    }
    static int& scrolls()
    {
        static int n = 0;
        return n;
    }
    static int& beeps()
    {
        static int n = 0;
        return n;
    }
    static bool& natives()
    {
        static bool on = false;
        return on;
    }
    static bool& console()
    {
        static bool on = false;
        return on;
    }
    // The text of a window row from a column.
    static std::string windowText(int window, int row, int column, int count)
    {
        const Origin o = origin(window);
        return cells()->readText(o.top + row, o.left + column, count);
    }

    // A text-mode control of window 0 on the list.
    LinkedScreenControl* make(float row, float column, float width, int datalen, const std::string& text,
                              int alignment = ALIGN_LEFT, int window = 0, int type = 0)
    {
        ControlSpec spec;
        spec.channel = window;
        spec.screenNum = window;
        spec.row = row;
        spec.column = column;
        spec.width = width;
        spec.height = 1;
        spec.displayLength = width;
        spec.datalen = datalen;
        spec.alignment = alignment;
        spec.controlType = type;
        // Read when the control is made, so a test for console mode has to set console() before it
        // calls make().
        spec.commandMode = !console();
        // The caller gets a plain pointer and does not delete it; the control is made on the list,
        // on which TearDown calls destroyAll.
        auto* c = new LinkedScreenControl(list, spec);
        c->setData(text.data(), int(text.size()));
        return c;
    }

    ControlList list;
};

} // namespace zq::term::testing
