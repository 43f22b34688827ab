#include "zqs/windows/framestack.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zq {
namespace {

// A desktop of fake top-level windows: making one modal disables all others,
// ending its modality enables all others, as the toolkit switch did.
struct Desktop {
    std::map<ModalTarget*, bool> enabled;
    std::vector<std::string> raised;
};

class FakeFrame : public ModalTarget {
public:
    FakeFrame(Desktop& d, std::string name) : desk(d), name(std::move(name)) { desk.enabled[this] = true; }
    void setModal(bool modal) override
    {
        for (auto& [w, on] : desk.enabled)
            if (w != this)
                on = !modal;
    }
    void showAndRaise() override { desk.raised.push_back(name); }

    Desktop& desk;
    std::string name;
};

std::vector<std::string> enabledNames(const Desktop& d)
{
    std::vector<std::string> out;
    for (const auto& [w, on] : d.enabled)
        if (on)
            out.push_back(static_cast<FakeFrame*>(w)->name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ModalFrameStack, PushMakesOnlyTheTopEnabled)
{
    Desktop d;
    FakeFrame a(d, "a"), b(d, "b"), c(d, "c");
    ModalFrameStack s;
    s.push(&a);
    s.push(&b);
    EXPECT_EQ(s.top(), &b);
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"b"}));

    s.push(&b);  // already the top: nothing changes
    EXPECT_EQ(s.frames().size(), 2u);

    s.push(&a);  // lower frame moves to the top
    EXPECT_EQ(s.frames(), (std::vector<ModalTarget*>{&b, &a}));
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(c.onModalStack == false);
}

TEST(ModalFrameStack, PopRules)
{
    Desktop d;
    FakeFrame a(d, "a"), b(d, "b"), c(d, "c");
    ModalFrameStack s;
    s.push(&a);
    s.push(&b);
    s.push(&c);

    s.pop(&b);  // not the top: removed silently, the top stays modal
    EXPECT_EQ(s.frames(), (std::vector<ModalTarget*>{&a, &c}));
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(d.raised.empty());

    s.pop(&c);  // the top: the one below becomes modal and is raised
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"a"}));
    EXPECT_EQ(d.raised, (std::vector<std::string>{"a"}));

    s.pop(&c);  // not on the stack any more
    s.pop(&a);  // the last one: everything enabled
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ModalFrameStack, UnattendedNeverRaises)
{
    Desktop d;
    FakeFrame a(d, "a"), b(d, "b");
    ModalFrameStack s;
    s.setUnattended(true);
    s.push(&a);
    s.push(&b);
    s.pop(&b);
    EXPECT_TRUE(d.raised.empty());
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"a"}));
}

TEST(ModalFrameStack, ConnectionDialogTakesModalityOverAndHandsItBack)
{
    Desktop d;
    FakeFrame a(d, "a"), b(d, "b"), dialog(d, "dialog");
    ModalFrameStack s;
    s.push(&a);
    s.push(&b);
    s.attachDialog(&dialog);
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"dialog"}));
    s.detachDialog();
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"b"}));
    EXPECT_EQ(s.dialog(), nullptr);
    s.detachDialog();  // none attached: nothing happens
    EXPECT_EQ(enabledNames(d), (std::vector<std::string>{"b"}));
}

} // namespace
} // namespace zq
