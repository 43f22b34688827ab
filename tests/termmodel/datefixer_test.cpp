// Date pictures at the keyboard and the date picker's model.
#include "zqs/termmodel/datefixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zq::term {
namespace {

TEST(DatePicturePositions, WhatEachPositionAccepts)
{
    // accepted and refused are sets of single characters, each tried alone at the position, not
    // texts typed one after the other.
    struct Case {
        const char* picture;
        int position;
        const char* accepted;
        const char* refused;
    };
    // Positions count in the text as shown, not in the picture. In M/D/Y each part takes two
    // places, so 2 is the first slash, 3 the day's first digit, 6 the year's, and 8 lies past the
    // end. In MONTH D the name fills 0 to 8, the blank is 9, and the day starts at 10, where 3 is
    // taken and 4 refused.
    const Case cases[] = {
        {"M/D/Y", 0, "01", "23a/"},
        {"M/D/Y", 1, "09", "a/"},
        {"M/D/Y", 2, "/", "0-"},
        {"M/D/Y", 3, "0123", "4"},
        {"M/D/Y", 6, "09", "a"},
        {"M/D/Y", 8, "", "0/"},  // past the picture
        {"CY", 0, "09", "a"},
        {"H#.##", 0, "012", "3"},
        {"H#.##", 2, ".", "0"},
        {"H#.##", 3, "09", "."},
        {"M#:S#", 3, "05", "6"},
        {"H# AM", 3, "AaPp", "M"},
        {"H# AM", 4, "Mm", "A"},
        {"MONTH D", 4, "a9 -", "/"},
        {"MONTH D", 9, " ", "a"},
        {"MONTH D", 10, "3", "4"},
        {"M3-D", 2, "xZ", "1 "},
    };
    for (const Case& c : cases) {
        // An empty set runs no check, which is how the row past the picture tests refusals alone.
        for (const char* p = c.accepted; *p; ++p)
            EXPECT_TRUE(datePictureAccepts(c.picture, c.position, *p)) << c.picture << " @" << c.position << " " << *p;
        for (const char* p = c.refused; *p; ++p)
            EXPECT_FALSE(datePictureAccepts(c.picture, c.position, *p)) << c.picture << " @" << c.position << " " << *p;
    }
    // The separator's character comes back through the pointer, while position 3 belongs to the
    // day and gives false.
    char literal = 0;
    EXPECT_TRUE(datePictureSeparatorAt("M/D/Y", 2, &literal));
    EXPECT_EQ(literal, '/');
    EXPECT_FALSE(datePictureSeparatorAt("M/D/Y", 3, &literal));
}

TEST(DatePicturePositions, WhereThePartEnds)
{
    struct Case {
        const char* picture;
        int position;
        int end;
    };
    // The end is exclusive: positions 0 and 1 of M/D/Y both give 2. A literal gives its own
    // position, as the slash at 2 does. Parts with no literal between them count as one run, so in
    // CYMD position 3 gives 4 + 2 + 2 = 8.
    const Case cases[] = {
        {"M/D/Y", 0, 2},   {"M/D/Y", 1, 2},         {"M/D/Y", 2, 2},        {"M/D/Y", 3, 5},
        {"M/D/Y", 6, 8},   {"CYMD", 3, 8},          {"MONTH D, CY", 0, 9},  {"MONTH D, CY", 8, 9},
        {"MONTH D, CY", 10, 12}, {"H#.##:M#", 0, 2}, {"H#.##:M#", 3, 5},   {"H# AM", 3, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datePicturePartEnd(c.picture, c.position), c.end) << c.picture << " @" << c.position;
}

class DateFixerTest : public ::testing::Test {
protected:
    // Passed to every DateFixer as today, so the results do not depend on the clock. Its day 10,
    // month 2 and century 20 come back in the expectations wherever a picture lacks a part.
    static constexpr double TODAY = 44236;  // 10 February 2021

    DateParts partsOf(double days)
    {
        DateParts p;
        toDate(settings, days, &p.century, &p.year, &p.month, &p.day);
        const double time = days - std::floor(days);
        // Rounding keeps a fraction just below a whole second from giving the second before. For
        // 10:30 the fraction 0.4375 times 86400 is 37800 seconds, which gives hour 10 and minute
        // 30.
        const int seconds = int(std::lround(time * 86400));
        p.hour = seconds / 3600;
        p.minute = seconds / 60 % 60;
        p.second = seconds % 60;
        return p;
    }
    const DateEntry* entry(DateFixer& f, DateEntryKind kind)
    {
        for (const DateEntry& e : f.entries)
            if (e.kind == kind)
                return &e;
        return nullptr;
    }
    DateSettings settings;
};

// Ties TODAY to its calendar date through partsOf. When this fails, the expectations below that
// rest on day 10 or on 2021 fail for the same reason.
TEST_F(DateFixerTest, TheTodayIsTheOneAssumed)
{
    const DateParts t = partsOf(TODAY);
    EXPECT_EQ(t.century * 100 + t.year, 2021);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 10);
}

TEST_F(DateFixerTest, DayMonthAndYearShowTheCalendarOnly)
{
    DateFixer f("05/17/2019", "M/D/CY", settings, TODAY);
    EXPECT_TRUE(f.hasCalendar());
    EXPECT_TRUE(f.entries.empty());
    EXPECT_FALSE(f.calendarYearFixed());
    EXPECT_EQ(f.calendarYear, 2019);
    EXPECT_EQ(f.calendarMonth, 5);
    EXPECT_EQ(f.calendarDay, 17);

    // Stands for a click on another day. validateAndCollect reads the calendar members, as there
    // are no entries to read.
    f.calendarDay = 20;
    double result = 0;
    EXPECT_TRUE(f.validateAndCollect(result));
    const DateParts p = partsOf(result);
    EXPECT_EQ(p.century * 100 + p.year, 2019);
    EXPECT_EQ(p.month, 5);
    EXPECT_EQ(p.day, 20);
    EXPECT_EQ(result, std::floor(result)) << "time 0";
}

TEST_F(DateFixerTest, WhichPartsTheDialogShows)
{
    // A day alone: the calendar, with month and year fixed.
    DateFixer dayOnly("17", "D", settings, TODAY);
    // The picture names no month or year, so the user may pick a day but not leave the month.
    EXPECT_TRUE(dayOnly.hasCalendar());
    EXPECT_TRUE(dayOnly.calendarYearFixed());
    EXPECT_TRUE(dayOnly.calendarMonthFixed());
    EXPECT_EQ(dayOnly.calendarDay, 17);

    // Month and year without a day: no calendar; the day is today's.
    DateFixer monthYear("07/19", "M/Y", settings, TODAY);
    EXPECT_FALSE(monthYear.hasCalendar());
    ASSERT_EQ(monthYear.entries.size(), 2u);
    EXPECT_EQ(monthYear.entries[0].label, "Month:");
    EXPECT_EQ(monthYear.entries[0].text, "July");
    EXPECT_EQ(monthYear.entries[1].label, "Year:");
    EXPECT_EQ(monthYear.entries[1].text, "19");
    double result = 0;
    EXPECT_TRUE(monthYear.validateAndCollect(result));
    DateParts p = partsOf(result);
    // The month is the one entered, and the day comes from TODAY, so the whole result is 10 July
    // 2019.
    EXPECT_EQ(p.month, 7);
    EXPECT_EQ(p.day, 10);
    EXPECT_EQ(p.century, 20) << "today's century, whatever BASEYEAR says";

    // Hours with decimals: the hour and its hundredths.
    DateFixer hours("10.50", "H#.##", settings, TODAY);
    ASSERT_EQ(hours.entries.size(), 2u);
    EXPECT_EQ(hours.entries[0].label, "Hour:");
    EXPECT_EQ(hours.entries[0].text, "10");
    EXPECT_EQ(hours.entries[1].label, ".");
    EXPECT_EQ(hours.entries[1].digits, 2);
    EXPECT_EQ(hours.entries[1].text, "50");
    EXPECT_TRUE(hours.validateAndCollect(result));
    p = partsOf(result);
    // The second entry holds hundredths of an hour: 50 of 100 is half an hour, hence minute 30 and
    // not 50.
    EXPECT_EQ(p.hour, 10);
    EXPECT_EQ(p.minute, 30);

    // A twelve-hour clock.
    DateFixer clock("03:30 PM", "H#:M# AM", settings, TODAY);
    ASSERT_EQ(clock.entries.size(), 3u);
    EXPECT_EQ(clock.entries[0].text, "03");
    EXPECT_EQ(clock.entries[1].text, "30");
    EXPECT_EQ(clock.entries[2].text, "PM");
    EXPECT_TRUE(clock.validateAndCollect(result));
    // 3 with PM is 3 + 12 = 15.
    EXPECT_EQ(partsOf(result).hour, 15);
}

TEST_F(DateFixerTest, InvalidEntriesAreMarkedAndReset)
{
    // The picture has no month, so there is no calendar and the month is TODAY's February. That is
    // what makes the 31 entered below invalid.
    DateFixer f("", "D/CY", settings, TODAY);
    ASSERT_FALSE(f.hasCalendar());
    ASSERT_EQ(f.entries.size(), 2u);
    f.entries[0].text = "31";  // February
    f.entries[1].text = "2000";
    double result = 0;
    EXPECT_FALSE(f.validateAndCollect(result));
    EXPECT_FALSE(f.entries[0].valid);
    EXPECT_EQ(f.entries[0].text, "10") << "reset to today's day";
    EXPECT_TRUE(f.entries[1].valid) << "2000 gives century 20";
    DateParts p = partsOf(result);
    EXPECT_EQ(p.century * 100 + p.year, 2000);
    EXPECT_EQ(p.day, 10);

    // A second round on the same object. The day's valid flag was left false by the first round
    // and must come back true, so validation sets the flags afresh. 30 is no day of February
    // either, but it passes here because the year has failed.
    f.entries[0].text = "30";
    f.entries[1].text = "1600";
    EXPECT_FALSE(f.validateAndCollect(result));
    EXPECT_FALSE(f.entries[1].valid) << "century 16 is out of range";
    EXPECT_EQ(f.entries[1].text, "2021");
    EXPECT_TRUE(f.entries[0].valid) << "31 is allowed once an earlier entry failed";

    // TODAY has no fraction, so its time is midnight. On a twelve-hour clock that is 12 AM, and
    // both refused entries fall back to it.
    DateFixer clock("", "H# AM", settings, TODAY);
    clock.entries[0].text = "25";
    clock.entries[1].text = "xx";
    EXPECT_FALSE(clock.validateAndCollect(result));
    EXPECT_EQ(clock.entries[0].text, "12");
    EXPECT_EQ(clock.entries[1].text, "AM");
    EXPECT_EQ(partsOf(result).hour, 0) << "12 AM is midnight";
}

} // namespace
} // namespace zq::term
