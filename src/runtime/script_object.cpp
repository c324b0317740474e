#include "runtime/script_object.h"

#include <utility>

#include "core/error.h"
#include "core/memory.h"

namespace zelto {

namespace {

template <class T>
const T& field(const void* p) {
    return *static_cast<const T*>(p);
}

// Bars a collect starting now would run (the store may still grow while it runs).
std::size_t remaining_bars(const CtxHandle& cursor) {
    auto c = cursor.borrow();
    const uint64_t next = c->is_initialized ? saturating_add_u64(c->bar_index, 1) : 0;
    const std::size_t len = c->ohlcv->len();
    return next < len ? std::size_t(len - next) : 0;
}

bool has_flag_series(std::span<const ParamDef> params) {
    for (const ParamDef& p : params)
        if (p.series && p.kind == ParamKind::Bool) return true;
    return false;
}

}  // namespace

void Column::append(const void* f) {
    switch (kind) {
        case ValueKind::Float: reals.push_back(field<double>(f)); return;
        case ValueKind::Int: ints.push_back(field<OptInt>(f)); return;
        case ValueKind::Bool: flags.push_back(field<VeskBool>(f)); return;
        case ValueKind::Color: colors.push_back(field<OptColor>(f)); return;
        case ValueKind::Str: texts.push_back(field<std::optional<std::string>>(f)); return;
        case ValueKind::Source: break;
    }
    fail_internal("a series source cannot be exported");
}

void Column::reserve(std::size_t n) {
    switch (kind) {
        case ValueKind::Float: reserve_large(reals, n); return;
        case ValueKind::Int: ints.reserve(n); return;
        case ValueKind::Bool: flags.reserve(n); return;
        case ValueKind::Color: colors.reserve(n); return;
        case ValueKind::Str: texts.reserve(n); return;
        case ValueKind::Source: return;
    }
}

std::size_t Column::size() const {
    return reals.size() + ints.size() + flags.size() + colors.size() + texts.size();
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

void ScriptObject::step(const Arg* args) {
    const auto params = def_->params;
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!params[p].series) continue;
        if (params[p].kind == ParamKind::Bool)
            frame_.flag_inputs[p].push(args[p].flag);
        else
            frame_.inputs[p].push(args[p].real);
    }
    frame_.ctx.update_builtins();
    def_->ops.step(state_, frame_, args);
}

void ScriptObject::collect(std::vector<Arg>& args, const std::vector<SeriesArg>& series, std::vector<Column>& columns) {
    const auto params = def_->params;
    const auto exports = def_->exports;
    // Growing by doubling would copy every series and leave up to half of it unused.
    const std::size_t bars = remaining_bars(frame_.cursor);
    frame_.ctx.reserve(bars);
    for (std::size_t p = 0; p < params.size(); ++p) {
        if (!params[p].series) continue;
        if (params[p].kind == ParamKind::Bool)
            frame_.flag_inputs[p].reserve(bars);
        else
            frame_.inputs[p].reserve(bars);
    }
    for (Column& c : columns) c.reserve(bars);
    while (std::optional<uint64_t> bar = ctx_next(frame_.cursor)) {
        if (frame_.backtest) backtest_on_bar_open(*frame_.backtest);
        // List parameters are read by the bar's absolute index, not by the steps run.
        const uint64_t i = *bar;
        for (std::size_t p = 0; p < params.size(); ++p) {
            if (!params[p].series || !series[p].given) continue;
            const SeriesArg& s = series[p];
            if (params[p].kind == ParamKind::Bool)
                args[p].flag = i < s.flags.size() ? s.flags[i] : vesk_na;
            else
                args[p].real = i < s.reals.size() ? s.reals[i] : NaN;
        }
        step(args.data());
        const char* out = static_cast<const char*>(this->out());
        for (std::size_t e = 0; e < exports.size(); ++e) columns[e].append(out + exports[e].offset);
        if (frame_.backtest) backtest_on_bar_close(*frame_.backtest);
    }
}

}  // namespace zelto
