// The hosted component's side of the terminal against a fake library, on a
// real (virtual) display: what the field's arrays become as library calls,
// what comes back into the arrays, the answers of GET$, SET$ and INVOKE$ by
// a field's place, and the events of a component's window: offered to the
// library, dropped while the field takes no input, queued ones pumped.
#include "zqs/controls/componentcontrol.h"
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/controlhooks.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include <gtest/gtest.h>

#include <wx/frame.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {
namespace {

// What the fake library was asked, and what it answers.
struct Fake {
    // One log in call order for creations, settings, events, invocations and name lists, so a test
    // compares the order as well as the texts. Reads, sizes, focus calls and messages leave no
    // entry here.
    std::vector<std::string> calls;
    // One store for all components: fakeSet and fakeGet do not look at the id, so a value set
    // through one component could be read through another.
    std::map<std::string, std::string> properties;
    std::vector<std::string> names{"Date", "Colour"};
    wxWindow* parent = nullptr;
    int createAnswer = 0;
    int invokeAnswer = 0;
    bool consume = false;  // processComponentWindowsMessage keeps the event
    int offered = 0;
    std::int32_t id = 0;   // of the component made last
    // Filled by fakeInit and called by fakeMessage, which is how a test has the library hand a key
    // to the terminal.
    PlxKeyCallback key = nullptr;
    std::int32_t handBack = 0;  // a key the library gives the terminal for a key going down it keeps
    std::vector<std::int32_t> kinds;  // of the messages offered
} g_fake;

// The library interface passes counted bytes, not terminated strings. A null pointer or a length
// of 0 or less gives the empty string.
std::string text(const char* p, std::int32_t n) { return p && n > 0 ? std::string(p, std::size_t(n)) : ""; }

// Logs the call before answering, so a refused creation still shows up. The size goes in as a
// single 1 when width and height are both above 0, which keeps pixel sizes out of the expected
// texts.
int32_t fakeCreate(const char* name, void* parent, int32_t, int32_t, int32_t w, int32_t h, uint32_t bg, int32_t id)
{
    g_fake.parent = static_cast<wxWindow*>(parent);
    g_fake.id = id;
    g_fake.calls.push_back("create " + std::string(name) + " " + std::to_string(w > 0 && h > 0) + " " +
                           std::to_string(id));
    return g_fake.createAnswer;
}
// The call is logged before the name is judged, so a refused "Missing=1" still appears as "set
// Missing=1". "Missing" is the one name refused, and as it is not stored, fakeGet fails on it too.
int32_t fakeSet(int32_t id, const char* n, int32_t nl, const char* v, int32_t vl)
{
    g_fake.calls.push_back("set " + text(n, nl) + "=" + text(v, vl));
    if (text(n, nl) == "Missing")
        return ERR_PLX_NO_PROPERTY;
    g_fake.properties[text(n, nl)] = text(v, vl);
    return 0;
}
// Finds what fakeSet stored. A name not set before gives ERR_PLX_NO_PROPERTY and leaves the buffer
// as it was; otherwise grow supplies room for exactly the value's bytes, without a terminator.
int32_t fakeGet(int32_t id, const char* n, int32_t nl, void* buffer)
{
    const auto it = g_fake.properties.find(text(n, nl));
    if (it == g_fake.properties.end())
        return ERR_PLX_NO_PROPERTY;
    char* p = static_cast<term::ComponentBuffer*>(buffer)->grow(std::int32_t(it->second.size()));
    std::memcpy(p, it->second.data(), it->second.size());
    return 0;
}
int32_t fakeEvent(int32_t id, const char* n, int32_t nl, int32_t key)
{
    g_fake.calls.push_back("event " + text(n, nl) + " " + std::to_string(key));
    return 0;
}
// Appends "!" to every argument.
int32_t fakeInvoke(int32_t, const char* n, int32_t nl, void* storage, int32_t length, int32_t count, void* result)
{
    g_fake.calls.push_back("invoke " + text(n, nl) + " " + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) {
        // The arguments lie one after another in slots of equal size: with length 12, argument 2
        // would start at byte 24.
        char* slot = static_cast<char*>(storage) + std::size_t(i) * std::size_t(length);
        const char* data = nullptr;
        int32_t n2 = 0;
        term::readCountedText(slot, &data, &n2);
        // The text is copied out first, because data may point into the same slot that is written
        // next.
        const std::string changed = text(data, n2) + "!";
        term::writeCountedText(slot, length, changed.data(), int32_t(changed.size()));
    }
    char* p = static_cast<term::ComponentBuffer*>(result)->grow(4);
    std::memcpy(p, "done", 4);
    // The result is filled even when the answer is an error, so a test can see that a failing
    // answer does not cost the caller the result.
    return g_fake.invokeAnswer;
}
int32_t fakeSize(int32_t, int32_t, int32_t) { return 0; }
int32_t fakeFocus(int32_t) { return 0; }
// Counts the message and notes its kind before anything else, so offered and kinds also cover
// messages the library keeps. An answer of 1 means kept, 0 means the window should still get the
// event.
int32_t fakeMessage(PlxMessage* m)
{
    ++g_fake.offered;
    g_fake.kinds.push_back(m->kind);
    // The key is handed over from inside the key-down call, before it returns 1. The id is that of
    // the component made last, so tests that hand keys back work with one component.
    if (g_fake.consume && g_fake.handBack != 0 && m->kind == PLX_KEY_DOWN)
        g_fake.key(g_fake.id, g_fake.handBack);
    return g_fake.consume ? 1 : 0;
}
int32_t fakeInit(PlxKeyCallback key, PlxTabCallback, PlxGrowCallback, PlxReadTextCallback, PlxWriteTextCallback)
{
    g_fake.key = key;
    return 0;
}
// Gives the same names for whatever type is asked and logs the type, so the log tells which list
// was wanted. The count announced here bounds the index that fakeName accepts.
int32_t fakeInitNames(int32_t, int32_t type, int32_t, int32_t* count)
{
    g_fake.calls.push_back("names " + std::to_string(type));
    *count = int32_t(g_fake.names.size());
    return 0;
}
// The index is not checked: it must be from 0 to the announced count less one, here 0 or 1.
int32_t fakeName(int32_t i, void* buffer)
{
    const std::string& s = g_fake.names[std::size_t(i)];
    char* p = static_cast<term::ComponentBuffer*>(buffer)->grow(std::int32_t(s.size()));
    std::memcpy(p, s.data(), s.size());
    return 0;
}
// Logged so that a test can see that each list taken is also released, on failure as well.
void fakeClearNames() { g_fake.calls.push_back("clear names"); }

// The entries are matched to the members of PlxLibrary by position, so their order has to follow
// that structure.
const PlxLibrary FAKE{fakeInit,  fakeCreate, fakeSet,     fakeGet,       fakeEvent, fakeInvoke,
                      fakeSize, fakeFocus,  fakeMessage, fakeInitNames, fakeName,  fakeClearNames};

// Builds a one-dimensional string array as a field's value. maxLength is the limit for one element
// and matters when something is written back, as in the tests that expect error 58.
term::FieldValue strings(std::vector<std::string> v, std::uint32_t maxLength = 30)
{
    term::FieldValue f;
    f.value.type = WireValue::STRING | 1;
    f.value.maxStringLength = maxLength;
    // The size is taken before v is moved from in the next statement; afterwards it could no
    // longer be relied on.
    f.value.dimensions = {std::uint32_t(v.size())};
    f.value.strings = std::move(v);
    return f;
}

// Each test works on a real frame and sizer, with the library functions replaced by the fake ones.
// A test puts arrays into values, calls display or collect, and then looks at the returned code,
// at g_fake and at values.
class ComponentControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A static, so the GUI library is started once for the whole run, while the assertion
        // still fails each later test if that start failed.
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        // The reset has to come before the library is installed: fakeInit stores the key callback
        // in g_fake, and a reset after that would wipe it.
        g_fake = Fake{};
        usePlxLibrary(&FAKE);
        frame = new wxFrame(nullptr, wxID_ANY, "components", wxPoint(10, 10), wxSize(700, 500));
        sizer = new SizerWindow(frame, frame, 24, 80);
        frame->Show();
        // 640 over 80 columns is 8 and 384 over 24 rows is 16, so the cells come out in whole
        // numbers.
        sizer->layoutCells(640, 384);
        // Requests by place and the message pump get no list passed to them, so the fixture's list
        // has to be the current one.
        term::setCurrentControlList(&list);
        config.executorSetting = 1;
        // The context keeps pointers to the fixture's members. A test can therefore assign new
        // arrays to values between two calls without setting up the context again.
        context.values = &values;
        context.config = &config;
        context.state = &state;
    }
    void TearDown() override
    {
        // The controls go first, while the sizer window and the library are still there; then the
        // global pointers to this fixture are cleared before its members end.
        list.destroyAll();
        term::setCurrentControlList(nullptr);
        usePlxLibrary(nullptr);
        sizer->Destroy();
        frame->Destroy();
        // wxWidgets defers the deletion of a destroyed frame, so events are pumped here to let it
        // happen before the next test.
        pumpClientEvents();
    }

    // A component field of 8 x 20 cells at (row, column), 0-based.
    zqNativeComponent* make(float row, float column)
    {
        term::ControlSpec spec;
        spec.row = row;
        spec.column = column;
        spec.width = 20;
        spec.height = 8;
        spec.controlType = term::CONTROL_COMPONENT;
        // No local owner is kept: the control is linked into list, and destroyAll in TearDown ends
        // it.
        auto* c = new term::LinkedScreenControl(list, spec);
        // Gives null when the factory made something other than a component control, which is why
        // tests assert the pointer before relying on it.
        return dynamic_cast<zqNativeComponent*>(createNativeControl(nullptr, sizer, *c));
    }
    // A field over the arrays now in values.
    term::FieldRecord field(std::int32_t operation = term::GRIDOP_NONE) const
    {
        // The record spans the whole of values, starting at 0. The count is taken now, so the
        // arrays have to be in place before the record is built.
        term::FieldRecord f;
        f.controlType = term::CONTROL_COMPONENT;
        f.firstValue = 0;
        f.valueCount = std::int32_t(values.size());
        f.gridOperation = operation;
        return f;
    }
    // Builds a fresh record on each call, so its count fits the arrays of the moment. Returns 0 or
    // the error code.
    int display(zqNativeComponent* c, std::int32_t operation = term::GRIDOP_NONE)
    {
        term::FieldRecord f = field(operation);
        return c->displayData(f, context);
    }
    // The counterpart of display: the answers are written into the elements of values, where the
    // test reads them afterwards.
    int collect(zqNativeComponent* c, std::int32_t operation = term::GRIDOP_NONE)
    {
        term::FieldRecord f = field(operation);
        return c->collectData(f, context);
    }

    wxFrame* frame = nullptr;
    SizerWindow* sizer = nullptr;
    term::ControlList list;
    FieldsConfig config;
    term::FieldsState state;
    std::vector<term::FieldValue> values;
    term::MultiDataContext context;
};

