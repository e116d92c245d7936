#pragma once

// A node's parameters: one value (ParamValue), the declaration of one param
// (ParamSpec) and the values of one node by name (ParamSet), with the port
// and value-kind vocabularies around them.

#include <quorvane/expr/expression.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {

class FieldValue;

// A param read from a map instead of a constant.
struct MapRef {
    enum class Source : int32_t { Texture = 0, ColorSet = 1, Attribute = 2, Expression = 3, Guide = 4 };
    enum class Component : int32_t { R = 0, G = 1, B = 2, A = 3, Luminance = 4 };

    Source source = Source::Texture;
    std::string name;  // image path, colour set, attribute, expression text or guide layer
    Component component = Component::R;
    float min = 0.0f;
    float max = 1.0f;
    std::vector<ExpressionVariable> variables;  // handed to the expression compiler
};

// The index of the alternative is the param's kind (see paramKindName).
using ParamValue = std::variant<bool, int64_t, double, std::string, Vec3f, Ramp, MapRef>;

enum class ParamKind : int32_t { Bool = 0, Int = 1, Float = 2, String = 3, Vec3 = 4, Ramp = 5, Map = 6 };
inline ParamKind paramKindOf(const ParamValue& value) { return static_cast<ParamKind>(value.index()); }
// "bool", "int", "float", "string", "vec3", "ramp", "map"; "" for any other.
const char* paramKindName(ParamKind kind);

// The kind of value a Value port carries.
enum class ValueKind : int32_t { Any = 0, Number = 1, Integer = 2, Bool = 3, Vec3 = 4, Choice = 5, Text = 6 };

// "any", "number", ...; an unknown value gives "any".
const char* valueKindName(ValueKind kind);
// Throws GraphError for an unknown word.
ValueKind valueKindFromName(const std::string& word);
ValueKind valueKindOf(const ParamValue& value, bool hasChoices);
bool valueKindsMatch(ValueKind from, ValueKind to);

enum class PortType : int32_t { Strands = 0, Guides = 1, Mesh = 2, Field = 3, Curve = 4, Curves = 5, Value = 6 };

// "Strands", ..., "Value"; "Unknown" for any other value.
const char* portTypeName(PortType type);
// Exact match of one of the seven words, else GraphError.
PortType portTypeFromName(const std::string& word);
// Whether an output of type out may feed an input of type in.
bool portTypesMatch(PortType out, PortType in);

struct PortSpec {
    std::string name;
    PortType type = PortType::Strands;
    bool optional = false;
    ValueKind valueKind = ValueKind::Any;  // meaningful for Value ports
};

struct ParamCondition {
    std::string param;  // empty: always
    std::vector<std::string> in;
};

enum class ChannelUse : int32_t { None = 0, Writes = 1, Reads = 2 };
// "writes", "reads", or "".
const char* channelUseName(ChannelUse use);

enum class ParamPort : int32_t { Auto = 0, Value = 1, None = 2 };

// The declaration of one param, written as a chain of builder steps that each
// return a changed copy.
struct ParamSpec {
    std::string name;
    ParamValue defaultValue{false};
    std::string description;  // "(mappable" anywhere makes the param mappable
    std::string unit;
    std::vector<std::string> choices;
    bool animatable = true;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> softMin;
    std::optional<double> softMax;
    std::string group;
    bool advanced = false;
    ParamCondition showWhen;
    bool worldDirection = false;
    bool vectorExpression = false;
    bool colorField = false;
    ParamCondition unitWhen;
    ChannelUse channel = ChannelUse::None;
    bool channelOptional = false;
    ParamPort port = ParamPort::Auto;
    int32_t since = 0;
    ParamValue formerDefault{false};

    ParamSpec() = default;
    ParamSpec(std::string nameIn, ParamValue defaultIn, std::string descriptionIn = {}, std::string unitIn = {})
        : name(std::move(nameIn)),
          defaultValue(std::move(defaultIn)),
          description(std::move(descriptionIn)),
          unit(std::move(unitIn)) {}

    bool mappable() const { return description.find("(mappable") != std::string::npos; }

    // Builder steps. Steps whose natural name is a field's name carry
    // another verb: inGroup sets group, asAdvanced advanced, changedSince
    // since and formerDefault, unitOnlyWhen unitWhen.
    ParamSpec range(double lo, double hi) const;
    ParamSpec inGroup(const std::string& text) const;
    ParamSpec minimum(double x) const;
    ParamSpec softRange(double a, double b) const;
    ParamSpec asAdvanced() const;
    ParamSpec notAnimatable() &&;
    ParamSpec notAnimatable() const&;
    ParamSpec changedSince(int32_t version, ParamValue former) const;
    ParamSpec activeWhen(const std::string& param, std::vector<std::string> values) const;
    ParamSpec unitOnlyWhen(const std::string& param, std::vector<std::string> values) const;
    ParamSpec readsChannel(bool optional) const;
    ParamSpec writesChannel() const;
    ParamSpec asWorldDirection() const;
    // A vec3 that may also be an expression giving a vector per strand.
    ParamSpec asVectorExpression() const;
    // The graph offers no input port for the param, mappable or not.
    ParamSpec noInputPort() const;
    // A colour a field may drive (a Field port).
    ParamSpec asColorField() const;
};

