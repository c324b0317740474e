/*
 * Converts timeframes between text, debug names and durations through one table of units indexed
 * by the TimeframeKind value, so the table's order must match the enum's. Ticks, Ranges and
 * Unknown have no length, which keeps them out of duration conversion and out of from_duration's
 * choice of unit.
 */
#include "core/timeframe.h"

#include "core/error.h"

namespace zelto {

namespace {

struct Unit {
    const char* name;
    char letter;
    int64_t secs;             // length of one unit, 0 for none
    const char* range_unit;   // unit named by the out-of-range failure
};

// Years are 365 days and Months 30 days; range_unit names the unit in the failure message, which
// is days for both of these.
const Unit units[] = {
    {"Years", 'Y', 365 * 86400, "days"},  {"Months", 'M', 30 * 86400, "days"}, {"Weeks", 'W', 7 * 86400, "weeks"},
    {"Days", 'D', 86400, "days"},         {"Hours", 'h', 3600, "hours"},       {"Minutes", 'm', 60, "minutes"},
    {"Seconds", 's', 1, "seconds"},       {"Ticks", 'T', 0, nullptr},          {"Ranges", 'R', 0, nullptr},
    {"Unknown", '?', 0, nullptr},
};

const Unit& unit_of(TimeframeKind k) { return units[static_cast<int>(k)]; }

}  // namespace

const char* timeframe_kind_name(TimeframeKind kind) { return unit_of(kind).name; }

std::string Timeframe::to_text() const {
    if (kind == TimeframeKind::Unknown) return "?";
    std::string s = std::to_string(count);
    s.push_back(unit_of(kind).letter);
    return s;
}

std::string Timeframe::to_debug_text() const {
    if (kind == TimeframeKind::Unknown) return "Unknown";
    return std::string(unit_of(kind).name) + "(" + std::to_string(count) + ")";
}

Timeframe Timeframe::parse(std::string_view text) {
    uint64_t value = 0;
    bool any_digit = false;
    char letter = 0;
    int letters = 0;
    for (unsigned char c : text) {
        // Non-ASCII text is either a numeric character outside ASCII or not a unit
        // letter; both read as Unknown.
        if (c >= 0x80) return unknown();
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (value > (UINT64_MAX - (c - '0')) / 10) return unknown();
            value = value * 10 + (c - '0');
        } else {
            // Any other ASCII character, a space included, counts as a letter, and digits may sit
            // on either side of it, so "m15" and "1m5" both read as Minutes(15).
            letter = char(c);
            ++letters;
        }
    }
    if (!any_digit || letters != 1) return unknown();
    // Searches only the nine real units, case-sensitively: "15M" is Months, and "?" alone has no
    // digit and falls to Unknown.
    for (int k = 0; k < 9; ++k)
        if (units[k].letter == letter) return {static_cast<TimeframeKind>(k), value};
    return unknown();
}

Timeframe Timeframe::from_duration(Duration d) {
    // Whole seconds truncated toward zero.
    int64_t s = d.secs;
    if (s < 0 && d.nanos > 0) s += 1;
    if (s <= 0) fail(ErrorKind::Value, "Invalid duration");
    // Picks the largest unit that fits at least once and drops the remainder: 100 days (8,640,000
    // s) is under a year but over 30 days, giving Months(3).
    for (int k = 0; k < 7; ++k)
        if (s >= units[k].secs) return {static_cast<TimeframeKind>(k), uint64_t(s / units[k].secs)};
    return {TimeframeKind::Seconds, uint64_t(s)};
}

Duration Timeframe::duration() const {
    const Unit& u = unit_of(kind);
    if (u.secs == 0) fail(ErrorKind::Value, "Invalid timeframe");
    auto d = duration_from_units(count, u.secs);
    if (!d) fail_internal(std::string(u.range_unit) + " count " + std::to_string(count) +
                          " is out of the duration range");
    return *d;
}

}  // namespace zelto