// The number of arrays decides their meaning. With several, the first names the component to make,
// the second holds name=value settings and the third event=key pairs; a single array is settings
// for the component that already stands.
TEST_F(ComponentControlTest, ThreeArraysMakeTheComponentWithPropertiesAndEvents)
{
    zqNativeComponent* c = make(1, 1);
    ASSERT_TRUE(c);
    // The empty element in the middle is skipped and leads to no library call.
    values = {strings({"Calendar"}), strings({"Date=2026-03-01", "", "Colour=red"}),
              strings({"DateChanged=F5", "Clicked=-1", "Other=F0"})};
    ASSERT_EQ(display(c), 0);
    EXPECT_EQ(c->componentId(), 1) << "the first component made";
    EXPECT_EQ(g_fake.parent, c->window()) << "made inside the control's own window";
    // Creation comes before the settings, and those before the events. F5 reaches the library as
    // 1280, which is 5 * 256, F0 as 2560000, which is 10000 * 256, and -1 as 0.
    EXPECT_EQ(g_fake.calls,
              (std::vector<std::string>{"create Calendar 1 1", "set Date=2026-03-01", "set Colour=red",
                                        "event DateChanged 1280", "event Clicked 0", "event Other 2560000"}));

    // One array: settings for the component already made.
    g_fake.calls.clear();
    values = {strings({"Date=2026-04-01"})};
    EXPECT_EQ(display(c), 0);
    EXPECT_EQ(g_fake.calls, std::vector<std::string>{"set Date=2026-04-01"});

    // A second component gets the next number.
    zqNativeComponent* d = make(10, 1);
    // This control covers rows 10 to 17, clear of the first one on rows 1 to 8. Its number is 2
    // because the settings call in between made no component.
    values = {strings({"Gauge"}), strings({"Value=7"})};
    ASSERT_EQ(display(d), 0);
    EXPECT_EQ(d->componentId(), 2);
}

