#include "core/resample.h"

#include <string>

#include "core/error.h"
#include "core/memory.h"
#include "core/numeric.h"

namespace zelto {

namespace {

constexpr int64_t secs_per_day = 86400;
constexpr int64_t epoch_year = 1970;
constexpr int64_t first_monday = 4;  // 1970-01-05, in days since the epoch

const int64_t min_day = days_from_civil(DateTime::min_year, 1, 1);
const int64_t max_day = days_from_civil(DateTime::max_year, 12, 31);

// x minus its floored remainder by n (n > 0): the largest multiple of n at or below x.
// The count stays 64-bit, so a huge n only pushes the result far below x; empty when it
// leaves int64.
std::optional<int64_t> floor_to_multiple(int64_t x, uint64_t n) {
    if (x >= 0) return x - int64_t(uint64_t(x) % n);
    const uint64_t magnitude = 0 - uint64_t(x);
    const uint64_t r = magnitude % n;
    if (r == 0) return x;
    auto down = checked_add_u64(magnitude, n - r);
    if (!down || *down > (uint64_t(1) << 63)) return std::nullopt;
    return int64_t(0 - *down);
}

// An out-of-range bucket start or close may have overflowed or lie where Python has no
// datetime, so the message names the time it comes from instead: the bar's open time for
// a start, the bucket's start for a close.
[[noreturn]] void fail_start_out_of_range(const DateTime& bar_open, TimeframeKind kind, uint64_t n) {
    fail_internal("start of the " + Timeframe{kind, n}.to_debug_text() + " bucket of the bar that opens at " +
                  bar_open.to_text() + " is outside the supported date-time range");
}

[[noreturn]] void fail_close_out_of_range(const DateTime& bucket_start, TimeframeKind kind, uint64_t n) {
    fail_internal("close time of the " + Timeframe{kind, n}.to_debug_text() + " bucket that starts at " +
                  bucket_start.to_text() + " is outside the supported date-time range");
}

DateTime year_start(std::optional<int64_t> offset_from_epoch, const DateTime& t, TimeframeKind kind, uint64_t n) {
    if (!offset_from_epoch || *offset_from_epoch < DateTime::min_year - epoch_year)
        fail_start_out_of_range(t, kind, n);
    return DateTime::from_civil({{epoch_year + *offset_from_epoch, 1, 1}, 0, 0, 0, 0});
}

DateTime day_start(std::optional<int64_t> day, const DateTime& t, TimeframeKind kind, uint64_t n) {
    if (!day || *day < min_day || *day > max_day) fail_start_out_of_range(t, kind, n);
    return DateTime{*day * secs_per_day, 0};
}

// Start of the UTC calendar bucket holding t; n > 0 except for Unknown.
DateTime bucket_start(const DateTime& t, TimeframeKind kind, uint64_t n) {
    const int64_t day = t.days_since_epoch();
    const int64_t day_secs = day * secs_per_day;
    const int64_t sod = t.second_of_day();
    switch (kind) {
        case TimeframeKind::Years:
            return year_start(floor_to_multiple(t.to_civil().date.year - epoch_year, n), t, kind, n);
        case TimeframeKind::Months: {
            const CivilDate d = t.to_civil().date;
            auto m = floor_to_multiple(12 * (d.year - epoch_year) + (d.month - 1), n);
            if (!m) fail_start_out_of_range(t, kind, n);
            const int64_t year = epoch_year + floor_div(*m, 12);
            if (year < DateTime::min_year) fail_start_out_of_range(t, kind, n);
            return DateTime::from_civil({{year, int(floor_mod(*m, 12)) + 1, 1}, 0, 0, 0, 0});
        }
        case TimeframeKind::Weeks: {
            auto w = floor_to_multiple(floor_div(day - first_monday, 7), n);
            std::optional<int64_t> start;
            if (w)
                if (auto days = checked_mul(*w, 7)) start = checked_add(*days, first_monday);
            return day_start(start, t, kind, n);
        }
        case TimeframeKind::Days:
            return day_start(floor_to_multiple(day, n), t, kind, n);
        // Within the enclosing day, hour or minute the unit is small and non-negative, so
        // the bucket never leaves it.
        case TimeframeKind::Hours: {
            const uint64_t h = uint64_t(sod / 3600);
            return DateTime{day_secs + int64_t(h - h % n) * 3600, 0};
        }
        case TimeframeKind::Minutes: {
            const uint64_t mi = uint64_t(sod / 60 % 60);
            return DateTime{day_secs + (sod - sod % 3600) + int64_t(mi - mi % n) * 60, 0};
        }
        case TimeframeKind::Seconds: {
            const uint64_t s = uint64_t(sod % 60);
            return DateTime{day_secs + (sod - sod % 60) + int64_t(s - s % n), 0};
        }
        case TimeframeKind::Unknown:
            return t;
        case TimeframeKind::Ticks:
        case TimeframeKind::Ranges:
            break;
    }
    fail_internal(std::string("no calendar bucket for ") + timeframe_kind_name(kind));
}

// The end of the bucket that starts at `key`: every time in [key, end) has that key.
// Empty where buckets are not cached (months, years, Unknown) or the end is out of range.
std::optional<DateTime> bucket_end(const DateTime& key, TimeframeKind kind, uint64_t n) {
    int64_t unit = 0, enclosing = 0;  // unit length and the enclosing period buckets restart at
    switch (kind) {
        case TimeframeKind::Days: unit = secs_per_day; break;
        case TimeframeKind::Weeks: unit = 7 * secs_per_day; break;
        case TimeframeKind::Hours: unit = 3600, enclosing = secs_per_day; break;
        case TimeframeKind::Minutes: unit = 60, enclosing = 3600; break;
        case TimeframeKind::Seconds: unit = 1, enclosing = 60; break;
        default: return std::nullopt;
    }
    auto span = duration_from_units(n, unit);
    if (!span) return std::nullopt;
    std::optional<DateTime> end = key.checked_add(*span);
    if (enclosing) {
        const DateTime boundary{key.secs - floor_mod(key.secs, enclosing) + enclosing, 0};
        if (!end || boundary < *end) end = boundary;
    }
    return end;
}

}  // namespace

std::vector<OhlcvBar> resample(std::span<const OhlcvBar> bars, Timeframe timeframe, bool align_utc) {
    if (timeframe.kind == TimeframeKind::Ticks || timeframe.kind == TimeframeKind::Ranges)
        return resample_by_count(bars, timeframe.count);
    if (align_utc) return resample_calendar_aligned(bars, timeframe.kind, timeframe.count);
    if (timeframe.kind == TimeframeKind::Unknown) fail_result("\"Unknown timeframe\"");
    return resample_by_duration(bars, timeframe.duration());
}

std::vector<OhlcvBar> resample_by_count(std::span<const OhlcvBar> bars, uint64_t n) {
    if (n == 0) {
        std::vector<OhlcvBar> copy;
        reserve_large(copy, bars.size());
        copy.assign(bars.begin(), bars.end());
        return copy;
    }
    std::vector<OhlcvBar> out;
    out.reserve(bars.size() / n + (bars.size() % n != 0));
    uint64_t members = 0;
    for (const OhlcvBar& b : bars) {
        if (members == 0)
            out.push_back(b);
        else
            merge_into(out.back(), b);
        if (++members == n) members = 0;
    }
    return out;
}

std::vector<OhlcvBar> resample_by_duration(std::span<const OhlcvBar> bars, Duration span) {
    std::vector<OhlcvBar> out;
    if (bars.empty()) return out;
    OhlcvBar group;
    DateTime start;
    for (size_t i = 0; i < bars.size(); ++i) {
        const OhlcvBar& b = bars[i];
        if (!b.open_time) fail_internal("Bar must have an open time");
        if (i > 0) {
            auto end = start.checked_add(span);
            if (!end)
                fail_internal("date-time addition overflowed: " + start.to_text() + " + " +
                              std::to_string(span.secs) + " s");
            if (*b.open_time < *end) {
                merge_into(group, b);
                continue;
            }
            out.push_back(group);
        }
        group = b;
        start = *b.open_time;
    }
    out.push_back(group);
    return out;
}

std::vector<OhlcvBar> resample_calendar_aligned(std::span<const OhlcvBar> bars, TimeframeKind kind, uint64_t n) {
    std::vector<OhlcvBar> out;
    if (bars.empty()) return out;
    OhlcvBar group;
    // The bucket of the previous bar, [cached_key, cached_end): in-order bars mostly fall
    // into it, which saves the calendar arithmetic.
    DateTime cached_key, cached_end;
    for (size_t i = 0; i < bars.size(); ++i) {
        const OhlcvBar& b = bars[i];
        if (!b.open_time) fail_missing("open time of the bar to resample");
        if (n == 0 && kind != TimeframeKind::Unknown) fail_division_by_zero("calendar bucket count is 0");
        const DateTime t = *b.open_time;
        DateTime key;
        if (cached_key <= t && t < cached_end) {
            key = cached_key;
        } else {
            key = bucket_start(t, kind, n);
            // A bar holds no time that Python could not give back.
            if (!in_python_years(key)) fail_start_out_of_range(t, kind, n);
            cached_key = key;
            cached_end = bucket_end(key, kind, n).value_or(key);
        }
        if (i > 0) {
            // No member opens before the key, so the group's open time stays the key.
            if (key == *group.open_time) {
                merge_into(group, b);
                continue;
            }
            set_aligned_close_time(group, kind, n);
            out.push_back(group);
        }
        group = b;
        group.open_time = key;
    }
    set_aligned_close_time(group, kind, n);
    out.push_back(group);
    return out;
}

void set_aligned_close_time(OhlcvBar& group, TimeframeKind kind, uint64_t n) {
    int64_t unit_secs;
    if (kind == TimeframeKind::Days)
        unit_secs = secs_per_day;
    else if (kind == TimeframeKind::Hours)
        unit_secs = 3600;
    else
        return;
    if (!group.open_time) fail_missing("open time of the resampled group");
    std::optional<DateTime> close;
    if (auto span = duration_from_units(n, unit_secs)) close = group.open_time->checked_add(*span);
    if (!close || !in_python_years(*close)) fail_close_out_of_range(*group.open_time, kind, n);
    group.close_time = close;
}

}  // namespace zelto
