// Incr_fn_color_red_1e053d and Incr_fn_color_green_4d10a2: a prediction mapped to a shade
// through a chain of thresholds, tested from the top; na fails every test and takes the
// last row. Neither keeps a state or returns na.
#include "lib/scripts.h"

namespace zelto::lib {

namespace {

struct Threshold {
    double at_least;
    Rgbt color;
};

template <std::size_t N>
Rgbt pick(const Threshold (&chain)[N], Rgbt otherwise, double prediction) {
    for (const Threshold& t : chain)
        if (prediction >= t.at_least) return t.color;
    return otherwise;
}

constexpr Rgbt red_bright{204, 51, 17, 0}, red_dark{178, 49, 17, 0};
constexpr Threshold red_chain[] = {
    {9, red_bright}, {8, red_bright}, {7, red_dark}, {6, red_dark}, {5, red_dark},
};

constexpr Rgbt green_pale{21, 255, 0, 0}, green_mid{9, 255, 0, 0}, green_pure{0, 255, 0, 0};
constexpr Threshold green_chain[] = {
    {9, green_pale}, {8, green_pale}, {7, green_mid},  {6, green_mid}, {5, green_mid},
    {4, green_pale}, {3, green_pure}, {2, green_mid}, {1, green_mid},
};

struct State {
    ColorResult out;
};

void red_step(State& s, ScriptFrame&, const Arg* a) { s.out.result = pick(red_chain, red_bright, a[0].real); }
void green_step(State& s, ScriptFrame&, const Arg* a) { s.out.result = pick(green_chain, green_pale, a[0].real); }

constexpr ParamDef red_params[] = {{"_22972_prediction", ParamKind::Float}};
constexpr ParamDef green_params[] = {{"_22970_prediction", ParamKind::Float}};

}  // namespace

const ScriptDef color_red_script{"Incr_fn_color_red_1e053d", false, {}, red_params, color_result,
                                 script_ops<State, red_step>(), no_builtins};
const ScriptDef color_green_script{"Incr_fn_color_green_4d10a2", false, {}, green_params, color_result,
                                   script_ops<State, green_step>(), no_builtins};

}  // namespace zelto::lib