// Work stops at the first bad element, and what was applied before it stays applied: "Missing=1"
// fails before "Date=x" is tried, while a bad key in the third array comes after "set Date=1" has
// already gone out.
TEST_F(ComponentControlTest, ErrorsOfTheArrays)
{
    zqNativeComponent* c = make(1, 1);
    struct Case {
        std::vector<term::FieldValue> arrays;
        int error;
        std::vector<std::string> calls;  // after the component was made
    } cases[] = {
        {{strings({"C"}), strings({"Date"})}, ERR_PLX_NO_VALUE, {}},
        {{strings({"C"}), strings({"Missing=1", "Date=x"})}, ERR_PLX_NO_PROPERTY, {"set Missing=1"}},
        {{strings({"C"}), strings({"Date=1"}), strings({"DateChanged=F5x"})}, ERR_BAD_FKEY, {"set Date=1"}},
        {{strings({"C"}), strings({"Date=1"}), strings({"DateChanged"})}, ERR_PLX_NO_VALUE, {"set Date=1"}},
        // A fourth array answers 524 after the first three were applied.
        {{strings({"C"}), strings({"Date=1"}), strings({"E=F2"}), strings({"x"})},
         ERR_PLX_TOO_MANY_ARRAYS,
         {"set Date=1", "event E 512"}},
    };
    // All cases run on the same control, each with a first array that names a component, so each
    // may log a creation of its own.
    for (Case& k : cases) {
        values = k.arrays;
        g_fake.calls.clear();
        EXPECT_EQ(display(c), k.error);
        // rfind with position 0 tests for a prefix. The creation entry carries the component's
        // number, which these cases do not compare.
        if (!g_fake.calls.empty() && g_fake.calls.front().rfind("create", 0) == 0)
            g_fake.calls.erase(g_fake.calls.begin());
        EXPECT_EQ(g_fake.calls, k.calls);
    }
    // A numeric array holds no texts.
    term::FieldValue n;
    // The type lacks the STRING bit, so the second array holds numbers where name=value texts are
    // needed.
    n.value.type = 1;
    n.value.dimensions = {1};
    n.value.numbers = {1};
    values = {strings({"C"}), n};
    EXPECT_EQ(display(c), ERR_CONVERSION);
}

