/*
 * Implements the calendar arithmetic behind DateTime. Days since 1970-01-01 convert to and from
 * year, month and day through 400-year eras, and floored division splits seconds into day and
 * second of day, so instants before the epoch work. Additions and subtractions are checked against
 * int64 overflow and the supported year range. Text forms are built from the civil form, with a
 * fraction only when the nanoseconds are not zero.
 */
#include "core/datetime.h"

#include <chrono>
#include <cstdio>

#include "core/error.h"
#include "core/numeric.h"

namespace zelto {

namespace {

constexpr int64_t secs_per_day = 86400;

// Bounds of the supported range in seconds since the epoch.
const int64_t min_secs = days_from_civil(DateTime::min_year, 1, 1) * secs_per_day;
// The last second of 31 December of max_year, so in_range accepts every instant of both boundary
// years.
const int64_t max_secs = days_from_civil(DateTime::max_year, 12, 31) * secs_per_day + secs_per_day - 1;

bool in_range(int64_t secs) { return secs >= min_secs && secs <= max_secs; }

void append_two(std::string& s, int v) {
    s.push_back(char('0' + v / 10));
    s.push_back(char('0' + v % 10));
}

std::string text_with_suffix(const DateTime& t, const char* suffix) {
    CivilTime c = t.to_civil();
    char year[24];
    // Years 0 to 9999 get four digits; other years get a sign and at least four digits, so -1
    // becomes -0001 and 10000 becomes +10000.
    if (c.date.year >= 0 && c.date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", (long long)c.date.year);
    else
        std::snprintf(year, sizeof year, "%+05lld", (long long)c.date.year);
    std::string s = year;
    s.push_back('-');
    append_two(s, c.date.month);
    s.push_back('-');
    append_two(s, c.date.day);
    s.push_back('T');
    append_two(s, c.hour);
    s.push_back(':');
    append_two(s, c.minute);
    s.push_back(':');
    append_two(s, c.second);
    if (c.nanos != 0) {
        char frac[16];
        // The fraction takes the fewest of 3, 6 or 9 digits that hold the nanoseconds exactly:
        // 500000000 gives .500, and 1500 gives .000001500.
        if (c.nanos % 1000000 == 0)
            std::snprintf(frac, sizeof frac, ".%03u", c.nanos / 1000000);
        else if (c.nanos % 1000 == 0)
            std::snprintf(frac, sizeof frac, ".%06u", c.nanos / 1000);
        else
            std::snprintf(frac, sizeof frac, ".%09u", c.nanos);
        s += frac;
    }
    s += suffix;
    return s;
}

}  // namespace

const int64_t python_min_secs = days_from_civil(1, 1, 1) * secs_per_day;
const int64_t python_end_secs = days_from_civil(10000, 1, 1) * secs_per_day;

bool is_leap_year(int64_t y) { return floor_mod(y, 4) == 0 && (floor_mod(y, 100) != 0 || floor_mod(y, 400) == 0); }

int days_in_month(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap_year(y)) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year eras.
int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so the leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;                                   // [0, 399]
    // (153*mp+2)/5 counts the days before March-based month mp: mp=1, which is April, gives 155/5
    // = 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
    // 719468 shifts the count so that 1970-01-01 gives 0: there y=1969, era=4, yoe=369, doy=306,
    // doe=135080, and 4*146097+135080-719468 = 0.
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // The leap days inside doe are removed before dividing by 365: one per 4 years, less one per
    // 100, plus one for the era's last day.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // m <= 2 moves January and February back to their calendar year.
    return {y + (m <= 2), m, d};
}

DateTime DateTime::from_civil(const CivilTime& c) {
    const CivilDate& d = c.date;
    // The range check rejects a second of 60, and nanoseconds of 1e9 or more.
    if (d.year < min_year || d.year > max_year || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days_in_month(d.year, d.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59 || c.nanos >= 1000000000u)
        fail_internal("date-time out of the supported range");
    const int64_t days = days_from_civil(d.year, d.month, d.day);
    return {days * secs_per_day + c.hour * 3600 + c.minute * 60 + c.second, c.nanos};
}

int64_t DateTime::days_since_epoch() const { return floor_div(secs, secs_per_day); }

int64_t DateTime::second_of_day() const { return floor_mod(secs, secs_per_day); }

CivilTime DateTime::to_civil() const {
    const int64_t sod = second_of_day();
    return {civil_from_days(days_since_epoch()), int(sod / 3600), int(sod / 60 % 60), int(sod % 60), nanos};
}

std::optional<DateTime> DateTime::checked_add(Duration d) const {
    auto s = zelto::checked_add(secs, d.secs);
    if (!s) return std::nullopt;
    int64_t total_secs = *s;
    // Both nanosecond parts are below 1e9, so their sum is below 2e9, fits in uint32, and needs at
    // most one carry.
    uint32_t n = nanos + uint32_t(d.nanos);
    if (n >= 1000000000u) {
        n -= 1000000000u;
        auto s2 = zelto::checked_add(total_secs, 1);
        if (!s2) return std::nullopt;
        total_secs = *s2;
    }
    // Both int64 overflow and leaving the year range give empty.
    if (!in_range(total_secs)) return std::nullopt;
    return DateTime{total_secs, n};
}

std::optional<DateTime> DateTime::checked_sub(Duration d) const {
    // -(s + n/1e9) = (-s - 1) + (1e9 - n)/1e9 when n > 0.
    if (d.nanos == 0) {
        // INT64_MIN has no negation in int64.
        if (d.secs == INT64_MIN) return std::nullopt;
        return checked_add(Duration{-d.secs, 0});
    }
    // For example, subtracting {2, 300000000} (2.3 s) adds {-3, 700000000}, which is -2.3 s.
    auto neg = zelto::checked_sub(-1, d.secs);
    if (!neg) return std::nullopt;
    return checked_add(Duration{*neg, int32_t(1000000000 - d.nanos)});
}

std::string DateTime::to_text() const { return text_with_suffix(*this, "Z"); }

std::string DateTime::to_rfc3339() const { return text_with_suffix(*this, "+00:00"); }

// Seconds are floored and nanoseconds are never negative, so -0.5 s, held as {-1, 500000000},
// gives -1000 + 500 = -500.
int64_t DateTime::unix_millis() const { return secs * 1000 + int64_t(nanos / 1000000); }

DateTime DateTime::now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    // Floored division and modulus keep the nanoseconds in [0, 1e9) for clock readings before the
    // epoch.
    return DateTime{floor_div(int64_t(ns), int64_t(1000000000)), uint32_t(floor_mod(int64_t(ns), int64_t(1000000000)))};
}

std::string opt_time_text(const OptDateTime& t) { return t ? "Some(" + t->to_text() + ")" : "None"; }

std::optional<Duration> duration_from_units(uint64_t count, int64_t unit_secs) {
    auto product = checked_mul_u64(count, uint64_t(unit_secs));
    // The product must fit in uint64 and stay within max_duration_secs, or the result is empty.
    if (!product || *product > uint64_t(max_duration_secs)) return std::nullopt;
    return Duration{int64_t(*product), 0};
}

// The upper bound is exclusive, so the first second of year 10000 lies outside.
bool in_python_years(const DateTime& t) { return t.secs >= python_min_secs && t.secs < python_end_secs; }

}  // namespace zelto
