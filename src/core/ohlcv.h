// Bar series: the plain value `Ohlcv`, the shared store `ArcOhlcv` behind a reader-writer
// lock, and `OhlcvSource`, the one read interface every consumer (cursor, backtester,
// export, script context) goes through without knowing which form it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/bar.h"
#include "core/function_ref.h"
#include "core/timeframe.h"

namespace zelto {

using Texts = std::vector<std::string>;

class OhlcvSource {
public:
    virtual ~OhlcvSource() = default;

    virtual std::string fmt_debug() const = 0;
    virtual std::size_t len() const = 0;
    // A copy of the bar at `index`; absent past the end.
    virtual std::optional<OhlcvBar> get(std::size_t index) const = 0;
    // The bar at `index` and the length, read together (one lock for a shared store).
    virtual std::pair<std::optional<OhlcvBar>, std::size_t> get_with_len(std::size_t index) const;
    // A negative index counts from the end.
    virtual std::optional<OhlcvBar> at(int32_t index) const = 0;
    // Copies of bars [start, end); internal error when end < start or end > len.
    virtual std::vector<OhlcvBar> slice(std::size_t start, std::size_t end) const = 0;
    virtual std::vector<OhlcvBar> bars() const = 0;
    // Plain form: a copy of the bars; shared form: a new handle on the same store.
    virtual std::unique_ptr<OhlcvSource> clone_box() const = 0;
    // Runs `f` on the bars in place (shared form: under one read lock). `f` must not
    // reach this source again, nor run Python code.
    virtual void visit(FunctionRef<void(std::span<const OhlcvBar>)> f) const = 0;

    // Column lists and searches work on one copy of all bars.
    std::vector<OptDateTime> open_time_list() const;
    std::vector<OptDateTime> close_time_list() const;
    std::vector<double> open_list() const;
    std::vector<double> high_list() const;
    std::vector<double> low_list() const;
    std::vector<double> close_list() const;
    std::vector<double> volume_list() const;
    std::optional<Texts> sanity_check() const;
    std::optional<std::size_t> find_open_time_eq(const DateTime& t) const;
    std::optional<std::size_t> find_open_time_geq(const DateTime& t) const;
};

struct Ohlcv : OhlcvSource {
    std::vector<OhlcvBar> bars_;
    Timeframe timeframe;

    Ohlcv() = default;
    Ohlcv(std::vector<OhlcvBar> bars, Timeframe tf) : bars_(std::move(bars)), timeframe(tf) {}

    std::string fmt_debug() const override;
    std::size_t len() const override { return bars_.size(); }
    std::optional<OhlcvBar> get(std::size_t index) const override;
    std::optional<OhlcvBar> at(int32_t index) const override;
    std::vector<OhlcvBar> slice(std::size_t start, std::size_t end) const override;
    std::vector<OhlcvBar> bars() const override { return bars_; }
    std::unique_ptr<OhlcvSource> clone_box() const override;
    void visit(FunctionRef<void(std::span<const OhlcvBar>)> f) const override { f(bars_); }
};

struct OhlcvStore;

// A shared, atomically counted handle on one store. Copies share the bars. The lock is
// poisoning: a failure while it is held for writing makes every later acquisition fail.
class ArcOhlcv : public OhlcvSource {
public:
    ArcOhlcv();  // a new empty store, timeframe Unknown
    static ArcOhlcv from_bars(std::vector<OhlcvBar> bars);
    static ArcOhlcv from_ohlcv(Ohlcv value);

    std::string fmt_debug() const override;
    std::size_t len() const override;
    std::optional<OhlcvBar> get(std::size_t index) const override;
    std::pair<std::optional<OhlcvBar>, std::size_t> get_with_len(std::size_t index) const override;
    std::optional<OhlcvBar> at(int32_t index) const override;
    std::vector<OhlcvBar> slice(std::size_t start, std::size_t end) const override;
    std::vector<OhlcvBar> bars() const override;
    std::unique_ptr<OhlcvSource> clone_box() const override;
    void visit(FunctionRef<void(std::span<const OhlcvBar>)> f) const override;

    Timeframe timeframe() const;
    void set_timeframe(Timeframe tf);
    bool same_store(const ArcOhlcv& other) const { return inner_ == other.inner_; }

    // Runs `f` on the guarded value under the read or the write lock. The callbacks must
    // not call back into Python or into this store.
    template <class F>
    auto read(F&& f) const {
        ReadGuard g(*this);
        return f(static_cast<const Ohlcv&>(value()));
    }
    template <class F>
    auto write(F&& f) const {
        WriteGuard g(*this);
        return f(value());
    }

private:
    struct ReadGuard {
        explicit ReadGuard(const ArcOhlcv& a);
        ~ReadGuard();
        const ArcOhlcv& arc;
    };
    // Marks the store poisoned when it is released by an exception.
    struct WriteGuard {
        explicit WriteGuard(const ArcOhlcv& a);
        ~WriteGuard();
        const ArcOhlcv& arc;
        int exceptions;
    };
    Ohlcv& value() const;

    std::shared_ptr<OhlcvStore> inner_;
};

// A time column as integer ticks of 1 / per_second seconds since the epoch (per_second 1,
// 1000, 10^6 or 10^9), `missing` for an absent time. The times keep whole microseconds:
// finer ticks are cut toward the earlier instant.
struct TimeTicks {
    static constexpr int64_t missing = INT64_MIN;
    std::span<const int64_t> ticks;
    int64_t per_second = 1;

    // Whether every present tick lies in the years 1 to 9999; zipping needs that.
    bool in_python_years() const;
};
using TimeColumn = std::variant<std::span<const OptDateTime>, TimeTicks>;

// Zips optional columns into bars. The length is the first present column's, in the
// order open_time, close_time, open, high, low, close, volume; every other present column
// must match (internal error naming the column otherwise). The columns are views: the
// caller keeps their storage alive for the call.
struct OhlcvColumns {
    std::optional<TimeColumn> open_time, close_time;
    std::optional<std::span<const double>> open, high, low, close, volume;
};
std::vector<OhlcvBar> zip_ohlcv_bars(const OhlcvColumns& columns);

// First index whose bar's open time equals / is at or after `t`, in storage order.
std::optional<std::size_t> find_open_time_eq(std::span<const OhlcvBar> bars, const DateTime& t);
std::optional<std::size_t> find_open_time_geq(std::span<const OhlcvBar> bars, const DateTime& t);

}  // namespace zelto