// A failed creation has to leave the control usable: number 0 stands for no component, settings
// alone are then refused, and a later creation on the same control succeeds.
TEST_F(ComponentControlTest, AFailedCreationLeavesNoComponent)
{
    zqNativeComponent* c = make(1, 1);
    // The library's own error code is expected back unchanged from display.
    g_fake.createAnswer = 540;
    values = {strings({"Nothing"}), strings({"Date=1"})};
    EXPECT_EQ(display(c), 540);
    EXPECT_EQ(c->componentId(), 0);
    // A single array makes no component, so there is nothing to apply this setting to.
    values = {strings({"Date=1"})};
    EXPECT_EQ(display(c), ERR_PLX_NOT_FOUND) << "settings without a component";
    g_fake.createAnswer = 0;
    values = {strings({"Calendar"}), strings({"Date=1"})};
    EXPECT_EQ(display(c), 0);
    // Just above 0, so the test does not depend on whether the failed attempt used up a number.
    EXPECT_GT(c->componentId(), 0);
}

// Each element, with or without an old value, reads back name=value; a
// value that does not fit its element gives 58 and leaves it.
TEST_F(ComponentControlTest, PropertiesReadBackIntoTheirElements)
{
    zqNativeComponent* c = make(1, 1);
    values = {strings({"Calendar"}), strings({"Date=2026-03-01"})};
    ASSERT_EQ(display(c), 0);
    // "Date=2026-03-01" is 4 + 1 + 10 = 15 characters, so it fits these elements exactly. The old
    // value after "=" plays no part in the lookup, and the empty element is passed over.
    values = {strings({"Date", "Date=old", ""}, 15)};
    ASSERT_EQ(collect(c), 0);
    EXPECT_EQ(values[0].value.strings, (std::vector<std::string>{"Date=2026-03-01", "Date=2026-03-01", ""}));
    // One character short of the 15 needed, so the element must keep its "Date" instead of
    // receiving a cut text.
    values = {strings({"Date"}, 14)};
    EXPECT_EQ(collect(c), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(values[0].value.strings, std::vector<std::string>{"Date"});
    // This name was not set before, so fakeGet refuses it and its code comes back from collect.
    values = {strings({"Nothing"}, 30)};
    EXPECT_EQ(collect(c), ERR_PLX_NO_PROPERTY);
}

TEST_F(ComponentControlTest, NameListsFillTheFirstArray)
{
    zqNativeComponent* c = make(1, 1);
    values = {strings({"Calendar"}), strings({"Date=1"})};
    ASSERT_EQ(display(c), 0);
    g_fake.calls.clear();
    // One element on purpose: the array has to grow to the two names, and its dimension with it.
    values = {strings({"old"}, 10)};
    ASSERT_EQ(collect(c, term::GRIDOP_PROPERTY_NAMES), 0);
    EXPECT_EQ(values[0].value.strings, (std::vector<std::string>{"Date", "Colour"}));
    EXPECT_EQ(values[0].value.dimensions, std::vector<std::uint32_t>{2});
    ASSERT_EQ(collect(c, term::GRIDOP_EVENT_NAMES), 0);
    ASSERT_EQ(collect(c, term::GRIDOP_METHOD_NAMES), 0);
    // The three operations ask for types 0, 1 and 2, and each list is released before the next is
    // requested.
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"names 0", "clear names", "names 1", "clear names",
                                                      "names 2", "clear names"}));
    // "Date" with 4 characters would fit, "Colour" with 6 does not, so the failure comes after the
    // list was opened and the release is still due.
    values = {strings({"old"}, 5)};
    EXPECT_EQ(collect(c, term::GRIDOP_PROPERTY_NAMES), ERR_STRING_OVERFLOW_58) << "Colour is longer than 5";
    EXPECT_EQ(g_fake.calls.back(), "clear names") << "the list is freed after a failure too";
}

