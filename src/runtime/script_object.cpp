#include "runtime/script_object.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/error.h"
#include "core/memory.h"
#include "core/numeric.h"
#include "runtime/collect_run.h"

namespace zelto {

namespace {

// Bars ahead of the current one to fetch into the cache: about the memory latency over
// the time of one step.
constexpr std::size_t bar_prefetch_distance = 32;

bool has_flag_series(std::span<const ParamDef> params) {
    for (const ParamDef& p : params)
        if (p.series && p.kind == ParamKind::Bool) return true;
    return false;
}

// The built-in series a script reads: those of its step and of its series sources.
BuiltinSet builtins_read(const ScriptDef& def, std::span<const InputValue> inputs) {
    BuiltinSet set = def.builtins_with ? def.builtins_with(inputs) : def.builtins;
    for (std::size_t k = 0; k < def.inputs.size() && k < inputs.size(); ++k)
        if (def.inputs[k].kind == ValueKind::Source) set |= inputs[k].source.builtins_read();
    return set;
}

}  // namespace

void Column::reserve(std::size_t n) {
    switch (kind) {
        case ValueKind::Float:
            if (!target) reserve_large(reals, n);
            return;
        case ValueKind::Int: reserve_large(ints, n); return;
        case ValueKind::Bool: reserve_large(flags, n); return;
        case ValueKind::Color:
        case ValueKind::Str: reserve_large(runs, n); return;
        case ValueKind::Source: return;
    }
}

bool Column::holds_last(const void* field) const {
    switch (kind) {
        case ValueKind::Float:
            return std::bit_cast<uint64_t>(*static_cast<const double*>(field)) == std::bit_cast<uint64_t>(reals.back());
        case ValueKind::Int: return *static_cast<const OptInt*>(field) == ints.back();
        case ValueKind::Bool: return *static_cast<const VeskBool*>(field) == flags.back();
        case ValueKind::Color: return *static_cast<const OptColor*>(field) == colors[runs.back()];
        case ValueKind::Str: return *static_cast<const std::optional<std::string>*>(field) == texts[runs.back()];
        case ValueKind::Source: break;
    }
    return false;
}

std::size_t Column::size() const {
    return reals.size() + ints.size() + flags.size() + runs.size();
}

InputValue default_input(const InputDef& def) {
    InputValue v;
    switch (def.kind) {
        case ValueKind::Int: v.integer = def.integer; break;
        case ValueKind::Float: v.real = def.real; break;
        case ValueKind::Bool: v.flag = def.integer != 0; break;
        case ValueKind::Str: v.text = def.text; break;
        case ValueKind::Color: v.color = def.color; break;
        case ValueKind::Source: v.source = parse_series_selector(def.text); break;
    }
    return v;
}

ScriptObject::ScriptObject(const ScriptDef& def, const CtxHandle& cursor, std::span<const InputValue> inputs)
    : def_(&def), frame_(cursor), state_(nullptr) {
    frame_.ctx.kept = builtins_read(def, inputs);
    frame_.inputs.resize(def.params.size());
    if (has_flag_series(def.params)) frame_.flag_inputs.resize(def.params.size());
    void* p = ::operator new(def.ops.size, std::align_val_t(def.ops.align));
    try {
        def.ops.construct(p, inputs);
    } catch (...) {
        ::operator delete(p, std::align_val_t(def.ops.align));
        throw;
    }
    state_ = p;
}

ScriptObject::ScriptObject(ScriptObject&& o) noexcept
    : def_(o.def_), frame_(std::move(o.frame_)), state_(std::exchange(o.state_, nullptr)) {}

ScriptObject::~ScriptObject() {
    if (!state_) return;
    def_->ops.destroy(state_);
    ::operator delete(state_, std::align_val_t(def_->ops.align));
}

void ScriptObject::push_series_params(const Arg* args) {
    if (!def_->param_histories) return;
    const auto params = def_->params;
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!params[p].series) continue;
        if (params[p].kind == ParamKind::Bool)
            frame_.flag_inputs[p].push(args[p].flag);
        else
            frame_.inputs[p].push(args[p].real);
    }
}

void ScriptObject::step(const Arg* args) {
    push_series_params(args);
    frame_.ctx.update_builtins();
    def_->ops.step(state_, frame_, args);
}

namespace {

// The exported fields of one kind and the column vectors each is appended to.
template <class T>
struct ExportFeeds {
    std::vector<std::pair<const T*, std::vector<T>*>> feeds;

    void append() {
        for (auto& [field, column] : feeds) {
            if constexpr (std::is_same_v<T, OptInt>)
                // By its parts: a step that has just written them apart would stall a read
                // of the whole until they are stored.
                column->push_back(field->has_value() ? OptInt(**field) : std::nullopt);
            else
                column->push_back(*field);
        }
    }
};

// Exported numbers written into buffers sized for the run: each field and the next free
// element of its buffer.
struct TargetFeeds {
    std::vector<std::pair<const double*, double*>> feeds;

    void append() {
        for (auto& [field, next] : feeds) *next++ = *field;
    }
};

// A series parameter as a collect run feeds it: each bar sets its argument from the
// converted list (when one was given) and appends the argument to its history.
template <class T>
struct SeriesFeed {
    T* arg;
    const std::vector<T>* values;  ///< null: not given, the argument stays as it is
    Series<T>* history;            ///< null: not kept

    void feed(std::size_t bar) {
        if (values) *arg = bar < values->size() ? (*values)[bar] : na_of<T>();
        if (history) history->push(*arg);
    }
};

}  // namespace

