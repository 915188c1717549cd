#pragma once

#include <cstdint>

namespace TK {

// Julian Day Numbers of the proleptic Gregorian calendar, years 1753..9999.
constexpr std::int32_t first_day_number = 2361331; // 1753-01-01
constexpr std::int32_t last_day_number = 5373484;  // 9999-12-31

// Each returns 0 for invalid input.
std::int32_t day_number(std::int32_t year, std::int32_t month, std::int32_t day);
std::int32_t month_number(std::int32_t year, std::int32_t month);
std::int64_t date_time(std::int32_t day_number, std::int32_t hours, std::int32_t minutes,
                       std::int32_t seconds, std::int32_t milliseconds);

int days_in_month(std::int32_t year, std::int32_t month);

} // namespace TK