// Places count from 1. A control made at row 2, column 4 with 8 x 20 cells covers rows 3 to 10 and
// columns 5 to 24, so "3,5" is its first cell and "10,24" its last.
TEST_F(ComponentControlTest, RequestsFindTheComponentByItsPlace)
{
    zqNativeComponent* c = make(2, 4);
    values = {strings({"Calendar"}), strings({"Date=2026-03-01"})};
    ASSERT_EQ(display(c), 0);
    // A label elsewhere is not a component.
    term::ControlSpec spec;
    // Counted from 1 this label starts at "16,2", the place used below for a control that is found
    // but is no component.
    spec.row = 15;
    spec.column = 1;
    spec.width = 5;
    spec.height = 1;
    spec.controlType = term::CONTROL_LABEL;
    createNativeControl(nullptr, sizer, *new term::LinkedScreenControl(list, spec));

    // The cases run in order and share the stored property: the set of 2026-05-05 is what the get
    // after it reads. In a get, text after "=" is ignored; a set without "=" and an empty name are
    // refused. The number after "#" selects the window, and window 3 holds no component.
    struct Case {
        const char* place;
        const char* property;
        bool get;
        int error;
        const char* value;
    } cases[] = {
        {"3,5", "Date", true, 0, "2026-03-01"},
        {"#0,10,24", "Date=ignored", true, 0, "2026-03-01"},
        {"3,5", "Date=2026-05-05", false, 0, ""},
        {"3,5", "Date", true, 0, "2026-05-05"},
        {"3,5", "Date", false, ERR_PLX_NO_VALUE, ""},
        {"3,5", "", true, ERR_PLX_NO_VALUE, ""},
        {"3,5", "Missing", true, ERR_PLX_NO_PROPERTY, ""},
        {"16,2", "Date", true, ERR_PLX_NOT_FOUND, ""},
        {"20,40", "Date", true, ERR_PLX_NOT_FOUND, ""},
        {"#3,3,5", "Date", true, ERR_PLX_NOT_FOUND, ""},
        {"x", "Date", true, 854, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.place) + " " + k.property);
        term::ComponentBuffer value;
        EXPECT_EQ(getOrSetComponentProperty(k.place, k.property, k.get, value), k.error);
        // On an error the contents of the buffer are left open, so they are compared on success
        // alone.
        if (k.error == 0) {
            EXPECT_EQ(value.bytes(), k.value);
        }
    }

    // INVOKE$: the arguments come back changed; the library's own answer
    // is not the call's.
    WireValue v;
    v.type = WireValue::STRING;
    // A limit of 10 leaves room for the "!" that fakeInvoke appends; the changed text has to fit
    // the slot it came from.
    v.maxStringLength = 10;
    v.strings = {"5"};
    SerializeArray a(1);
    a.setElement(0, toSerializeBuffer(v));
    auto block = a.toBuffer();
    term::ComponentArguments args;
    // The arguments travel as one serialized block: unpack spreads it into slots, the call changes
    // the slots, and repack builds a block of the same form from them.
    ASSERT_EQ(args.unpack(block->data(), block->length()), 0);
    term::ComponentBuffer result;
    g_fake.invokeAnswer = 538;
    EXPECT_EQ(invokeFieldComponentMethod("3,5", "AddDays", args, result), 0);
    EXPECT_EQ(result.bytes(), "done");
    auto back = args.repack();
    SerializeArray returned;
    // Both halves are needed: repack may give no block, and a block that cannot be read has no
    // element to look at below.
    ASSERT_TRUE(back && returned.readFrom(back->data(), back->length()));
    WireValue out;
    ASSERT_TRUE(readWireValue(returned.element(0).data(), returned.element(0).length(), out));
    EXPECT_EQ(out.strings, std::vector<std::string>{"5!"});
    EXPECT_EQ(invokeFieldComponentMethod("16,2", "AddDays", args, result), ERR_PLX_NOT_FOUND);
}

