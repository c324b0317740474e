#include "lib/directional_movement.h"

#include <cmath>

namespace zelto::lib {

namespace {

// S = x + (S[1] - S[1] / length), a na S[1] counting as 0, so a sum restarts from x
// after a na. A length of 0 has no share to decay by: the sum is na then, as on every
// call of a length that stays 0, and the next call restarts it.
void decay_into(double& sum, double x, double length) {
    const double previous = nz(sum);
    sum = length == 0 ? NaN : x + (previous - previous / length);
}

}  // namespace

double directional_movement_adx(DirectionalMovementState& st, const FloatSeries& high, const FloatSeries& low,
                                double previous_close, OptInt length) {
    const double h = high[0], l = low[0], c1 = nz(previous_close);
    const double tr = na_max(na_max(h - l, std::fabs(h - c1)), std::fabs(l - c1));
    const double up = h - nz(high[1]);
    const double down = nz(low[1]) - l;
    // A comparison with na is false: a na side gives 0 to both movements.
    const double plus = down < up ? na_max(up, 0.0) : 0.0;
    const double minus = up < down ? na_max(down, 0.0) : 0.0;
    const double len = opt_to_f64(length);
    decay_into(st.true_range, tr, len);
    decay_into(st.plus_move, plus, len);
    decay_into(st.minus_move, minus, len);
    const double di_plus = st.plus_move / st.true_range * 100;
    const double di_minus = st.minus_move / st.true_range * 100;
    st.dx.push(std::fabs(di_plus - di_minus) / (di_plus + di_minus) * 100);
    return ta_rma(st.adx_average, st.dx, length);
}

}  // namespace zelto::lib
