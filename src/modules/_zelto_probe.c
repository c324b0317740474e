/* Entry of the test-only probe module, installed beside the native library rather than
   as a public module: the tests reach the runtime's built-ins and values through it. */
#include <Python.h>

extern PyObject* zelto_probe_module_entry(void);

PyMODINIT_FUNC PyInit__zelto_probe(void) { return zelto_probe_module_entry(); }