// Key and mouse events inside the component's window go to the library
// first; while the field takes no input they are dropped, unless the
// component is INDEPENDENT. Painting is not offered.
TEST_F(ComponentControlTest, EventsOfTheWindowAreOfferedOrDropped)
{
    zqNativeComponent* c = make(1, 1);
    values = {strings({"Calendar"}), strings({"Date=1"})};
    ASSERT_EQ(display(c), 0);
    // Stands in for a window the library would create inside the control's own. Its parent owns
    // it, so the test does not delete it.
    auto* inner = new wxWindow(c->window(), wxID_ANY);
    int reached = 0;
    inner->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent&) { ++reached; });
    inner->Bind(wxEVT_ERASE_BACKGROUND, [&](wxEraseEvent&) { ++reached; });
    // ProcessEvent runs the handlers before it returns, so the counters can be checked right
    // after. The event object names the window the event belongs to.
    auto send = [&](wxEvent& e) {
        e.SetEventObject(inner);
        inner->GetEventHandler()->ProcessEvent(e);
    };

    // Offered and not kept, the key reaches the inner window; offered and kept, it does not;
    // without the highlight, neither happens.
    struct Case {
        bool highlighted;
        bool independent;
        bool consume;
        int offered;
        int reached;
    } cases[] = {
        {true, false, false, 1, 1},
        {true, false, true, 1, 0},
        {false, false, false, 0, 0},
    };
    for (const Case& k : cases) {
        c->highlighted = k.highlighted;
        g_fake.consume = k.consume;
        g_fake.offered = reached = 0;
        wxKeyEvent key(wxEVT_KEY_DOWN);
        send(key);
        EXPECT_EQ(g_fake.offered, k.offered);
        EXPECT_EQ(reached, k.reached);
    }
    g_fake.offered = reached = 0;
    wxEraseEvent paint(inner->GetId());
    send(paint);
    EXPECT_EQ(reached, 1) << "painting always goes through";
    EXPECT_EQ(g_fake.offered, 0);

    // INDEPENDENT: offered even while the field takes no input.
    values = {strings({"Date=2"})};
    // The operation comes with a settings array and switches the control over as part of an
    // ordinary display call.
    ASSERT_EQ(display(c, term::GRIDOP_INDEPENDENT), 0);
    EXPECT_TRUE(c->independent());
    // With the highlight off, the independent setting is the one thing left that can let the key
    // through.
    c->highlighted = false;
    g_fake.consume = false;
    g_fake.offered = reached = 0;
    wxKeyEvent key(wxEVT_KEY_DOWN);
    send(key);
    EXPECT_EQ(g_fake.offered, 1);
    EXPECT_EQ(reached, 1);
}

