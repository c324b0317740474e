/* Entry of the _lib module: everything is in the shared native library. */
#include <Python.h>

extern PyObject* zelto_lib_module_entry(void);

PyMODINIT_FUNC PyInit__lib(void) { return zelto_lib_module_entry(); }
