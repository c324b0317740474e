// The one source file that uses the interpreter's date-time C API: conversions between
// Python's datetime/timedelta and our UTC date-times and durations.
#include <Python.h>
#include <datetime.h>

#include "core/numeric.h"
#include "py/convert.h"

namespace zelto::py {

bool import_datetime_api() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

bool is_utc_zone(PyObject* tz) {
    if (tz == PyDateTime_TimeZone_UTC) return true;
    int eq = PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
    if (eq < 0) PyErr_Clear();
    return eq > 0;
}

// What the date-time holds, to the microsecond: a subclass that carries more (pandas'
// Timestamp and its nanoseconds) is read like any datetime, so no time ever enters a bar
// that a Python date-time could not give back.
DateTime to_datetime(PyObject* o) {
    if (!PyDateTime_Check(o)) throw_conversion_error(o, "datetime");
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(o);
    if (tz == Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected a datetime with non-None tzinfo");
        throw_py_error();
    }
    if (tz != PyDateTime_TimeZone_UTC) {
        int eq = PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
        if (eq < 0) throw_py_error();
        if (!eq) {
            PyErr_SetString(PyExc_ValueError, "expected datetime.timezone.utc");
            throw_py_error();
        }
    }
    const int year = PyDateTime_GET_YEAR(o);
    // A subclass can stand for a time a datetime cannot hold (pandas' Timestamp beyond year
    // 9999 or before year 1); its datetime fields then say another date. Its own `year`
    // tells, and such a time is refused as Python refuses it.
    if (!PyDateTime_CheckExact(o)) {
        Ref own = Ref::checked(PyObject_GetAttrString(o, "year"));
        const long y = PyLong_AsLong(own.get());
        if (y == -1 && PyErr_Occurred()) throw_py_error();
        if (y != year) {
            PyErr_Format(PyExc_ValueError, "year %ld is out of range", y);
            throw_py_error();
        }
    }
    CivilTime c{{year, PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)},
                PyDateTime_DATE_GET_HOUR(o),
                PyDateTime_DATE_GET_MINUTE(o),
                PyDateTime_DATE_GET_SECOND(o),
                uint32_t(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000u};
    return DateTime::from_civil(c);
}

PyObject* from_datetime(const DateTime& t) {
    CivilTime c = t.to_civil();
    // Python's own constructor decides what it can hold (years 1..9999) and raises its
    // own error otherwise.
    if (c.date.year < INT32_MIN || c.date.year > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "year %lld is out of range", (long long)c.date.year);
        throw_py_error();
    }
    return Ref::checked(PyDateTimeAPI->DateTime_FromDateAndTime(
                            int(c.date.year), c.date.month, c.date.day, c.hour, c.minute, c.second,
                            int(c.nanos / 1000), PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType))
        .release();
}

// Consecutive times mostly share their day: keep the last day's calendar date.
PyObject* opt_datetime_list(const std::vector<OptDateTime>& v) {
    Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
    int64_t cached_day = INT64_MIN;
    CivilDate date{};
    for (std::size_t i = 0; i < v.size(); ++i) {
        PyObject* item;
        if (!v[i]) {
            item = Py_NewRef(Py_None);
        } else {
            const DateTime t = *v[i];
            const int64_t day = t.days_since_epoch();
            if (day != cached_day) {
                date = civil_from_days(day);
                cached_day = day;
            }
            if (date.year < 1 || date.year > 9999) {
                item = from_datetime(t);  // raises Python's own error
            } else {
                const int64_t sod = t.second_of_day();
                item = PyDateTimeAPI->DateTime_FromDateAndTime(int(date.year), date.month, date.day, int(sod / 3600),
                                                               int(sod / 60 % 60), int(sod % 60), int(t.nanos / 1000),
                                                               PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
                if (!item) throw_py_error();
            }
        }
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
}

Duration to_duration(PyObject* o) {
    if (!PyDelta_Check(o)) throw_conversion_error(o, "timedelta");
    const int64_t days = PyDateTime_DELTA_GET_DAYS(o);
    const int64_t secs = days * 86400 + PyDateTime_DELTA_GET_SECONDS(o);
    return Duration{secs, int32_t(PyDateTime_DELTA_GET_MICROSECONDS(o)) * 1000};
}

PyObject* from_duration(const Duration& d) {
    const int64_t days = floor_div(d.secs, 86400);
    const int seconds = int(floor_mod(d.secs, 86400));
    const int micros = d.nanos / 1000;
    if (days >= INT32_MIN && days <= INT32_MAX)
        return Ref::checked(PyDelta_FromDSU(int(days), seconds, micros)).release();
    // Beyond what an int holds: let timedelta's constructor raise its own OverflowError.
    Ref args = Ref::checked(Py_BuildValue("(Lii)", (long long)days, seconds, micros));
    return Ref::checked(PyObject_Call(reinterpret_cast<PyObject*>(PyDateTimeAPI->DeltaType), args.get(), nullptr))
        .release();
}

}  // namespace zelto::py
