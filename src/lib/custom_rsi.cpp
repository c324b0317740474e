// Custom RSI: the RSI of the awesome oscillator (5-bar minus 34-bar mean of hl2),
// centred on zero.
#include <cstddef>

#include "lib/scripts.h"
#include "runtime/ta.h"

namespace zelto::lib {

namespace {

struct State {
    OptInt length;  ///< the RSI length, always present
    double alpha;   ///< of the RSI's averages, from the length
    SmaState fast, slow;
    RmaState gains_rma, losses_rma;
    FloatSeries gains, losses;
    double previous_ao = NaN;  ///< the oscillator is read one bar back only (na at first)
    struct Out {
        double customRSI = NaN;
    } out;

    explicit State(std::span<const InputValue> in) : length(in[0].integer), alpha(rma_alpha(length)) {}
};

// The averages read the built-in hl2 series itself: it takes one element per step, as a
// copy of it would.
void step(State& s, ScriptFrame& f, const Arg*) {
    const double fast = ta_sma(s.fast, f.ctx.hl2, 5);
    const double slow = ta_sma(s.slow, f.ctx.hl2, 34);
    const double ao = fast - slow;
    const double change = ao - s.previous_ao;
    s.previous_ao = ao;
    s.gains.push(is_na(change) ? NaN : na_max(change, 0.0));
    s.losses.push(is_na(change) ? NaN : na_max(-change, 0.0));
    const double up = s.gains_rma.step(s.gains, s.length, s.alpha);
    const double down = s.losses_rma.step(s.losses, s.length, s.alpha);
    // A zero side decides before na does: no losses is 100 even while the gains are na.
    double rsi;
    if (down == 0)
        rsi = 100;
    else if (up == 0)
        rsi = 0;
    else
        rsi = 100 - 100 / (1 + up / down);
    s.out.customRSI = rsi - 50;
}

constexpr InputDef inputs[] = {int_input("_23720_input_IiHzPs", 20)};
constexpr ExportDef exports[] = {{"customRSI", ValueKind::Float, offsetof(State::Out, customRSI)}};

}  // namespace

const ScriptDef custom_rsi_script{"Incr_fn_main_28862f", true, inputs, {}, exports, script_ops<State, step>(),
                                  reads({Builtin::Hl2})};

}  // namespace zelto::lib