// Once the component gave the terminal a key (a Tab, an event's key), the
// keys typed in it follow that key into the terminal's queue, not offered to
// the library, until it takes the focus again or is clicked.
TEST_F(ComponentControlTest, KeysAfterAHandedKeyFollowItToTheTerminal)
{
    ControlHooks saved = controlHooks();
    ControlHooks hooks = saved;
    // Static because the hooks are plain function pointers: a lambda given to them cannot capture
    // a local variable. It is set to 0 separately since it keeps its value if the test runs again.
    static int toTerminal;
    toTerminal = 0;
    hooks.keyDown = [](wxKeyEvent&, void*) { ++toTerminal; };
    hooks.charEvent = [](wxKeyEvent&, void*) { ++toTerminal; };
    setControlHooks(hooks);
    zqNativeComponent* c = make(1, 1);
    values = {strings({"Calendar"}), strings({"Date=1"})};
    ASSERT_EQ(display(c), 0);
    auto* inner = new wxWindow(c->window(), wxID_ANY);
    auto send = [&](wxEvent& e) {
        e.SetEventObject(inner);
        inner->GetEventHandler()->ProcessEvent(e);
    };
    auto press = [&] {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        send(down);
    };

    g_fake.consume = true;
    g_fake.handBack = KEY_TAB;
    // The key down is offered and kept, and during that call the library hands over a Tab, which
    // then waits in the queue.
    press();
    EXPECT_EQ(g_fake.offered, 1);
    EXPECT_EQ(toTerminal, 0);
    EXPECT_EQ(readKeyFromQueue(true), KEY_TAB);
    // The Tab has been read by now, but the component's keys still go to the terminal: emptying
    // the queue alone does not give them back.
    press();
    wxKeyEvent character(wxEVT_CHAR);
    send(character);
    EXPECT_EQ(g_fake.offered, 1) << "typed after the Tab";
    EXPECT_EQ(toTerminal, 2);

    // The focus back in the component: its keys are its own again.
    g_fake.handBack = 0;
    // Sent to the control's own window, not the inner one.
    wxFocusEvent focus(wxEVT_SET_FOCUS, c->window()->GetId());
    focus.SetEventObject(c->window());
    c->window()->GetEventHandler()->ProcessEvent(focus);
    press();
    EXPECT_EQ(g_fake.offered, 2);
    EXPECT_EQ(toTerminal, 2);

    // So are they after a click in it.
    g_fake.handBack = 0x500;
    // This one is offered and hands over 0x500; the press after the read is the one that goes to
    // the terminal and brings its count to 3.
    press();
    EXPECT_EQ(readKeyFromQueue(true), 0x500);
    press();
    EXPECT_EQ(toTerminal, 3);
    g_fake.handBack = 0;
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    send(click);
    // Read after the click, because the click may itself have been offered and counted.
    const int offered = g_fake.offered;
    press();
    EXPECT_EQ(g_fake.offered, offered + 1);
    EXPECT_EQ(toTerminal, 3);
    // The hooks are global, so the saved ones are put back for the tests that follow.
    setControlHooks(saved);
}

