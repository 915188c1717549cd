/*
 * Checks the calendar functions of TK against fixed tables, and the day numbers also by a sweep
 * over the supported dates, 1753-01-01 to 9999-12-31. Zero is the expected answer for invalid
 * input throughout, so a rejected date can be told from a real number. The sweep also ties
 * day_number and days_in_month together, since each would expose a wrong month length in the
 * other.
 */
#include "TK/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(calendar, day_numbers) {
    struct row {
        std::int32_t year, month, day, expected;
    };
    // The numbers are Julian day numbers, 2440588 being 1970-01-01. 2000 is a leap year because
    // 400 divides it; 1900 is not, so its 29 February gives 0.
    const row rows[] = {
        {1753, 1, 1, TK::first_day_number},
        {9999, 12, 31, TK::last_day_number},
        {1970, 1, 1, 2440588},
        {2003, 7, 14, 2452835},
        {2000, 2, 29, 2451604},
        {2004, 2, 29, 2453065},
        {2000, 3, 1, 2451605},
        {1752, 12, 31, 0},
        {10000, 1, 1, 0},
        {1900, 2, 29, 0},
        {2004, 2, 30, 0},
        {2003, 4, 31, 0},
        {2003, 0, 1, 0},
        {2003, 13, 1, 0},
        {2003, 1, 0, 0},
        {2003, 1, -1, 0},
        {-2003, 1, 1, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(TK::day_number(r.year, r.month, r.day), r.expected)
            << r.year << '-' << r.month << '-' << r.day;
}

// Every valid date is exactly one day after the one before it, across the whole range.
TEST(calendar, day_numbers_are_consecutive_over_the_whole_range) {
    // One below the start, so the first pass demands exactly first_day_number for 1753-01-01.
    std::int32_t previous = TK::first_day_number - 1;
    for (std::int32_t y = 1753; y <= 9999; ++y)
        for (std::int32_t m = 1; m <= 12; ++m) {
            for (std::int32_t d = 1; d <= TK::days_in_month(y, m); ++d) {
                std::int32_t n = TK::day_number(y, m, d);
                // Fatal on purpose: after one break `previous` no longer means anything for the
                // roughly three million days of the sweep.
                ASSERT_EQ(n, previous + 1) << y << '-' << m << '-' << d;
                previous = n;
            }
            // The day after the month's end must be refused. A days_in_month that is too short
            // fails here; one that is too long fails above, where day_number gives 0.
            ASSERT_EQ(TK::day_number(y, m, TK::days_in_month(y, m) + 1), 0);
        }
    EXPECT_EQ(previous, TK::last_day_number);
}

TEST(calendar, days_in_month) {
    struct row {
        std::int32_t year, month, expected;
    };
    const row rows[] = {{2003, 1, 31}, {2003, 2, 28},  {2004, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
                        {2003, 4, 30}, {2003, 12, 31}, {2003, 0, 0},  {2003, 13, 0}};
    for (const row& r : rows)
        EXPECT_EQ(TK::days_in_month(r.year, r.month), r.expected) << r.year << '-' << r.month;
}

TEST(calendar, month_numbers) {
    struct row {
        std::int32_t year, month, expected;
    };
    // Months count as year * 12 + month - 1: July 2003 is 2003 * 12 + 6 = 24042. Years outside the
    // range give 0, as do months outside 1 to 12.
    const row rows[] = {{2003, 7, 24042}, {2003, 1, 24036}, {1753, 1, 21036}, {9999, 12, 119999},
                        {2003, 0, 0},     {2003, 13, 0},    {1752, 12, 0},    {10000, 1, 0}};
    for (const row& r : rows)
        EXPECT_EQ(TK::month_number(r.year, r.month), r.expected) << r.year << '-' << r.month;
}

TEST(calendar, date_times) {
    struct row {
        std::int32_t day, hours, minutes, seconds, milliseconds;
        std::int64_t expected;
    };
    // The result is day * 86400000 plus the milliseconds since midnight. For 09:05:07.250 that
    // adds 32707250 to 211924944000000. Day 0 gives 0, so a date day_number rejected stays
    // rejected here.
    const row rows[] = {
        {2452835, 9, 5, 7, 250, 211924976707250},
        {2452835, 0, 0, 0, 0, std::int64_t(2452835) * 86400000},
        {TK::last_day_number, 23, 59, 59, 999,
         std::int64_t(TK::last_day_number + 1) * 86400000 - 1},
        {2452835, 24, 0, 0, 0, 0},
        {2452835, 0, 60, 0, 0, 0},
        {2452835, 0, 0, 60, 0, 0},
        {2452835, 0, 0, 0, 1000, 0},
        {2452835, -1, 0, 0, 0, 0}, // negative fields are huge when compared unsigned
        {2452835, 0, 0, 0, -1, 0},
        {0, 9, 5, 7, 250, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(TK::date_time(r.day, r.hours, r.minutes, r.seconds, r.milliseconds), r.expected)
            << r.day << ' ' << r.hours << ':' << r.minutes << ':' << r.seconds << '.'
            << r.milliseconds;
}

} // namespace
