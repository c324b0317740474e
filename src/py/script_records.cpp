/*
 * Builds the JSON text of script descriptors by appending to one growing string.
 * script_records_json opens the top object and walks the scripts in the order given; append_script
 * writes each one's name, main flag and three arrays. The per-record lambdas write each input,
 * parameter and export. open_record leaves its object unclosed, so each caller appends its own
 * fields and then the closing brace. Kind names come from kind_text, and defaults from the two
 * default writers, which read the descriptor's integer, real, text or colour fields by kind.
 */
#include "py/script_records.h"

#include "py/json_text.h"
#include "runtime/script.h"

namespace zelto::py {

// Every listed kind returns inside the switch, so "?" is written only for a value outside the
// enumerators.
const char* kind_text(ValueKind kind) {
    switch (kind) {
        case ValueKind::Float: return "float";
        case ValueKind::Int: return "int";
        case ValueKind::Bool: return "bool";
        case ValueKind::Color: return "color";
        case ValueKind::Str: return "str";
        case ValueKind::Source: return "source";
    }
    return "?";
}

const char* kind_text(ParamKind kind) {
    switch (kind) {
        case ParamKind::Float: return "float";
        case ParamKind::OptFloat: return "opt_float";
        case ParamKind::Int: return "int";
        case ParamKind::Bool: return "bool";
    }
    return "?";
}

namespace {

void append_input_default(std::string& out, const InputDef& in) {
    switch (in.kind) {
        case ValueKind::Int: json::append_integer(out, in.integer); return;
        case ValueKind::Float: json::append_number(out, in.real); return;
        // A boolean input keeps its default in the integer field, and any nonzero value writes
        // true.
        case ValueKind::Bool: json::append_bool(out, in.integer != 0); return;
        case ValueKind::Str:
        case ValueKind::Source: json::append_string(out, in.text); return;
        // The colour is written as stored, four integers in r, g, b, t order, e.g. [255,0,0,1].
        case ValueKind::Color: {
            const int64_t parts[] = {in.color.r, in.color.g, in.color.b, in.color.t};
            json::append_array(out, parts, [&](int64_t v) { json::append_integer(out, v); });
            return;
        }
    }
    out += "null";
}

void append_param_default(std::string& out, const ParamDef& p) {
    // A parameter without a declared default writes null rather than a zero of its kind.
    if (!p.has_default) {
        out += "null";
        return;
    }
    switch (p.kind) {
        case ParamKind::Int: json::append_integer(out, p.integer); return;
        case ParamKind::Bool: json::append_bool(out, p.integer != 0); return;
        case ParamKind::OptFloat:
        // Both float kinds write the real field; the optional kind stores its default the same
        // way.
        case ParamKind::Float: json::append_number(out, p.real); return;
    }
}

// `{"name":…,"kind":…`, left open for the record's other fields.
void open_record(std::string& out, const char* name, const char* kind) {
    out += "{\"name\":";
    json::append_string(out, name);
    out += ",\"kind\":";
    json::append_string(out, kind);
}

void append_script(std::string& out, const ScriptDef& def) {
    out += "{\"name\":";
    json::append_string(out, def.name);
    out += ",\"main\":";
    json::append_bool(out, def.main);
    out += ",\"inputs\":";
    json::append_array(out, def.inputs, [&](const InputDef& in) {
        open_record(out, in.name, kind_text(in.kind));
        out += ",\"default\":";
        append_input_default(out, in);
        // Closes the record that open_record left open after its extra fields.
        out.push_back('}');
    });
    out += ",\"params\":";
    json::append_array(out, def.params, [&](const ParamDef& p) {
        open_record(out, p.name, kind_text(p.kind));
        out += ",\"series\":";
        json::append_bool(out, p.series);
        out += ",\"default\":";
        append_param_default(out, p);
        out.push_back('}');
    });
    out += ",\"exports\":";
    json::append_array(out, def.exports, [&](const ExportDef& e) {
        open_record(out, e.name, kind_text(e.kind));
        out.push_back('}');
    });
    out.push_back('}');
}

}  // namespace

std::string script_records_json(std::span<const ScriptDef* const> scripts) {
    std::string out = "{\"scripts\":";
    // The array is written in the span's order, so the JSON keeps the caller's script order.
    json::append_array(out, scripts, [&](const ScriptDef* def) { append_script(out, *def); });
    out.push_back('}');
    return out;
}

}  // namespace zelto::py
