/* Entry of the zelto_core module: everything is in the shared native library. */
#include <Python.h>

extern PyObject* zelto_core_module_entry(void);

PyMODINIT_FUNC PyInit_zelto_core(void) { return zelto_core_module_entry(); }
