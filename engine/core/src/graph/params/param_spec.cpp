/*
 * Builds parameter declarations, derives the input port each one offers, and converts loose values
 * to the declared kind. Builder steps return a changed spec, so they can be chained on a temporary
 * while a named spec stays as it was. portOf and coerceParamValue both read the kind from
 * defaultValue, so changing a default's type also changes the port and the accepted conversions. A
 * value that does not fit ends in a GraphError naming the param.
 */
#include <quorvane/graph/param.h>
#include <quorvane/platform/c_number.h>

#include <cmath>
#include <cstdio>

namespace quorvane {

// Sets both ends at once, so it also replaces an earlier minimum. The other order keeps both:
// range(-1, 3).minimum(0) gives 0 to 3.
ParamSpec ParamSpec::range(double lo, double hi) const {
    ParamSpec s = *this;
    s.min = lo;
    s.max = hi;
    return s;
}

ParamSpec ParamSpec::inGroup(const std::string& text) const {
    ParamSpec s = *this;
    s.group = text;
    return s;
}

ParamSpec ParamSpec::minimum(double x) const {
    ParamSpec s = *this;
    s.min = x;
    return s;
}

ParamSpec ParamSpec::softRange(double a, double b) const {
    ParamSpec s = *this;
    s.softMin = a;
    s.softMax = b;
    return s;
}

ParamSpec ParamSpec::asAdvanced() const {
    ParamSpec s = *this;
    s.advanced = true;
    return s;
}

// Chosen on a temporary, as in the middle of a chain, where moving spares a copy of the strings
// and vectors. A named spec takes the const& overload, which leaves it unchanged.
ParamSpec ParamSpec::notAnimatable() && {
    animatable = false;
    return std::move(*this);
}

ParamSpec ParamSpec::notAnimatable() const& {
    ParamSpec s = *this;
    s.animatable = false;
    return s;
}

ParamSpec ParamSpec::changedSince(int32_t version, ParamValue former) const {
    ParamSpec s = *this;
    s.since = version;
    s.formerDefault = std::move(former);
    return s;
}

// The spec holds one such condition, so a second call replaces the first.
ParamSpec ParamSpec::activeWhen(const std::string& param, std::vector<std::string> values) const {
    ParamSpec s = *this;
    s.showWhen = ParamCondition{param, std::move(values)};
    return s;
}

ParamSpec ParamSpec::unitOnlyWhen(const std::string& param, std::vector<std::string> values) const {
    ParamSpec s = *this;
    s.unitWhen = ParamCondition{param, std::move(values)};
    return s;
}

ParamSpec ParamSpec::readsChannel(bool optional) const {
    ParamSpec s = *this;
    s.channel = ChannelUse::Reads;
    s.channelOptional = optional;
    return s;
}

// Shares the channel field with readsChannel, so the later call wins. channelOptional keeps
// whatever readsChannel set.
ParamSpec ParamSpec::writesChannel() const {
    ParamSpec s = *this;
    s.channel = ChannelUse::Writes;
    return s;
}

ParamSpec ParamSpec::asWorldDirection() const {
    ParamSpec s = *this;
    s.worldDirection = true;
    return s;
}

ParamSpec ParamSpec::asVectorExpression() const {
    ParamSpec s = *this;
    s.vectorExpression = true;
    return s;
}

ParamSpec ParamSpec::noInputPort() const {
    ParamSpec s = *this;
    s.port = ParamPort::None;
    return s;
}

ParamSpec ParamSpec::asColorField() const {
    ParamSpec s = *this;
    s.colorField = true;
    return s;
}

// An empty result means the param offers no input port. The port setting is weighed before the
// kind: None beats even a mappable param, and only Auto lets the default value decide.
std::optional<PortSpec> portOf(const ParamSpec& spec) {
    const ParamKind kind = paramKindOf(spec.defaultValue);
    const bool rampOrMap = kind == ParamKind::Ramp || kind == ParamKind::Map;
    PortSpec port;
    port.name = spec.name;
    port.optional = true;
    switch (spec.port) {
        case ParamPort::None:
            return std::nullopt;
        case ParamPort::Value:
            // valueKindOf has no word but Any for a ramp or a map, and asking for a Value port on
            // either yields no port.
            if (rampOrMap) return std::nullopt;
            port.type = PortType::Value;
            port.valueKind = valueKindOf(spec.defaultValue, !spec.choices.empty());
            return port;
        case ParamPort::Auto:
            break;
    }
    // Tested first, so a ramp stays a Curve port even if it is also mappable or a colour field.
    if (kind == ParamKind::Ramp) {
        port.type = PortType::Curve;
    } else if (spec.mappable() || spec.colorField || kind == ParamKind::Map) {
        port.type = PortType::Field;
    } else {
        port.type = PortType::Value;
        port.valueKind = valueKindOf(spec.defaultValue, !spec.choices.empty());
    }
    return port;
}

namespace {

// Reads a double, integer or bool as a double. For other kinds it returns false and leaves out
// untouched.
bool numberView(const ParamValue& value, double& out) {
    if (const double* d = std::get_if<double>(&value)) {
        out = *d;
        return true;
    }
    if (const int64_t* i = std::get_if<int64_t>(&value)) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const bool* b = std::get_if<bool>(&value)) {
        out = *b ? 1.0 : 0.0;
        return true;
    }
    return false;
}

std::string printed(double n) {
    // Room for the longest finite double: the largest negative one prints 309 digits, a sign, a
    // point and six decimals, 317 characters.
    char buffer[512];
    quorvane::platform::snprintfC(buffer, sizeof buffer, "%f", n);
    return buffer;
}

}  // namespace

