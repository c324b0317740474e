// The descriptors of the compiled scripts, one per Python class of `_lib`.
#pragma once

#include "runtime/script.h"

namespace zelto::lib {

extern const ScriptDef trend_cycle_script;       // Incr_fn_main_b6bc0f
extern const ScriptDef custom_rsi_script;        // Incr_fn_main_28862f
extern const ScriptDef midline_band_script;      // Incr_fn_main_de9278
extern const ScriptDef atr_trend_script;         // Incr_fn_main_380c5a
extern const ScriptDef rsi_supertrend_script;    // Incr_fn_main_bd878b
extern const ScriptDef ma_distance_script;       // Incr_fn_main_be8a4a
extern const ScriptDef rational_quadratic_script;  // Incr_fn_rationalQuadratic_f01809
extern const ScriptDef gaussian_script;            // Incr_fn_gaussian_07db55
extern const ScriptDef periodic_script;            // Incr_fn_periodic_7c4bfe
extern const ScriptDef locally_periodic_script;    // Incr_fn_locallyPeriodic_931244
extern const ScriptDef empty_script_3c968b;      // Incr_fn_main_3c968b
extern const ScriptDef normalize_deriv_script;   // Incr_fn_normalizeDeriv_22d897
extern const ScriptDef normalize_script;         // Incr_fn_normalize_25c3b0
extern const ScriptDef rescale_script;           // Incr_fn_rescale_7c8ff1
extern const ScriptDef color_green_script;       // Incr_fn_color_green_4d10a2
extern const ScriptDef color_red_script;         // Incr_fn_color_red_1e053d
extern const ScriptDef tanh_script;              // Incr_fn_tanh_413550
extern const ScriptDef dual_pole_filter_script;  // Incr_fn_dualPoleFilter_1700c0
extern const ScriptDef tanh_transform_script;    // Incr_fn_tanhTransform_62b565
extern const ScriptDef n_rsi_script;             // Incr_fn_n_rsi_b5dcbe
extern const ScriptDef n_cci_script;             // Incr_fn_n_cci_157dda
extern const ScriptDef n_wt_script;              // Incr_fn_n_wt_6fbc51
extern const ScriptDef n_adx_script;             // Incr_fn_n_adx_73d444
extern const ScriptDef regime_filter_script;     // Incr_fn_regime_filter_b1bca6
extern const ScriptDef filter_adx_script;        // Incr_fn_filter_adx_bd2ede
extern const ScriptDef filter_volatility_script;  // Incr_fn_filter_volatility_269144
extern const ScriptDef trade_statistics_script;  // Incr_fn_backtest_0e02ff
extern const ScriptDef empty_script_f325ba;      // Incr_fn_main_f325ba
extern const ScriptDef classifier_script;        // Incr_fn_main_49a414
extern const ScriptDef three_wave_script;        // Incr_fn_main_87d9fe
extern const ScriptDef kernel_envelope_script;   // Incr_fn_main_c18f98

}  // namespace zelto::lib
