// The SORT control statements, the sort keys of each field type and the
// record selection, without files.
#include "zqs/keyed/sortcmd.h"

#include "zqs/keyed/extsort.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace zq::keyed;

// A spec as if FILE had been read, for records of recordLength bytes.
SortSpec specAfterFile(char type = 'R')
{
    SortSpec s;
    s.outputType = type;
    for (int c = 0; c < 256; ++c)
        s.collate[c] = static_cast<std::uint8_t>(c);
    return s;
}

int statement(SortSpec& s, const std::string& line, int recordLength = 20, bool fileSeen = true)
{
    return parseSortStatement(line, s, fileSeen, recordLength);
}

TEST(SortControl, StatementErrors)
{
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"BOGUS 1,2", zq::ERR_SORT_KEYWORD},
        {"FILE a,,,b", zq::ERR_SORT_ORDER}, // a second FILE
        {"MASK 1,2,C,A", 1},
        {"MASK 0,2,C,A", zq::ERR_SORT_MASK_SPEC},
        {"MASK 1,2,Q,A", zq::ERR_SORT_MASK_SPEC},
        {"MASK 1,2,C,X", zq::ERR_SORT_MASK_SPEC},
        {"MASK 19,5,C,A", zq::ERR_SORT_FIELD_RANGE},
        {"MASK 1,8,L,A", zq::ERR_SORT_MASK_SPEC},
        {"MASK 1,9,L,A", 1},
        {"RECORD I,1,2,C,\"AA\",\"AZ\"", 0},
        {"RECORD I,1,2,C,\"AZ\",\"AA\"", zq::ERR_SORT_LIMITS},
        {"RECORD X,1,2,C,,", zq::ERR_SORT_RECORD_SPEC},
        {"RECORD I,1,2,C,\"AA\",\"AZ\",MAYBE", zq::ERR_SORT_RECORD_SPEC},
        {"RECORD I,18,5,C,,", zq::ERR_SORT_FIELD_RANGE},
        {"RECORD I,1,2,N,\"X1\",", zq::ERR_DATA_MAPPING},
        {"RECORD I,1,2,C,\"AA,\"AZ\"", zq::ERR_SORT_RECORD_SPEC}, // unclosed quote
        {"ALTS RO,300,\"AB\"", zq::ERR_SORT_ALTS_VALUE},
        {"ALTS RO,10,\"AB", zq::ERR_SORT_ALTS_SPEC},
        {"SUM \"Done", zq::ERR_SORT_SUM_SPEC},
    };
    for (const Case& c : cases) {
        SortSpec s = specAfterFile();
        EXPECT_EQ(statement(s, c.line), c.error) << c.line;
    }
    SortSpec s = specAfterFile();
    EXPECT_EQ(statement(s, "MASK 1,2,C,A", 20, false), zq::ERR_SORT_ORDER) << "MASK before FILE";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(statement(s, "RECORD I,1,2,C,,"), 0);
    EXPECT_EQ(statement(s, "RECORD I,1,2,C,,"), zq::ERR_SORT_TOO_MANY_RECORDS);
    SortSpec k = specAfterFile('I');
    EXPECT_EQ(statement(k, "MASK 1,1,C,A,2,1,C,A,3,1,C,A,4,1,C,A,5,1,C,A,6,1,C,A,7,1,C,A"), zq::ERR_SORT_FIELD_RANGE);
}

TEST(SortControl, FileStatementChecksItsTokens)
{
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"FILE in.dat,,,out.dat,,,,,R,N,REPLACE", 0},
        {"FILE in.dat,,,out.dat,,,,,X", zq::ERR_SORT_FILE_SPEC},
        {"FILE in.dat,,,out.dat,,,,,R,Z", zq::ERR_SORT_FILE_SPEC},
        {"FILE in.dat,,,out.dat,,,,,R,N,SOMETIMES", zq::ERR_SORT_FILE_SPEC},
        {"FILE in.dat,,CC,out.dat", zq::ERR_SORT_FILE_SPEC},
        {"FILE in.dat,data,C,out.dat,,,,,3,A,SHRU", 0},
    };
    for (const Case& c : cases) {
        SortSpec s;
        bool seen = false;
        EXPECT_EQ(parseSortStatement(c.line, s, seen, 0), c.error) << c.line;
    }
    SortSpec s;
    bool seen = false;
    ASSERT_EQ(parseSortStatement("FILE in.dat,data,C,out.dat,,,,,3,A,SHRU", s, seen, 0), 0);
    EXPECT_EQ(s.inName, "C:data\\in.dat");
    EXPECT_EQ(s.outputType, '3');
    EXPECT_TRUE(s.alternate);
    EXPECT_TRUE(s.noLocks);
}

TEST(SortControl, QuotesKeepTheirCaseAndCommas)
{
    std::vector<std::string> tokens, typed;
    ASSERT_EQ(splitControlLine("i, 1 ,2,c,\"a,b\",'Zz'", tokens, typed), 0);
    EXPECT_EQ(tokens, (std::vector<std::string>{"I", "1", "2", "C", "\"a,b\"", "'Zz'"}));
    SortSpec s = specAfterFile();
    ASSERT_EQ(statement(s, "SUM \"Sorted, all\",Read"), 0);
    EXPECT_EQ(s.sums, (std::vector<std::string>{"Sorted, all", "Read"}));
}