// The kind of the default picks the conversion, not the kind of the value. Ramp and map params
// have none here and go straight to the final throw.
ParamValue coerceParamValue(const ParamValue& value, const ParamSpec& spec) {
    const std::string kindWord = valueKindName(valueKindOf(spec.defaultValue, !spec.choices.empty()));
    const std::string head = "param '" + spec.name + "' takes " + kindWord;
    double n = 0.0;
    const bool hasNumber = numberView(value, n);
    switch (paramKindOf(spec.defaultValue)) {
        case ParamKind::Bool:
            // Strictly above one half: 0.5 gives false, 0.51 gives true, and NaN gives false.
            if (hasNumber) return ParamValue{n > 0.5};
            break;
        case ParamKind::Int:
            if (hasNumber) {
                // The range test also refuses NaN, so the cast below is defined.
                if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0))
                    throw GraphError(head + ": " + printed(n) + " is out of range for an integer");
                // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
                const double r = std::round(n);
                if (!(r < 9223372036854775808.0)) return ParamValue{int64_t(INT64_MAX)};
                return ParamValue{static_cast<int64_t>(r)};
            }
            break;
        case ParamKind::Float:
            if (hasNumber) return ParamValue{n};
            break;
        case ParamKind::String:
            if (const std::string* text = std::get_if<std::string>(&value)) {
                if (!spec.choices.empty()) {
                    bool found = false;
                    std::string joined;
                    // The walk goes on after a match because joined gathers the choices for the
                    // error message.
                    for (const std::string& c : spec.choices) {
                        if (c == *text) found = true;
                        if (!joined.empty()) joined += ", ";
                        joined += c;
                    }
                    if (!found) throw GraphError(head + ": '" + *text + "' is not one of its choices (" + joined + ")");
                }
                return ParamValue{*text};
            }
            break;
        case ParamKind::Vec3:
            if (const Vec3f* v = std::get_if<Vec3f>(&value)) return ParamValue{*v};
            if (hasNumber) {
                // One number fills all three components, so true becomes (1, 1, 1).
                const float f = static_cast<float>(n);
                return ParamValue{Vec3f{f, f, f}};
            }
            break;
        default:
            break;
    }
    // The value carries no choice list, so a string is reported as text, never as choice.
    throw GraphError(head + " and cannot take " + valueKindName(valueKindOf(value, false)));
}

}  // namespace quorvane
