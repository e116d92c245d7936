/*
 * Translates the parameter, value, port and channel enums to words, and decides which value kinds
 * and port types may be joined. The two parsers compare against the naming functions, so a word is
 * spelled in one place for both directions, apart from the lists in the error messages. The match
 * functions take the source first and the target second, and the order matters.
 */
#include <quorvane/graph/param.h>

namespace quorvane {

const char* paramKindName(ParamKind kind) {
    switch (kind) {
        case ParamKind::Bool:
            return "bool";
        case ParamKind::Int:
            return "int";
        case ParamKind::Float:
            return "float";
        case ParamKind::String:
            return "string";
        case ParamKind::Vec3:
            return "vec3";
        case ParamKind::Ramp:
            return "ramp";
        case ParamKind::Map:
            return "map";
    }
    // Reached only by a number outside the enum. With no default in the switch, compilers that
    // warn about unhandled enumerators can point out a new kind without a name.
    return "";
}

const char* valueKindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::Any:
            return "any";
        case ValueKind::Number:
            return "number";
        case ValueKind::Integer:
            return "integer";
        case ValueKind::Bool:
            return "bool";
        case ValueKind::Vec3:
            return "vec3";
        case ValueKind::Choice:
            return "choice";
        case ValueKind::Text:
            return "text";
    }
    return "any";
}

ValueKind valueKindFromName(const std::string& word) {
    // A new kind needs an entry here, a word in valueKindName and a place in the message below.
    static const ValueKind kinds[] = {ValueKind::Any,  ValueKind::Number, ValueKind::Integer, ValueKind::Bool,
                                      ValueKind::Vec3, ValueKind::Choice, ValueKind::Text};
    for (ValueKind kind : kinds) {
        if (word == valueKindName(kind)) return kind;
    }
    throw GraphError("unknown value kind '" + word + "' (any, number, integer, bool, vec3, choice or text)");
}

// hasChoices matters for strings alone. Ramps and maps come out as Any, which valueKindsMatch
// pairs with every kind.
ValueKind valueKindOf(const ParamValue& value, bool hasChoices) {
    switch (paramKindOf(value)) {
        case ParamKind::Bool:
            return ValueKind::Bool;
        case ParamKind::Int:
            return ValueKind::Integer;
        case ParamKind::Float:
            return ValueKind::Number;
        case ParamKind::String:
            return hasChoices ? ValueKind::Choice : ValueKind::Text;
        case ParamKind::Vec3:
            return ValueKind::Vec3;
        default:
            return ValueKind::Any;
    }
}

// Judges kinds, not values, so a match can still be refused by coerceParamValue: text matches
// choice, but the word may not be among the choices.
bool valueKindsMatch(ValueKind from, ValueKind to) {
    if (from == ValueKind::Any || to == ValueKind::Any || from == to) return true;
    const auto scalar = [](ValueKind k) {
        return k == ValueKind::Number || k == ValueKind::Integer || k == ValueKind::Bool;
    };
    const auto textual = [](ValueKind k) { return k == ValueKind::Choice || k == ValueKind::Text; };
    // A scalar may feed a vec3 because coerceParamValue copies it to all three components. The
    // reverse has no single number to take.
    if (scalar(from) && (scalar(to) || to == ValueKind::Vec3)) return true;
    return textual(from) && textual(to);
}

const char* portTypeName(PortType type) {
    switch (type) {
        case PortType::Strands:
            return "Strands";
        case PortType::Guides:
            return "Guides";
        case PortType::Mesh:
            return "Mesh";
        case PortType::Field:
            return "Field";
        case PortType::Curve:
            return "Curve";
        case PortType::Curves:
            return "Curves";
        case PortType::Value:
            return "Value";
    }
    return "Unknown";
}

PortType portTypeFromName(const std::string& word) {
    // Relies on the port types being numbered 0 to 6. One added past 6 is not found until this
    // bound grows.
    for (int32_t i = 0; i <= 6; ++i) {
        if (word == portTypeName(static_cast<PortType>(i))) return static_cast<PortType>(i);
    }
    throw GraphError("unknown port type '" + word + "' (Strands, Guides, Mesh, Field, Curve, Curves or Value)");
}

// Value feeds Field but not the other way round. Curves joins with Strands and Guides in both
// directions, though those two do not join each other, and Curve is unrelated to Curves.
bool portTypesMatch(PortType out, PortType in) {
    if (out == in) return true;
    if (out == PortType::Value && in == PortType::Field) return true;
    if (in == PortType::Curves && (out == PortType::Strands || out == PortType::Guides || out == PortType::Curves))
        return true;
    return out == PortType::Curves && (in == PortType::Strands || in == PortType::Guides);
}

const char* channelUseName(ChannelUse use) {
    switch (use) {
        case ChannelUse::Writes:
            return "writes";
        case ChannelUse::Reads:
            return "reads";
        default:
            return "";
    }
}

}  // namespace quorvane
