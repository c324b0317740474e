// Alerts in their Python form.
#include "core/error.h"
#include "py/convert.h"
#include "py/script_class.h"
#include "runtime/alert.h"

namespace zelto::py {

namespace {

// A null value means its conversion already failed; that and a failed insert both become one
// result failure naming the key, with the pending Python error cleared first so none is left set
// past the throw.
void set_item(PyObject* dict, const char* key, Ref value) {
    if (!value || PyDict_SetItemString(dict, key, value.get()) < 0) {
        PyErr_Clear();
        fail_result(std::string("could not fill the alert dictionary at key ") + key);
    }
}

}  // namespace

PyObject* alerts_into_pylist(std::vector<Alert> alerts) {
    // The list starts at full length and PyList_SET_ITEM takes over each dict's reference; the
    // keys title and message appear only when the alert has them.
    Ref list = Ref::checked(PyList_New(Py_ssize_t(alerts.size())));
    for (std::size_t i = 0; i < alerts.size(); ++i) {
        const Alert& a = alerts[i];
        Ref dict = Ref::checked(PyDict_New());
        set_item(dict.get(), "time", Ref::steal(from_str(a.time.to_rfc3339())));
        set_item(dict.get(), "bar_index", Ref::steal(PyLong_FromUnsignedLongLong(a.bar_index)));
        if (a.title) set_item(dict.get(), "title", Ref::steal(from_str(*a.title)));
        if (a.message) set_item(dict.get(), "message", Ref::steal(from_str(*a.message)));
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), dict.release());
    }
    return list.release();
}

}  // namespace zelto::py