std::size_t ScriptObject::steps_within(std::size_t len) const {
    auto c = frame_.cursor.borrow();
    const uint64_t next = c->is_initialized ? saturating_add_u64(c->bar_index, 1) : 0;
    return next < len ? std::size_t(len - next) : 0;
}

std::size_t ScriptObject::collect_steps() const {
    const OhlcvSource* source = frame_.cursor.borrow()->ohlcv.get();
    std::size_t steps = 0;
    source->visit([&](std::span<const OhlcvBar> bars) { steps = steps_within(bars.size()); });
    return steps;
}

void ScriptObject::collect(std::vector<Arg>& args, const std::vector<SeriesArg>& series, std::vector<Column>& columns,
                           RecordRuns* records) {
    const auto params = def_->params;
    const auto exports = def_->exports;
    // The series parameters, in order; list parameters are read by the bar's absolute
    // index, not by the steps run.
    std::vector<SeriesFeed<double>> real_feeds;
    std::vector<SeriesFeed<VeskBool>> flag_feeds;
    const bool kept = def_->param_histories;
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!params[p].series) continue;
        const bool given = series[p].given;
        if (params[p].kind == ParamKind::Bool)
            flag_feeds.push_back({&args[p].flag, given ? &series[p].flags : nullptr,
                                  kept ? &frame_.flag_inputs[p] : nullptr});
        else
            real_feeds.push_back({&args[p].real, given ? &series[p].reals : nullptr,
                                  kept ? &frame_.inputs[p] : nullptr});
    }
    const char* const out = static_cast<const char*>(this->out());  // the state does not move
    // Numbers and flags go straight into their vectors, a kind at a time; colours and
    // texts keep their runs.
    ExportFeeds<double> real_exports;
    TargetFeeds target_exports;
    ExportFeeds<OptInt> int_exports;
    ExportFeeds<VeskBool> flag_exports;
    std::vector<std::pair<const void*, Column*>> run_exports;
    for (std::size_t e = 0; e < exports.size(); ++e) {
        const void* field = out + exports[e].offset;
        Column& c = columns[e];
        switch (exports[e].kind) {
            case ValueKind::Float:
                if (c.target)
                    target_exports.feeds.push_back({static_cast<const double*>(field), c.target});
                else
                    real_exports.feeds.push_back({static_cast<const double*>(field), &c.reals});
                break;
            case ValueKind::Int: int_exports.feeds.push_back({static_cast<const OptInt*>(field), &c.ints}); break;
            case ValueKind::Bool: flag_exports.feeds.push_back({static_cast<const VeskBool*>(field), &c.flags}); break;
            case ValueKind::Color:
            case ValueKind::Str:
            case ValueKind::Source: run_exports.push_back({field, &c}); break;
        }
    }
    // The common shapes take no per-bar test of the others: no series parameter, numbers only.
    const bool fed = !real_feeds.empty() || !flag_feeds.empty();
    const bool only_reals =
        !records && int_exports.feeds.empty() && flag_exports.feeds.empty() && run_exports.empty();
    // No Python code runs inside the loop, so nothing can change the store meanwhile: the
    // bars are read in place under one read lock for the whole run. Backtest hooks read
    // the store through their cursor, which only takes the read lock again.
    const OhlcvSource* source = frame_.cursor.borrow()->ohlcv.get();  // never replaced
    source->visit([&](std::span<const OhlcvBar> bars) {
        const std::size_t len = bars.size();
        const std::size_t steps = steps_within(len);
        for (const Column& c : columns)
            if (c.target && (records || c.target_steps != steps)) fail_internal("a collect buffer does not fit the run");
        // Records take an element per run only: their columns grow as they go.
        if (!records)
            for (Column& c : columns) c.reserve(steps);
        // Every series of the state, the context's and the parameters' included, takes
        // room for the whole run when it first grows in it.
        CollectRun run(steps);
        std::size_t left = steps;
        while (std::optional<uint64_t> bar = ctx_next_within(frame_.cursor, len)) {
            run.set_steps_left(left);
            if (left > 1) --left;
            const std::size_t i = std::size_t(*bar);
            // The bars are read once each, in order: ask for the later ones early.
            __builtin_prefetch(bars.data() + std::min(i + bar_prefetch_distance, len - 1));
            if (frame_.backtest) backtest_on_bar_open(*frame_.backtest);
            if (fed) {
                for (SeriesFeed<double>& f : real_feeds) f.feed(i);
                for (SeriesFeed<VeskBool>& f : flag_feeds) f.feed(i);
            }
            frame_.ctx.update_builtins(bars[i], *bar, len);
            def_->ops.step(state_, frame_, args.data());
            if (only_reals) {
                real_exports.append();
                target_exports.append();
            } else {
                // A record equal to the last one is kept by its run.
                const bool repeated = records && records->steps > 0 && [&] {
                    for (std::size_t e = 0; e < exports.size(); ++e)
                        if (!columns[e].holds_last(out + exports[e].offset)) return false;
                    return true;
                }();
                if (!repeated) {
                    if (records) records->starts.push_back(records->steps);
                    real_exports.append();
                    target_exports.append();
                    int_exports.append();
                    flag_exports.append();
                    for (auto& [field, column] : run_exports) column->append(field);
                }
                if (records) ++records->steps;
            }
            if (frame_.backtest) backtest_on_bar_close(*frame_.backtest);
        }
    });
}

}  // namespace zelto