// Sort keys of records built for one mask field, in the order they sort.
std::vector<std::string> orderBy(const char* mask, std::vector<std::string> records)
{
    SortSpec s = specAfterFile();
    EXPECT_EQ(statement(s, mask), 1) << mask;
    const int size = sortKeySize(s);
    std::vector<std::vector<std::uint8_t>> keys;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string r = records[i];
        r.resize(20, ' ');
        std::vector<std::uint8_t> k(static_cast<std::size_t>(size));
        EXPECT_EQ(buildSortKey(s, reinterpret_cast<std::uint8_t*>(r.data()), static_cast<std::uint32_t>(i), k.data()),
                  size);
        keys.push_back(k);
    }
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compareSortRecords(keys[a].data(), keys[b].data(), size - 4) < 0;
    });
    std::vector<std::string> out;
    for (std::size_t i : order)
        out.push_back(records[i]);
    return out;
}

std::string packed(int v)
{
    // Three bytes: five digits and the sign (C positive, D negative).
    const int a = v < 0 ? -v : v;
    std::string s(3, '\0');
    s[0] = static_cast<char>((a / 10000 % 10) << 4 | (a / 1000 % 10));
    s[1] = static_cast<char>((a / 100 % 10) << 4 | (a / 10 % 10));
    s[2] = static_cast<char>((a % 10) << 4 | (v < 0 ? 0xD : 0xC));
    return s;
}

TEST(SortKeys, EachTypeOrdersItsValues)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(orderBy("MASK 1,3,C,A", V{"BBB", "AAA", "CCC", "AAA"}), (V{"AAA", "AAA", "BBB", "CCC"}));
    EXPECT_EQ(orderBy("MASK 1,3,C,D", V{"BBB", "AAA", "CCC"}), (V{"CCC", "BBB", "AAA"}));
    EXPECT_EQ(orderBy("MASK 1,3,PD,D", V{packed(5), packed(-7), packed(300), packed(-2)}),
              (V{packed(300), packed(5), packed(-2), packed(-7)}));
    EXPECT_EQ(orderBy("MASK 1,3,PD,A", V{packed(5), packed(-7), packed(300), packed(-2)}),
              (V{packed(-7), packed(-2), packed(5), packed(300)}));
    EXPECT_EQ(orderBy("MASK 1,2,BH,A", V{std::string("\x01\x00", 2), std::string("\xFF\xFF", 2), std::string("\x00\x05", 2)}),
              (V{std::string("\xFF\xFF", 2), std::string("\x00\x05", 2), std::string("\x01\x00", 2)}))
        << "signed, high byte first";
    EXPECT_EQ(orderBy("MASK 1,2,BL,A", V{std::string("\x00\x01", 2), std::string("\x05\x00", 2)}),
              (V{std::string("\x05\x00", 2), std::string("\x00\x01", 2)}))
        << "low byte first";
    // Equal keys keep their input order (record numbers).
    EXPECT_EQ(orderBy("MASK 1,1,C,A", V{"B1", "A2", "B3", "A4"}), (V{"A2", "A4", "B1", "B3"}));
}

TEST(SortKeys, AlternateCollatingPutsDigitsAfterLetters)
{
    SortSpec s = specAfterFile();
    bool seen = false;
    ASSERT_EQ(parseSortStatement("FILE a,,,b,,,,,R,A", s, seen, 0), 0);
    ASSERT_EQ(statement(s, "MASK 1,1,C,A"), 1);
    std::uint8_t digit[8] = {'5'}, letter[8] = {'Z'};
    std::uint8_t kd[8], kl[8];
    buildSortKey(s, digit, 1, kd);
    buildSortKey(s, letter, 2, kl);
    EXPECT_GT(compareSortRecords(kd, kl, 1), 0);
}

TEST(SortSelect, ConditionsJoinWithAndOr)
{
    struct Case {
        std::vector<const char*> statements;
        std::vector<std::string> selected, dropped;
    } cases[] = {
        {{"RECORD I,1,2,C,\"AA\",\"AZ\""}, {"AA", "AM", "AZ"}, {"A ", "BA", "ZZ"}},
        {{"RECORD O,1,2,C,\"AA\",\"AZ\",OR", "RECORD I,1,2,C,\"AC\",\"AD\""}, {"BA", "AC", "AD", "A "}, {"AB", "AE"}},
        {{"RECORD I,1,1,C,\"A\",\"B\",AND", "RECORD I,2,1,C,\"X\",\"Y\""}, {"AX", "BY"}, {"AZ", "CX"}},
        {{"RECORD I,1,3,N,\"10\",\"20\""}, {" 10", " 15", " 20"}, {"  9", " 21"}},
        {{"RECORD I,1,1,C,3,5"}, {"B A C", "C C C"}, {"A B C", "D A C"}}, // bounds from fields 3 and 5
    };
    for (const Case& c : cases) {
        SortSpec s = specAfterFile();
        for (const char* st : c.statements)
            ASSERT_EQ(statement(s, st), 0) << st;
        for (std::string r : c.selected) {
            r.resize(20, ' ');
            EXPECT_EQ(selectRecord(s, reinterpret_cast<const std::uint8_t*>(r.data())), 1) << c.statements[0] << " " << r;
        }
        for (std::string r : c.dropped) {
            r.resize(20, ' ');
            EXPECT_EQ(selectRecord(s, reinterpret_cast<const std::uint8_t*>(r.data())), 0) << c.statements[0] << " " << r;
        }
    }
    SortSpec s = specAfterFile();
    ASSERT_EQ(statement(s, "RECORD I,1,3,N,\"1\",\"5\""), 0);
    std::string bad = "ABC";
    bad.resize(20, ' ');
    EXPECT_EQ(selectRecord(s, reinterpret_cast<const std::uint8_t*>(bad.data())), -zq::ERR_DATA_MAPPING);
}

} // namespace
