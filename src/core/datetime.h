// UTC date-times with nanosecond resolution over a wide range of years (far beyond what
// Python's datetime or a 64-bit nanosecond count can hold), durations, and the proleptic
// Gregorian calendar arithmetic that resampling needs. Additions are checked: leaving the
// range is an error, never a wrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelto {

// A span of time: whole seconds plus a nanosecond part in [0, 1e9) (floored form, so
// -0.5 s is {-1, 500000000}).
struct Duration {
    int64_t secs = 0;
    int32_t nanos = 0;

    static Duration seconds(int64_t s) { return {s, 0}; }
    bool operator==(const Duration&) const = default;
    auto operator<=>(const Duration&) const = default;
};

struct CivilDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

struct CivilTime {
    CivilDate date;
    int hour, minute, second;
    uint32_t nanos;
};

// An instant in UTC: seconds since 1970-01-01T00:00:00Z plus nanoseconds in [0, 1e9).
struct DateTime {
    int64_t secs = 0;
    uint32_t nanos = 0;

    // Years supported: [min_year, max_year]. Wide enough that bucket starts and span ends
    // computed from any time Python gives stay representable far outside its 1..9999 (a
    // resampled bar itself stays inside them), narrow enough that every calendar
    // computation fits in 64 bits.
    static constexpr int64_t min_year = -999999;
    static constexpr int64_t max_year = 999999;

    bool operator==(const DateTime&) const = default;
    auto operator<=>(const DateTime&) const = default;

    // Throws the internal error when the fields are invalid or out of range.
    static DateTime from_civil(const CivilTime& c);
    CivilTime to_civil() const;

    // Days since 1970-01-01 (floored) and the second of that day.
    int64_t days_since_epoch() const;
    int64_t second_of_day() const;

    // Checked: empty when the result leaves the supported range.
    std::optional<DateTime> checked_add(Duration d) const;
    std::optional<DateTime> checked_sub(Duration d) const;

    // "2024-01-02T03:04:05.500Z": signed years outside 0..9999, fraction of 3, 6 or 9
    // digits only when the nanoseconds are not zero.
    std::string to_text() const;
    // The same with "+00:00" in place of "Z" (RFC 3339).
    std::string to_rfc3339() const;

    // Milliseconds since the epoch, floored.
    int64_t unix_millis() const;

    // The system clock's current time.
    static DateTime now();
};

// An optional date-time in 12 bytes (absent: a sentinel in the nanosecond field), so
// that a bar is 64 bytes. Reads hand out DateTime values.
class OptDateTime {
public:
    OptDateTime() = default;
    OptDateTime(std::nullopt_t) {}
    OptDateTime(const DateTime& t)
        : lo_(uint32_t(uint64_t(t.secs))), hi_(uint32_t(uint64_t(t.secs) >> 32)), nanos_(t.nanos) {}
    OptDateTime(const std::optional<DateTime>& t) : OptDateTime(t ? OptDateTime(*t) : OptDateTime()) {}

    bool has_value() const { return nanos_ != absent; }
    explicit operator bool() const { return has_value(); }
    DateTime operator*() const { return DateTime{int64_t(uint64_t(hi_) << 32 | lo_), nanos_}; }

    struct Arrow {
        DateTime value;
        const DateTime* operator->() const { return &value; }
    };
    Arrow operator->() const { return {**this}; }

    // Absent times are all alike, so two absent values compare equal.
    bool operator==(const OptDateTime&) const = default;

private:
    static constexpr uint32_t absent = 0xFFFFFFFFu;
    uint32_t lo_ = 0, hi_ = 0, nanos_ = absent;
};

// Absent orders before every present time; two absent times are equal.
inline bool opt_time_less(const OptDateTime& a, const OptDateTime& b) {
    if (!b) return false;
    if (!a) return true;
    return *a < *b;
}

// The years a Python date-time holds, 1 to 9999, in seconds since the epoch: from the
// first second of year 1 up to, not including, the first of year 10000.
extern const int64_t python_min_secs, python_end_secs;
// Whether `t` lies in those years.
bool in_python_years(const DateTime& t);

// "None" or "Some(<text>)".
std::string opt_time_text(const OptDateTime& t);

// Calendar helpers (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d);
CivilDate civil_from_days(int64_t days);
bool is_leap_year(int64_t y);
int days_in_month(int64_t y, int m);

// Duration from a count of units; empty when the product leaves the duration range
// (|secs| up to 9,223,372,036,854,775, i.e. 2^63-1 milliseconds).
inline constexpr int64_t max_duration_secs = 9223372036854775LL;
std::optional<Duration> duration_from_units(uint64_t count, int64_t unit_secs);

}  // namespace zelto
