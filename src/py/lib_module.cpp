// The _lib module: the compiled scripts, in the fixed order of the class table.
#include <string>

#include "lib/scripts.h"
#include "py/convert.h"
#include "py/module.h"
#include "py/script_class.h"
#include "py/script_records.h"

namespace zelto::py {

namespace {

const FuncDef lib_functions[] = {
    {"get_core_version", py_core_version},
};

// The class table's order; the scripts not built yet keep their places empty.
const ScriptDef* const lib_scripts[] = {
    &lib::trend_cycle_script,       // Incr_fn_main_b6bc0f
    &lib::custom_rsi_script,        // Incr_fn_main_28862f
    &lib::midline_band_script,      // Incr_fn_main_de9278
    &lib::atr_trend_script,         // Incr_fn_main_380c5a
    &lib::rsi_supertrend_script,    // Incr_fn_main_bd878b
    &lib::ma_distance_script,       // Incr_fn_main_be8a4a
    &lib::rational_quadratic_script,  // Incr_fn_rationalQuadratic_f01809
    &lib::gaussian_script,            // Incr_fn_gaussian_07db55
    &lib::periodic_script,            // Incr_fn_periodic_7c4bfe
    &lib::locally_periodic_script,    // Incr_fn_locallyPeriodic_931244
    &lib::empty_script_3c968b,      // Incr_fn_main_3c968b
    &lib::normalize_deriv_script,   // Incr_fn_normalizeDeriv_22d897
    &lib::normalize_script,         // Incr_fn_normalize_25c3b0
    &lib::rescale_script,           // Incr_fn_rescale_7c8ff1
    &lib::color_green_script,       // Incr_fn_color_green_4d10a2
    &lib::color_red_script,         // Incr_fn_color_red_1e053d
    &lib::tanh_script,              // Incr_fn_tanh_413550
    &lib::dual_pole_filter_script,  // Incr_fn_dualPoleFilter_1700c0
    &lib::tanh_transform_script,    // Incr_fn_tanhTransform_62b565
    &lib::n_rsi_script,             // Incr_fn_n_rsi_b5dcbe
    &lib::n_cci_script,             // Incr_fn_n_cci_157dda
    &lib::n_wt_script,              // Incr_fn_n_wt_6fbc51
    &lib::n_adx_script,             // Incr_fn_n_adx_73d444
    &lib::regime_filter_script,     // Incr_fn_regime_filter_b1bca6
    &lib::filter_adx_script,        // Incr_fn_filter_adx_bd2ede
    &lib::filter_volatility_script,  // Incr_fn_filter_volatility_269144
    &lib::trade_statistics_script,  // Incr_fn_backtest_0e02ff
    &lib::empty_script_f325ba,      // Incr_fn_main_f325ba
    &lib::classifier_script,        // Incr_fn_main_49a414
    &lib::three_wave_script,        // Incr_fn_main_87d9fe
    &lib::kernel_envelope_script,   // Incr_fn_main_c18f98
};

void init_lib_module(PyObject* module) {
    for (const FuncDef& f : lib_functions) add_to_module(module, f.name, new_module_function(f, module));
    for (const ScriptDef* def : lib_scripts) add_class(module, script_class(*def));
}

PyModuleDef lib_module_def = {PyModuleDef_HEAD_INIT, "_lib", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

ModuleEntry lib_entry{&lib_module_def, init_lib_module};

}  // namespace

}  // namespace zelto::py

ZELTO_EXPORT PyObject* zelto_lib_module_entry() { return zelto::py::enter_module(zelto::py::lib_entry); }

// The descriptors of the class table, as JSON text, for the tool that writes the script
// catalogue: a C symbol of the native library, in no module's names. The text stays valid
// until the next call; null when it cannot be built.
ZELTO_EXPORT const char* zelto_script_records() {
    static std::string text;
    try {
        text = zelto::py::script_records_json(zelto::py::lib_scripts);
        return text.c_str();
    } catch (...) {
        return nullptr;
    }
}
