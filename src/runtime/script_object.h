// One instance of a compiled script: its frame and its own state, built whole from the
// descriptor, with the two protocol operations. Nothing here knows of Python: collect
// fills native columns, which the binding converts once after the last bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "runtime/script.h"

namespace zelto {

// The per-bar values of one exported variable (or of a function's result) gathered by
// one collect call; only the vector of its kind is used.
struct Column {
    ValueKind kind;
    // Float kind: a buffer of the caller's for exactly the steps of the run, written one
    // element per step instead of `reals` (which then stays empty). Not with records.
    double* target = nullptr;
    std::size_t target_steps = 0;
    std::vector<double> reals;
    std::vector<OptInt> ints;
    std::vector<VeskBool> flags;
    std::vector<OptColor> colors;                   ///< Color: each run of equal colours once
    std::vector<std::optional<std::string>> texts;  ///< Str: each run of equal texts once
    std::vector<std::size_t> runs;                  ///< Color, Str: per value, its run in `colors` or `texts`

    // Appends the exported field at `field`, of this column's kind.
    void append(const void* field) {
        switch (kind) {
            case ValueKind::Float: reals.push_back(*static_cast<const double*>(field)); return;
            case ValueKind::Int: ints.push_back(*static_cast<const OptInt*>(field)); return;
            case ValueKind::Bool: flags.push_back(*static_cast<const VeskBool*>(field)); return;
            // A colour or a text repeated bar after bar is kept once.
            case ValueKind::Color: return append_run(colors, *static_cast<const OptColor*>(field));
            case ValueKind::Str: return append_run(texts, *static_cast<const std::optional<std::string>*>(field));
            case ValueKind::Source: break;
        }
        fail_internal("a series source cannot be exported");
    }
    // Whether the exported field at `field` equals the last element.
    bool holds_last(const void* field) const;
    void reserve(std::size_t n);
    std::size_t size() const;

private:
    template <class T>
    void append_run(std::vector<T>& values, const T& v) {
        if (values.empty() || !(values.back() == v)) values.push_back(v);
        runs.push_back(values.size() - 1);
    }
};

// The bars of a collect run whose results are records (tuples): each run of bars with
// equal records is kept once, so the columns hold one element per run.
struct RecordRuns {
    std::vector<std::size_t> starts;  ///< per run, the offset of its first bar in the run
    std::size_t steps = 0;            ///< the bars run
};

// A series parameter of collect, converted whole before the first bar.
struct SeriesArg {
    bool given = true;            ///< false: an optional series given as None (not given on every bar)
    std::vector<double> reals;    ///< float kinds: element i for bar i, na past the end
    std::vector<VeskBool> flags;  ///< Bool: element i for bar i, na past the end
};

// The default of an input that was left out or given as None.
InputValue default_input(const InputDef& def);

class ScriptObject {
public:
    // `inputs` are the main script's converted inputs (defaults filled in); empty for a
    // library function.
    ScriptObject(const ScriptDef& def, const CtxHandle& cursor, std::span<const InputValue> inputs);
    ScriptObject(ScriptObject&& o) noexcept;
    ScriptObject& operator=(ScriptObject&&) = delete;
    ~ScriptObject();

    const ScriptDef& def() const { return *def_; }
    const ScriptFrame& frame() const { return frame_; }
    ScriptFrame& frame() { return frame_; }
    // The script's own fields, of the descriptor's state type.
    const void* state() const { return state_; }
    // The exported fields as the last step left them.
    const void* out() const { return def_->ops.out(state_); }

    // One step for the cursor's current bar: the series parameters take their values,
    // the built-in series the bar, then the body runs. The cursor is not moved.
    void step(const Arg* args);
    // Walks the shared cursor over every remaining bar, one step per bar, appending the
    // exports to `columns` (one per export), or with `records` only on the bars where one
    // of them changes. `args` holds the scalar parameters; the series parameters are read
    // from `series` at each bar's absolute index.
    void collect(std::vector<Arg>& args, const std::vector<SeriesArg>& series, std::vector<Column>& columns,
                 RecordRuns* records = nullptr);
    // The steps a collect call would run now: one per bar after the cursor's.
    std::size_t collect_steps() const;

private:
    std::size_t steps_within(std::size_t len) const;
    // Appends each series parameter's value to its history.
    void push_series_params(const Arg* args);

    const ScriptDef* def_;
    ScriptFrame frame_;
    void* state_;  ///< owned: the script's own fields, built by the descriptor
};

}  // namespace zelto