// The input port a param may be exposed as, or none.
std::optional<PortSpec> portOf(const ParamSpec& spec);

// The value of the spec's kind that a value arriving on a Value input stands
// for; throws GraphError with the param's name.
ParamValue coerceParamValue(const ParamValue& value, const ParamSpec& spec);

// Names read through a set, for callers that want to know what a node used.
struct ParamReadLog {
    std::mutex mutex;
    std::set<std::string> names;
};

class ParamSet {
public:
    struct Limits {
        std::optional<double> min;
        std::optional<double> max;
    };
    using ValueMap = std::map<std::string, ParamValue>;
    using LimitMap = std::map<std::string, Limits>;

    ParamSet() = default;
    ParamSet(const ParamSet&) = default;
    ParamSet& operator=(const ParamSet&) = default;
    ParamSet(ParamSet&&) = default;
    ParamSet& operator=(ParamSet&&) = default;

    // The stored value; GraphError "unknown parameter '...'" when absent
    // (defaults are not consulted).
    const ParamValue& value(const std::string& name) const;

    // Getters never throw: a missing name or another kind gives the fallback.
    bool getBool(const std::string& name, bool fallback) const;
    double getNumber(const std::string& name, double fallback) const;
    int64_t getInt(const std::string& name, int64_t fallback) const;
    // getNumber and getInt narrowed for operators that work in float or in
    // 32-bit integers: ParamNumberError for a value (after the limits) the
    // type cannot hold, never an undefined conversion or an infinity.
    float getFloat(const std::string& name, double fallback) const;
    int32_t getInt32(const std::string& name, int64_t fallback) const;
    Ramp getRamp(const std::string& name, const Ramp& fallback) const;
    std::string getText(const std::string& name, const std::string& fallback) const;
    Vec3f getVec3(const std::string& name, const Vec3f& fallback) const;

    template <typename T>
    const T* find(const std::string& name) const {
        noteRead(name);
        auto it = values_.find(name);
        return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
    }
    // The stored value of any kind, or null; notes the read.
    const ParamValue* findValue(const std::string& name) const;
    const ParamValue* findDefault(const std::string& name) const;
    std::shared_ptr<const FieldValue> findShared(const std::string& name) const;
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // The stored value is a map reference, or a value arrives at the param's input.
    bool isMapped(const std::string& name) const;

    // A value the user (or a file) gave: it counts as authored.
    void set(const std::string& name, ParamValue value);
    // A value written for evaluation (a binding, a default): the name keeps
    // whether it was authored.
    void setEffective(const std::string& name, ParamValue value);
    void erase(const std::string& name);
    void setFieldInput(const std::string& name, std::shared_ptr<const FieldValue> field);
    void setRampInput(const std::string& name, std::shared_ptr<const Ramp> ramp);
    void clearInputs();

    // Values only the defaults filled in are not authored; the graph JSON
    // writes the authored ones.
    bool isAuthored(const std::string& name) const {
        return values_.count(name) != 0 && defaultFilled_.count(name) == 0;
    }
    ValueMap authoredValues() const;

    const ValueMap& values() const { return values_; }
    const std::shared_ptr<const ValueMap>& defaults() const { return defaults_; }
    const std::shared_ptr<const LimitMap>& limits() const { return limits_; }
    const std::map<std::string, std::shared_ptr<const FieldValue>>& fieldInputs() const { return fieldInputs_; }
    const std::map<std::string, std::shared_ptr<const Ramp>>& rampInputs() const { return rampInputs_; }
    void setDefaults(std::shared_ptr<const ValueMap> defaults, std::shared_ptr<const LimitMap> limits) {
        defaults_ = std::move(defaults);
        limits_ = std::move(limits);
    }

    const std::shared_ptr<ParamReadLog>& readLog() const { return readLog_; }
    void setReadLog(std::shared_ptr<ParamReadLog> log) { readLog_ = std::move(log); }

private:
    void noteRead(const std::string& name) const;
    const Limits* limitsOf(const std::string& name) const;

    std::shared_ptr<ParamReadLog> readLog_;
    ValueMap values_;
    std::shared_ptr<const ValueMap> defaults_;
    std::shared_ptr<const LimitMap> limits_;
    std::map<std::string, std::shared_ptr<const FieldValue>> fieldInputs_;
    std::map<std::string, std::shared_ptr<const Ramp>> rampInputs_;
    std::set<std::string> defaultFilled_;
};

// The one narrowing of a param's number to the float an operator works in:
// ParamNumberError naming the param for NaN, an infinity or a number past
// float's range (whose conversion would be undefined, in practice infinite).
float paramFloat(const std::string& name, double value);

// Hashes of values and sets, for cache keys and change tests.
uint64_t hashBytes(uint64_t seed, const void* data, std::size_t size);
uint64_t hashParamValue(uint64_t seed, const ParamValue& value);
// Only the stored values enter: defaults, limits and inputs do not.
uint64_t hashParamSet(const ParamSet& set);

}  // namespace quorvane
