// Walking compiled FORMs: a form walked again (read once and kept) gives
// the items a first walk gives, also when another form is walked in the
// middle of it, for forms with repeats, positions, literals and groups.
#include "zqs/compiler/form.h"
#include "zqs/exec/formwalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

CompiledForm compiled(std::string text)
{
    CompiledForm f;
    EXPECT_EQ(compileFormSpec(text.data(), static_cast<int>(text.size()), f, false, nullptr), 0) << text;
    return f;
}

// The items (code, length, count) of n steps, a wrap shown as code -1.
std::vector<std::vector<int>> walk(FormWalker& w, int n)
{
    std::vector<std::vector<int>> out;
    for (int i = 0; i < n; ++i) {
        FormItem item;
        int count = 0;
        const int r = w.next(item, count);
        out.push_back(r == 1 ? std::vector<int>{-1} : std::vector<int>{r, item.code, item.length, count});
    }
    return out;
}

TEST(FormWalkTest, KeptFormsWalkAsReadFromTheirBytes)
{
    const char* forms[] = {"FORM C 8, C 92", "FORM POS 3, 3*N 4, X 2, C 5", "FORM \"AB\", 2*PD 3.1, SKIP 1, V 10",
                           "FORM 2*(N 2, C 3), N 1"};
    CompiledForm other = compiled("FORM B 4, 4*C 1");
    for (const char* text : forms) {
        SCOPED_TRACE(text);
        CompiledForm f = compiled(text);
        FormWalker first;
        ASSERT_EQ(first.start(f.bytes, f.length), 0);
        const auto expected = walk(first, 23);
        // Again: the form is kept now.
        FormWalker again;
        ASSERT_EQ(again.start(f.bytes, f.length), 0);
        EXPECT_EQ(walk(again, 23), expected);
        // Another form kept while a walk of this one stands at every place.
        for (int at = 0; at < 23; ++at) {
            FormWalker w;
            ASSERT_EQ(w.start(f.bytes, f.length), 0);
            auto got = walk(w, at);
            FormWalker between;
            ASSERT_EQ(between.start(other.bytes, other.length), 0);
            walk(between, 3);
            const auto rest = walk(w, 23 - at);
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(got, expected) << "interrupted after " << at;
        }
    }
}

} // namespace
} // namespace zq
