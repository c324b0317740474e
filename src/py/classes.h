// The class records of both modules.
#pragma once

#include "py/binding.h"

namespace zelto::py {

extern const ClassDef timeframe_class;
extern const ClassDef sym_class;
extern const ClassDef sym_kind_class;
extern const ClassDef ohlcv_bar_class;

}  // namespace zelto::py
