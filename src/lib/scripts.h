// The descriptors of the compiled scripts, one per Python class of `_lib`.
#pragma once

#include "runtime/script.h"

namespace zelto::lib {

extern const ScriptDef custom_rsi_script;        // Incr_fn_main_28862f
extern const ScriptDef empty_script_3c968b;      // Incr_fn_main_3c968b
extern const ScriptDef empty_script_f325ba;      // Incr_fn_main_f325ba

}  // namespace zelto::lib
