/*
 * Turns date and time fields into single counts of days, months or milliseconds, with 0 for
 * rejected input. The result of day_number feeds date_time, which passes a 0 on as 0. Months are
 * counted separately, without a day.
 */
#include "TK/calendar.h"

namespace TK {

namespace {

bool valid_year(std::int32_t year) {
    return year >= 1753 && year <= 9999;
}

bool leap(std::int32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

} // namespace

int days_in_month(std::int32_t year, std::int32_t month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

std::int32_t day_number(std::int32_t year, std::int32_t month, std::int32_t day) {
    // A month outside 1..12 needs no test of its own: days_in_month gives 0 for it, so any day is
    // too large.
    if (!valid_year(year) || day < 1 || day > days_in_month(year, month))
        return 0;
    // March is month 0 of the computing year, so the leap day falls at its end.
    std::int32_t a = month <= 2 ? year - 1 : year;
    std::int32_t n = month <= 2 ? month + 9 : month - 3;
    std::int32_t c = a / 100;
    std::int32_t r = a - 100 * c;
    // For 2000-03-01, a = 2000, n = 0, c = 20 and r = 0, giving 730485 + 0 + 0 + 1 + 1721119 =
    // 2451605.
    std::int32_t result = (146097 * c) / 4 + (1461 * r) / 4 + (153 * n + 2) / 5 + day + 1721119;
    if (result < first_day_number || result > last_day_number)
        return 0;
    return result;
}

std::int32_t month_number(std::int32_t year, std::int32_t month) {
    if (!valid_year(year) || month < 1 || month > 12)
        return 0;
    return year * 12 + month - 1;
}

std::int64_t date_time(std::int32_t day_number, std::int32_t hours, std::int32_t minutes,
                       std::int32_t seconds, std::int32_t milliseconds) {
    // Compared unsigned so that negative fields are out of range too.
    if (day_number == 0 || std::uint32_t(hours) > 23 || std::uint32_t(minutes) > 59 ||
        std::uint32_t(seconds) > 59 || std::uint32_t(milliseconds) > 999)
        return 0;
    // Widened before the first multiplication, as the millisecond count does not fit 32 bits.
    return (((std::int64_t(day_number) * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 +
           milliseconds;
}

} // namespace TK