// A key typed in the component while keys typed before it wait in the
// queue goes behind them. A keystroke read in the component's field is
// given to the component as typed there (down, then its character when the
// down is not taken, then up); a key the library hands back for it is read
// before the keys typed after it. The terminal's own keys stay the field's.
TEST_F(ComponentControlTest, KeysTypedAheadKeepTheirOrder)
{
    ControlHooks saved = controlHooks();
    ControlHooks hooks = saved;
    static int toTerminal;
    toTerminal = 0;
    hooks.keyDown = [](wxKeyEvent&, void*) { ++toTerminal; };
    setControlHooks(hooks);
    // The queue outlives a test, so a key left over from an earlier one would spoil the order
    // checked here.
    resetKeyLayer();
    zqNativeComponent* c = make(1, 1);
    values = {strings({"Calendar"}), strings({"Date=1"})};
    ASSERT_EQ(display(c), 0);
    auto* inner = new wxWindow(c->window(), wxID_ANY);
    std::vector<std::pair<wxEventType, int>> reached;
    // Records what gets through to the window. Skip leaves the key down of E untaken, so its
    // character follows; the right arrow's key down counts as taken.
    const auto note = [&](wxKeyEvent& e) {
        reached.emplace_back(e.GetEventType(), e.GetKeyCode());
        e.Skip(e.GetEventType() == wxEVT_KEY_DOWN && e.GetKeyCode() == 'E');
    };
    for (const auto type : {wxEVT_KEY_DOWN, wxEVT_CHAR, wxEVT_KEY_UP})
        inner->Bind(type, note);
    term::FieldRecord f = field();

    // With this Tab waiting, the key down must not overtake it: it goes to the terminal's hook,
    // and neither the library nor the window sees it.
    enqueueKeyCode(KEY_TAB);
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.SetEventObject(inner);
    inner->GetEventHandler()->ProcessEvent(down);
    EXPECT_EQ(toTerminal, 1) << "behind the Tab";
    EXPECT_EQ(g_fake.offered, 0);
    EXPECT_TRUE(reached.empty());
    EXPECT_EQ(readKeyFromQueue(true), KEY_TAB);

    // The right arrow has character 0 and its key down is taken, so no character is sent. For 'e'
    // the down and up carry 'E' and the character event 'e'. The Tab is kept by the library, which
    // still gets the key up, while the window sees nothing.
    struct Case {
        int code;  // queued
        int keyCode, character;
        bool consume;
        std::vector<std::int32_t> offered;
        std::vector<std::pair<wxEventType, int>> reached;
    } cases[] = {
        {KEY_RIGHT, WXK_RIGHT, 0, false, {PLX_KEY_DOWN, PLX_KEY_UP},
         {{wxEVT_KEY_DOWN, WXK_RIGHT}, {wxEVT_KEY_UP, WXK_RIGHT}}},
        {'e', 'e', 'e', false, {PLX_KEY_DOWN, PLX_CHAR, PLX_KEY_UP},
         {{wxEVT_KEY_DOWN, 'E'}, {wxEVT_CHAR, 'e'}, {wxEVT_KEY_UP, 'E'}}},
        {KEY_TAB, WXK_TAB, 9, true, {PLX_KEY_DOWN, PLX_KEY_UP}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        g_fake.consume = k.consume;
        g_fake.handBack = k.consume ? KEY_SHIFT_TAB : 0;
        g_fake.kinds.clear();
        reached.clear();
        TypedKey typed;
        typed.code = k.code;
        typed.keyCode = k.keyCode;
        typed.character = k.character;
        enqueueTypedKey(nullptr, typed);
        // A later key, put in so that the position of a handed-back key can be told from what is
        // read next.
        enqueueKeyCode('q');
        // The read has to come before filterKey, which works on the keystroke read last.
        ASSERT_EQ(readKeyFromQueue(true), k.code);
        // 1 means the component was given the key, so the field does not act on it as well.
        EXPECT_EQ(c->filterKey(f, k.code, nullptr), 1);
        EXPECT_EQ(g_fake.kinds, k.offered);
        EXPECT_EQ(reached, k.reached);
        if (k.consume) {
            EXPECT_EQ(readKeyFromQueue(true), KEY_SHIFT_TAB) << "handed back, before the key typed after";
        }
        EXPECT_EQ(readKeyFromQueue(true), 'q');
    }
    // The terminal's own keys, and a key the table made of a keystroke.
    enqueueKeyCode(KEY_TAB);
    // Queued as a bare code without a keystroke behind it, so filterKey answers 0 and the field
    // keeps the key.
    ASSERT_EQ(readKeyFromQueue(true), KEY_TAB);
    EXPECT_EQ(c->filterKey(f, KEY_TAB, nullptr), 0);
    TypedKey typed;
    typed.code = 'a';
    typed.keyCode = 'a';
    enqueueTypedKey(nullptr, typed);
    ASSERT_EQ(readKeyFromQueue(true), 'a');
    // The keystroke read was 'a' but the code asked about is 'b', so they do not belong together
    // and nothing is replayed.
    EXPECT_EQ(c->filterKey(f, 'b', nullptr), 0);
    setControlHooks(saved);
    resetKeyLayer();
}

// Events queued for a component's window run before the rest, one a call.
TEST_F(ComponentControlTest, QueuedEventsOfComponentWindowsArePumpedFirst)
{
    EXPECT_FALSE(pumpComponentMessages()) << "no components";
    zqNativeComponent* c = make(1, 1);
    // No component is displayed in this test; the pump works on the control's window and what lies
    // inside it.
    auto* inner = new wxWindow(c->window(), wxID_ANY);
    std::vector<int> order;
    inner->Bind(wxEVT_COMMAND_BUTTON_CLICKED, [&](wxCommandEvent& e) { order.push_back(e.GetInt()); });
    EXPECT_FALSE(pumpComponentMessages()) << "nothing queued";
    for (int i = 1; i <= 2; ++i) {
        // QueueEvent takes ownership of the event, so it must come from new and is not deleted
        // here.
        auto* e = new wxCommandEvent(wxEVT_COMMAND_BUTTON_CLICKED);
        e->SetInt(i);
        inner->GetEventHandler()->QueueEvent(e);
    }
    // Returns true after running one event, so the second stays queued until the next call; false
    // means nothing was waiting.
    EXPECT_TRUE(pumpComponentMessages());
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_TRUE(pumpComponentMessages());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(pumpComponentMessages());
}

} // namespace
} // namespace zq::client
