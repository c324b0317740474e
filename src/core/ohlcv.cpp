/*
 * Implements the two forms of a bar series and the building of bars from columns. The plain Ohlcv
 * reads its own vector directly. ArcOhlcv shares one OhlcvStore among all its copies and reaches
 * it only through read or write; their guards take the store's reader-writer lock and refuse it
 * once a write has ended in an exception. The column lists and searches of OhlcvSource take one
 * bars() copy and scan it, so they work on either form. zip_ohlcv_bars turns parallel price and
 * time columns into bars, block by block; the time columns hold either DateTimes or integer ticks.
 */
#include "core/ohlcv.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/error.h"
#include "core/memory.h"
#include "core/numeric.h"
#include "core/rw_lock.h"
#include "core/sanity_check.h"

namespace zelto {

// The state that every ArcOhlcv copy points at. The lock guards value. Nothing in this file clears
// poisoned once it is set, so a poisoned store stays refused for every handle.
struct OhlcvStore {
    RwLock lock;
    std::atomic<bool> poisoned{false};
    Ohlcv value;
};

namespace {

// Both guards use this, so a refused read and a refused write give the same internal error.
[[noreturn]] void fail_poisoned() { fail_internal("the bar series store's lock is poisoned by an earlier failure"); }

// Returns a copy of the bar, or nothing; an index equal to the size is already past the end.
std::optional<OhlcvBar> bar_at(const std::vector<OhlcvBar>& bars, std::size_t i) {
    if (i >= bars.size()) return std::nullopt;
    return bars[i];
}

// Signed index resolved against a length, in 64-bit arithmetic so that no sum wraps.
std::optional<std::size_t> resolve_index(int32_t index, std::size_t len) {
    // Example: index -1 with len 5 gives 4, while -6 gives -1 and 5 gives 5, both absent.
    int64_t i = index;
    if (i < 0) i += int64_t(len);
    if (i < 0 || uint64_t(i) >= len) return std::nullopt;
    return std::size_t(i);
}

std::vector<OhlcvBar> copy_range(const std::vector<OhlcvBar>& bars, std::size_t start, std::size_t end) {
    // Both bounds are checked before anything is copied. start == end within the size gives an
    // empty vector.
    if (end < start) fail_slice_order(start, end);
    if (end > bars.size()) fail_slice_bound(end, bars.size());
    std::vector<OhlcvBar> out;
    reserve_large(out, end - start);
    out.assign(bars.begin() + std::ptrdiff_t(start), bars.begin() + std::ptrdiff_t(end));
    return out;
}

template <class T, class F>
std::vector<T> column(const OhlcvSource& src, F field) {
    std::vector<OhlcvBar> bars = src.bars();
    std::vector<T> out;
    reserve_large(out, bars.size());
    for (const OhlcvBar& b : bars) out.push_back(field(b));
    return out;
}

// Produces "Ohlcv { bars: [a, b], timeframe: ... }" with ", " only between entries. Both forms'
// fmt_debug use it, and the shared form wraps it in its own text.
std::string bars_debug(const Ohlcv& o) {
    std::string s = "Ohlcv { bars: [";
    for (std::size_t i = 0; i < o.bars_.size(); ++i) {
        if (i) s += ", ";
        s += o.bars_[i].to_text();
    }
    s += "], timeframe: " + o.timeframe.to_debug_text() + " }";
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::vector<OptDateTime> OhlcvSource::open_time_list() const {
    return column<OptDateTime>(*this, [](const OhlcvBar& b) { return b.open_time; });
}
std::vector<OptDateTime> OhlcvSource::close_time_list() const {
    return column<OptDateTime>(*this, [](const OhlcvBar& b) { return b.close_time; });
}
std::vector<double> OhlcvSource::open_list() const {
    return column<double>(*this, [](const OhlcvBar& b) { return b.open; });
}
std::vector<double> OhlcvSource::high_list() const {
    return column<double>(*this, [](const OhlcvBar& b) { return b.high; });
}
std::vector<double> OhlcvSource::low_list() const {
    return column<double>(*this, [](const OhlcvBar& b) { return b.low; });
}
std::vector<double> OhlcvSource::close_list() const {
    return column<double>(*this, [](const OhlcvBar& b) { return b.close; });
}
std::vector<double> OhlcvSource::volume_list() const {
    return column<double>(*this, [](const OhlcvBar& b) { return b.volume; });
}

// Checks the copy that bars() returns, so for the shared form the check itself runs without the
// lock held.
std::optional<Texts> OhlcvSource::sanity_check() const { return zelto::sanity_check(bars()); }

std::optional<std::size_t> OhlcvSource::find_open_time_eq(const DateTime& t) const {
    return zelto::find_open_time_eq(bars(), t);
}
std::optional<std::size_t> OhlcvSource::find_open_time_geq(const DateTime& t) const {
    return zelto::find_open_time_geq(bars(), t);
}

// Linear scan that skips bars without an open time, so a series with no open times gives absent.
std::optional<std::size_t> find_open_time_eq(std::span<const OhlcvBar> bars, const DateTime& t) {
    for (std::size_t i = 0; i < bars.size(); ++i)
        if (bars[i].open_time && *bars[i].open_time == t) return i;
    return std::nullopt;
}

// Returns the first match in storage order, which is the earliest qualifying time only when the
// bars are sorted by open time.
std::optional<std::size_t> find_open_time_geq(std::span<const OhlcvBar> bars, const DateTime& t) {
    for (std::size_t i = 0; i < bars.size(); ++i)
        if (bars[i].open_time && *bars[i].open_time >= t) return i;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------

std::string Ohlcv::fmt_debug() const { return bars_debug(*this); }

std::optional<OhlcvBar> Ohlcv::get(std::size_t index) const { return bar_at(bars_, index); }

// Default pairing of two separate calls; ArcOhlcv overrides it to read both under one lock.
std::pair<std::optional<OhlcvBar>, std::size_t> OhlcvSource::get_with_len(std::size_t index) const {
    return {get(index), len()};
}

// Example: with 3 bars, at(-1) is bars_[2] and at(-4) is absent.
std::optional<OhlcvBar> Ohlcv::at(int32_t index) const {
    auto i = resolve_index(index, bars_.size());
    return i ? std::optional<OhlcvBar>(bars_[*i]) : std::nullopt;
}

std::vector<OhlcvBar> Ohlcv::slice(std::size_t start, std::size_t end) const { return copy_range(bars_, start, end); }

// Copies the bars and the timeframe into a new plain value, so the clone does not change with this
// one.
std::unique_ptr<OhlcvSource> Ohlcv::clone_box() const { return std::make_unique<Ohlcv>(bars_, timeframe); }

// ---------------------------------------------------------------------------------------

ArcOhlcv::ReadGuard::ReadGuard(const ArcOhlcv& a) : arc(a) {
    // The flag is checked only after the shared lock is held, and writers poison only while
    // holding the exclusive lock. On a poisoned store the lock is released here, because a
    // destructor does not run when its constructor throws.
    arc.inner_->lock.lock_shared();
    if (arc.inner_->poisoned.load(std::memory_order_relaxed)) {
        arc.inner_->lock.unlock_shared();
        fail_poisoned();
    }
}

ArcOhlcv::ReadGuard::~ReadGuard() { arc.inner_->lock.unlock_shared(); }

// Records the number of exceptions already in flight. The destructor can then tell an exception
// thrown inside the write apart from a guard that was merely built during some other unwinding.
ArcOhlcv::WriteGuard::WriteGuard(const ArcOhlcv& a) : arc(a), exceptions(std::uncaught_exceptions()) {
    arc.inner_->lock.lock();
    if (arc.inner_->poisoned.load(std::memory_order_relaxed)) {
        arc.inner_->lock.unlock();
        fail_poisoned();
    }
}

ArcOhlcv::WriteGuard::~WriteGuard() {
    // Poisons only when a new exception is leaving the write. Relaxed order is enough because the
    // store comes before the unlock and every check comes after a lock is acquired.
    if (std::uncaught_exceptions() > exceptions) arc.inner_->poisoned.store(true, std::memory_order_relaxed);
    arc.inner_->lock.unlock();
}

Ohlcv& ArcOhlcv::value() const { return inner_->value; }

// Each handle made here owns a fresh empty store; copying the handle afterwards shares that store.
ArcOhlcv::ArcOhlcv() : inner_(std::make_shared<OhlcvStore>()) {}

ArcOhlcv ArcOhlcv::from_bars(std::vector<OhlcvBar> bars) {
    ArcOhlcv a;
    // No lock is taken because the store is new and no other handle can reach it yet.
    a.inner_->value.bars_ = std::move(bars);
    return a;
}

ArcOhlcv ArcOhlcv::from_ohlcv(Ohlcv value) {
    ArcOhlcv a;
    // Moves the bars and copies the timeframe into the new store.
    a.inner_->value.bars_ = std::move(value.bars_);
    a.inner_->value.timeframe = value.timeframe;
    return a;
}

std::string ArcOhlcv::fmt_debug() const {
    return read([](const Ohlcv& o) { return "ArcOhlcv { lock: RwLock { data: " + bars_debug(o) + " } }"; });
}

std::size_t ArcOhlcv::len() const {
    return read([](const Ohlcv& o) { return o.bars_.size(); });
}

std::optional<OhlcvBar> ArcOhlcv::get(std::size_t index) const {
    return read([&](const Ohlcv& o) { return bar_at(o.bars_, index); });
}

std::pair<std::optional<OhlcvBar>, std::size_t> ArcOhlcv::get_with_len(std::size_t index) const {
    // Reads the lookup and the size under one read guard, so the pair describes the same state of
    // the store.
    return read([&](const Ohlcv& o) { return std::pair(bar_at(o.bars_, index), o.bars_.size()); });
}

std::optional<OhlcvBar> ArcOhlcv::at(int32_t index) const {
    // A nonnegative index needs no length and goes straight to get. A negative one is first
    // resolved against len() and then read with get.
    if (index >= 0) return get(std::size_t(index));
    auto i = resolve_index(index, len());
    if (!i) return std::nullopt;
    return get(*i);
}

std::vector<OhlcvBar> ArcOhlcv::slice(std::size_t start, std::size_t end) const {
    return read([&](const Ohlcv& o) { return copy_range(o.bars_, start, end); });
}

std::vector<OhlcvBar> ArcOhlcv::bars() const {
    // Takes the length, then copies rows [0, len) through slice.
    return slice(0, len());
}

// Copies the handle, so the clone shares this store and its lock instead of copying the bars.
std::unique_ptr<OhlcvSource> ArcOhlcv::clone_box() const { return std::make_unique<ArcOhlcv>(*this); }

void ArcOhlcv::visit(FunctionRef<void(std::span<const OhlcvBar>)> f) const {
    // f runs while the read lock is held, and the span points into the store itself.
    read([&](const Ohlcv& o) { f(o.bars_); });
}

Timeframe ArcOhlcv::timeframe() const {
    return read([](const Ohlcv& o) { return o.timeframe; });
}

void ArcOhlcv::set_timeframe(Timeframe tf) {
    write([&](Ohlcv& o) { o.timeframe = tf; });
}

// ---------------------------------------------------------------------------------------

namespace {

template <int64_t per_second>
OptDateTime time_of_tick(int64_t tick) {
    if (tick == TimeTicks::missing) return std::nullopt;
    // floor_mod and floor_div keep the nanoseconds in [0, 1e9) for ticks before the epoch. For
    // example, tick -1 at 1000 per second gives second -1 and 999000000 nanoseconds.
    uint32_t nanos = uint32_t(floor_mod(tick, per_second) * (1000000000 / per_second));
    // Only nanosecond ticks are cut: 1234567891 gives second 1 and 234567891 nanoseconds, cut to
    // 234567000.
    if constexpr (per_second > 1000000) nanos -= nanos % 1000;
    return DateTime{floor_div(tick, per_second), nanos};
}

// Elements ahead of the current one that a streaming loop asks for: enough cache lines
// on their way to cover the memory latency.
constexpr std::size_t stream_ahead = 256;

template <int64_t per_second>
void set_times_from_ticks(std::span<OhlcvBar> bars, const int64_t* ticks, std::size_t left,
                          OptDateTime OhlcvBar::*field) {
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // left counts the ticks from this row onward and is passed to the prefetch as its bound.
        prefetch_ahead(ticks, i, left, stream_ahead);
        bars[i].*field = time_of_tick<per_second>(ticks[i]);
    }
}

// The times of `bars`, which are rows [first, first + bars.size()) of `column`. A constant
// unit lets the divisions compile to multiplications.
void set_times(std::span<OhlcvBar> bars, std::size_t first, const TimeColumn& column, OptDateTime OhlcvBar::*field) {
    // DateTime columns are copied through as they are; only tick columns need conversion.
    if (const auto* times = std::get_if<std::span<const OptDateTime>>(&column)) {
        for (std::size_t i = 0; i < bars.size(); ++i) bars[i].*field = (*times)[first + i];
        return;
    }
    const TimeTicks& t = std::get<TimeTicks>(column);
    const int64_t* ticks = t.ticks.data() + first;
    const std::size_t left = t.ticks.size() - first;
    // Each supported unit selects its own instantiation with a compile-time divisor. Any other
    // per_second reaches the internal error below.
    switch (t.per_second) {
        case 1: return set_times_from_ticks<1>(bars, ticks, left, field);
        case 1000: return set_times_from_ticks<1000>(bars, ticks, left, field);
        case 1000000: return set_times_from_ticks<1000000>(bars, ticks, left, field);
        case 1000000000: return set_times_from_ticks<1000000000>(bars, ticks, left, field);
    }
    fail_internal("ticks of 1/" + std::to_string(t.per_second) + " s are not a time unit");
}

std::size_t time_column_size(const TimeColumn& c) {
    if (const auto* times = std::get_if<std::span<const OptDateTime>>(&c)) return times->size();
    return std::get<TimeTicks>(c).ticks.size();
}

}  // namespace

bool TimeTicks::in_python_years() const {
    const int64_t lo = python_min_secs, hi = python_end_secs;
    // The bounds in ticks; a bound beyond the int64 range holds for every tick.
    const std::optional<int64_t> lo_tick = checked_mul(lo, per_second), hi_tick = checked_mul(hi, per_second);
    // When both bounds overflow int64, no tick can lie outside them.
    if (!lo_tick && !hi_tick) return true;
    // hi is exclusive, hence the -1. A bound that overflowed becomes the int64 extreme, so on that
    // side every tick passes.
    const int64_t lo_t = lo_tick.value_or(INT64_MIN), last_t = hi_tick ? *hi_tick - 1 : INT64_MAX;
    // Without a branch per tick, a block at a time.
    constexpr std::size_t block = 1024;
    for (std::size_t first = 0; first < ticks.size(); first += block) {
        const std::size_t end = std::min(ticks.size(), first + block);
        bool ok = true;
        for (std::size_t i = first; i < end; ++i) {
            prefetch_ahead(ticks.data(), i, ticks.size(), stream_ahead);
            const int64_t t = ticks[i];
            // A missing tick passes whatever the bounds. The bitwise operators keep the inner loop
            // free of branches, and the result is tested once per block of 1024 ticks.
            ok &= (t == missing) | ((t >= lo_t) & (t <= last_t));
        }
        if (!ok) return false;
    }
    return true;
}

std::vector<OhlcvBar> zip_ohlcv_bars(const OhlcvColumns& c) {
    const char* names[] = {"open_time", "close_time", "open", "high", "low", "close", "volume"};
    std::optional<std::size_t> sizes[] = {
        c.open_time ? std::optional(time_column_size(*c.open_time)) : std::nullopt,
        c.close_time ? std::optional(time_column_size(*c.close_time)) : std::nullopt,
        c.open ? std::optional(c.open->size()) : std::nullopt,
        c.high ? std::optional(c.high->size()) : std::nullopt,
        c.low ? std::optional(c.low->size()) : std::nullopt,
        c.close ? std::optional(c.close->size()) : std::nullopt,
        c.volume ? std::optional(c.volume->size()) : std::nullopt,
    };
    // When no column is present, the length stays 0 and the result is empty.
    std::size_t len = 0;
    for (auto& s : sizes)
        if (s) {
            len = *s;
            break;
        }
    // Every present column is compared with len, including the one len came from; absent columns
    // are not checked.
    for (int i = 0; i < 7; ++i)
        if (sizes[i] && *sizes[i] != len)
            fail_internal(std::string("assertion failed: column `") + names[i] + "` is absent or has the length len = " +
                          std::to_string(len) + " (it has " + std::to_string(*sizes[i]) + ")");
    // An absent price column is null here, so that field keeps the default of a new OhlcvBar.
    const double* cols[5] = {c.open ? c.open->data() : nullptr, c.high ? c.high->data() : nullptr,
                             c.low ? c.low->data() : nullptr, c.close ? c.close->data() : nullptr,
                             c.volume ? c.volume->data() : nullptr};
    std::vector<OhlcvBar> bars;
    reserve_large(bars, len);
    // Block by block, every bar written while it is in the cache: the prices first, then
    // the times.
    constexpr std::size_t block = 512;
    for (std::size_t first = 0; first < len; first += block) {
        const std::size_t end = std::min(len, first + block);
        for (std::size_t i = first; i < end; ++i) {
            prefetch_ahead_for_write(bars.data(), i, len, stream_ahead);
            for (int k = 0; k < 5; ++k)
                if (cols[k]) prefetch_ahead(cols[k], i, len, stream_ahead);
            OhlcvBar b;
            double* fields[5] = {&b.open, &b.high, &b.low, &b.close, &b.volume};
            for (int k = 0; k < 5; ++k)
                if (cols[k]) *fields[k] = cols[k][i];
            bars.push_back(b);
        }
        // The span is built after the block's push_backs, so it points into the vector's current
        // storage. Its rows [first, end) take their times from the same rows of the time columns.
        const std::span<OhlcvBar> written(bars.data() + first, end - first);
        if (c.open_time) set_times(written, first, *c.open_time, &OhlcvBar::open_time);
        if (c.close_time) set_times(written, first, *c.close_time, &OhlcvBar::close_time);
    }
    return bars;
}

}  // namespace zelto
