// The hosted component (control type 20): a window of the terminal in which
// the component library creates and runs one of its components. The field's
// arrays feed it: with two or more, the component's name (array 1, element
// 1), property texts name=value (array 2) and event bindings event=key
// (array 3); with one, property texts for the component made before. Read
// back, each element of the array (a name, with or without an old value)
// becomes name=value; PROPERTY_NAMES, EVENT_NAMES and METHOD_NAMES fill the
// first array with the component's names instead. GET$, SET$ and INVOKE$
// reach a component by its field's place.
//
// The library is bound by name ("plxnet-" and the build platform word,
// beside the terminal library) when the first component is made, and stays
// bound. Key and mouse events inside a component's window are offered to the
// library first; while the field is neither highlighted nor INDEPENDENT
// they are dropped. Keys typed while keys typed before them wait in the
// terminal's queue, or after the component handed one to the terminal (a
// Tab, an event's key) until it takes the focus again, go into the queue
// behind them: keys reach the field they were typed for in the order
// typed, however soon the terminal moves the focus. A key typed ahead that
// reaches the component's field in the queue is given to the component as
// typed there. GUI thread only.
#pragma once

#include "zqs/controls/multidatacontrol.h"
#include "zqs/termmodel/componenttext.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"
#include "zqs/controls/plxlibrary.h"

#include <string>
#include <string_view>

namespace zq::client {

class zqNativeComponent : public zqNativeMultiDataControl, public BaseWindow {
public:
    zqNativeComponent(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeComponent() override;

    wxWindow* window() override { return this; }
    void destroyControl() override;
    void applyPixelRect() override;

    int beginTransfer(term::FieldRecord& field, std::int32_t total, std::int32_t operation,
                      std::int32_t selection) override;
    int transferElement(term::FieldRecord& field, std::int32_t index, term::StackedDataInfo& info,
                        std::int32_t operation, std::int32_t selection) override;
    int endTransfer(term::FieldRecord& field, std::int32_t total, std::int32_t operation,
                    std::int32_t selection) override;
    int displayData(term::FieldRecord& field, const term::MultiDataContext& context) override;
    int prepareInput(term::FieldRecord& field, const term::MultiDataContext& context) override;
    int collectData(term::FieldRecord& field, const term::MultiDataContext& context) override;

    // The library's handle of the component; 0 until it is made.
    std::int32_t componentId() const { return m_componentId; }
    // Key and mouse events reach the component whatever the field's state.
    bool independent() const { return m_independent; }

    // GET$ (get) and SET$: one property; the value read into result.
    int property(std::string_view text, bool get, term::ComponentBuffer& result);
    // A key event inside the component handed to the keyboard layer as if
    // typed in a field.
    void keyToTerminal(wxKeyEvent& event);
    // Whether keys typed in the component go after the key it handed to the
    // terminal; set when it hands one, cleared when it takes the focus or is
    // clicked.
    bool keysFollowHandedKey() const { return m_keysFollowHandedKey; }
    void keysFollowHandedKey(bool follow) { m_keysFollowHandedKey = follow; }
    // A key read in the component's field: one typed on the keyboard (for
    // it, or ahead for it in another field) is given to the component as
    // typed there (1); the terminal's own keys are left to the field (0).
    int filterKey(term::FieldRecord& field, int key, void* extra) override;
    // Whether the component is being given a key typed ahead: its events
    // then go straight to it.
    bool takingTypedKey() const { return m_takingTypedKey; }
    // INVOKE$: the method with the arguments; the library's answer is not
    // an error of the call.
    int invoke(std::string_view method, term::ComponentArguments& arguments, term::ComponentBuffer& result);

private:
    int createAndFillComponent(term::FieldRecord& field, std::vector<term::StackedDataInfo*>& infos);
    int applyComponentArray(term::FieldRecord& field, term::StackedDataInfo& info, std::int32_t kind);
    int fillReflectionNames(term::StackedDataInfo& names, std::int32_t count);
    void onFocus(wxFocusEvent& event);
    // The keystroke's events offered to the library, then to the window
    // with the focus inside the component; keys the library hands back are
    // read next.
    void takeTypedKey(const TypedKey& typed);
    wxWindow* typedKeyTarget();
    // True when the library or the window took the event.
    bool offerTypedKey(wxKeyEvent& event, wxWindow* target);

    std::int32_t m_componentId = 0;
    bool m_independent = false;
    bool m_keysFollowHandedKey = false;
    bool m_takingTypedKey = false;
};

// The library's entry points as the terminal calls them.
struct PlxLibrary {
    decltype(&::initPlxDllFunctions) init = nullptr;
    decltype(&::createComponent) create = nullptr;
    decltype(&::setComponentProperty) setProperty = nullptr;
    decltype(&::getComponentProperty) getProperty = nullptr;
    decltype(&::setComponentEvent) setEvent = nullptr;
    decltype(&::invokeComponentMethod) invoke = nullptr;
    decltype(&::componentSizeChanged) sizeChanged = nullptr;
    decltype(&::setComponentFocus) setFocus = nullptr;
    decltype(&::processComponentWindowsMessage) processMessage = nullptr;
    decltype(&::initReflectionNames) initNames = nullptr;
    decltype(&::getReflectionName) getName = nullptr;
    decltype(&::clearReflectionNames) clearNames = nullptr;
};

// These entry points as the bound library, handed the callbacks when they
// take them (tests: instead of the library's); null goes back to binding
// the library by name.
void usePlxLibrary(const PlxLibrary* library);

// The handlers of PLX_PROPERTY_CALL and PLX_INVOKE_CALL: the component of
// the field at the reference ("#window,row,column" or "row,column").
// 528 when no component field stands there; 530 for an empty property
// text or a set text without an equals sign.
int getOrSetComponentProperty(std::string_view reference, std::string_view property, bool get,
                              term::ComponentBuffer& result);
int invokeFieldComponentMethod(std::string_view reference, std::string_view method,
                               term::ComponentArguments& arguments, term::ComponentBuffer& result);

// One queued event of a component's window, the first component's first;
// false when no component window has one.
bool pumpComponentMessages();

// At start-up: the platform word of the library's name, and the pump in
// the event loops.
void installComponentHost(const char* platformWord);

} // namespace zq::client
