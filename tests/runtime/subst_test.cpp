/*
 * Tests two text replacers: a table of key and value pairs applied in place to a character buffer,
 * and a map of counted strings that produces a new string. Both ignore case when replacing, but
 * looking up a key in the table is exact. The helpers applied and applyMap wrap the buffer
 * handling and the freeing, so that most cases are just an input and its expected output.
 */
#include "zqs/runtime/common.h"
#include "zqs/runtime/subst.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zq {
namespace {

// The buffer holds 600 bytes, more than the 512 at which a result is cut off, so a test may state
// a larger maxLength than there is room for. The text itself must stay below 600 characters.
std::string applied(const SubstitutionTable& table, const char* text, int maxLength = 200, int* result = nullptr)
{
    char buffer[600];
    std::strcpy(buffer, text);
    const int r = table.apply(buffer, maxLength);
    if (result)
        *result = r;
    return buffer;
}

TEST(Substitutions, ApplyingThePairs)
{
    SubstitutionTable table;
    ASSERT_EQ(table.set("[WSID]", "07"), 0);
    ASSERT_EQ(table.set("[SESSION]", "3"), 0);
    ASSERT_EQ(table.set("HOME", "HOME/HOME"), 0);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\[wsid]\\x", "c:\\07\\x"},
        {"[WSID][WSID]", "0707"},
        {"s[Session].tmp", "s3.tmp"},
        {"~c:\\[wsid]", "c:\\[wsid]"},                // "~" turns substitution off
        {"home:home", "HOME/HOME:HOME/HOME"},          // a value holding its key is inserted once per match
        {"nothing here", "nothing here"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applied(table, c.in), c.out) << c.in;
}

TEST(Substitutions, ResultLongerThanTheLimit)
{
    SubstitutionTable table;
    ASSERT_EQ(table.set("[X]", std::string(20, 'y').c_str()), 0);
    int result = 0;
    // 3 bytes become 20: "[X][X]" needs 40 + 1 bytes.
    EXPECT_EQ(applied(table, "[X][X]", 30, &result), std::string(20, 'y') + "[X]");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(applied(table, "[X][X]", 41, &result), std::string(40, 'y'));
    EXPECT_EQ(result, 0);
    // Never beyond 512 whatever the buffer.
    std::string big(480, 'a');
    // The first replacement makes 503 characters and still fits; the second would make 520 and is
    // refused despite the stated 2000.
    big += "[X][X]";
    applied(table, big.c_str(), 2000, &result);
    EXPECT_EQ(result, -1);
}

TEST(Substitutions, MaintainingTheTable)
{
    SubstitutionTable table;
    ASSERT_EQ(table.set("A", "1"), 0);
    ASSERT_EQ(table.set("B", "2"), 0);
    ASSERT_EQ(table.set("C", "3"), 0);
    ASSERT_EQ(table.set("A", std::string(300, 'z').c_str()), 0);   // grows past one step
    EXPECT_EQ(table.capacity() % SUBSTITUTION_GROWTH, 0);
    EXPECT_GE(table.capacity(), table.usedLength());
    // The order stays: A first.
    EXPECT_STREQ(table.text(), "A");
    EXPECT_EQ(std::string(table.find("A")), std::string(300, 'z'));
    EXPECT_STREQ(table.find("B"), "2");
    EXPECT_STREQ(table.find("a"), "");                 // keys are compared exactly
    EXPECT_EQ(table.remove("Z"), -1);
    const int before = table.usedLength();
    EXPECT_EQ(table.remove("B"), 0);
    // A pair is stored as two zero-terminated strings, so "B" and "2" take 2 + 2 = 4 bytes.
    EXPECT_EQ(table.usedLength(), before - 4);
    EXPECT_STREQ(table.find("C"), "3");
    EXPECT_STREQ(table.find("B"), "");
    // find gives "" both for an empty value and for a missing key, so its result cannot tell the
    // two apart.
    ASSERT_EQ(table.set("A", ""), 0);
    EXPECT_STREQ(table.find("A"), "");
    EXPECT_STREQ(table.find("C"), "3");
}

TEST(Substitutions, ProcessTable)
{
    ASSERT_EQ(setSubstitution(substitutionTable(), "[SPOOLPATH]", "/var/spool"), 0);
    EXPECT_STREQ(findSubstitution("[SPOOLPATH]"), "/var/spool");
    char text[100] = "[spoolpath]/job";
    EXPECT_EQ(applySubstitutions(text, sizeof text), 0);
    EXPECT_STREQ(text, "/var/spool/job");
    // This table belongs to the whole process, so the pair is removed again to keep it from other
    // tests.
    EXPECT_EQ(removeSubstitution(substitutionTable(), "[SPOOLPATH]"), 0);
}

CountedString* counted(const char* s) { return newCountedString(s); }

// apply hands back a string of its own, which is freed separately from the input; the text is
// copied out before either goes.
std::string applyMap(const StringMap& map, const char* text)
{
    CountedString* in = counted(text);
    CountedString* out = map.apply(in);
    std::string r(out->view());
    std::free(in);
    std::free(out);
    return r;
}

TEST(StringMaps, LongestKeyFirst)
{
    StringMap map;
    map.setText("A", "1");
    map.setText("AB", "2");
    // An empty key would match at each position, so it must have no effect.
    map.setText("", "never");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC", "2C"}, {"abc", "2c"}, {"AAB", "12"}, {"", ""}, {"xyz", "xyz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyMap(map, c.in), c.out) << c.in;
}

TEST(StringMaps, LaterKeyOfEqualLengthWinsAndSetReplaces)
{
    StringMap map;
    CountedString* k1 = counted("ab");
    CountedString* k2 = counted("AB");
    CountedString* r1 = counted("first");
    CountedString* r2 = counted("second");
    map.set(k1, r1, true);
    map.set(k2, r2, true);        // case-sensitive: a second pair
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(applyMap(map, "Ab"), "second");
    // The last argument decides whether the search for an existing pair respects case. Without it
    // "AB" already matches "ab" at index 0, so no third pair appears.
    map.set(k2, r1, false);       // found without regard to case: the first pair changes
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(map.replacement(0)->view(), "first");
    EXPECT_EQ(map.find(k2, true), 1);
    const CountedString* key = nullptr;
    const CountedString* rep = nullptr;
    EXPECT_EQ(map.matchPrefix("ABxyz", 5, true, &key, &rep), 1);
    EXPECT_EQ(key->view(), "AB");
    // Both keys have two characters, so a text of length 1 cannot hold either one.
    EXPECT_EQ(map.matchPrefix("A", 1, false, &key, &rep), -1);
    // The map takes no ownership of the strings passed to set: the test frees each of them once,
    // although k2 and r1 were passed twice.
    for (CountedString* s : {k1, k2, r1, r2})
        std::free(s);
}

} // namespace
} // namespace zq
