#include <quorvane/graph/param_problems.h>

#include <quorvane/graph/operator.h>
#include <quorvane/graph/param_json.h>

#include <nlohmann/json.hpp>

#include <map>

namespace quorvane {

namespace {

// The definition of a Compound or Script node is its own matter.
constexpr const char* kDefinition = "definition";

bool isMappable(const ParamSpec& spec) { return spec.description.find("(mappable") != std::string::npos; }

// Whether a param of the spec's kind reads the stored value: numbers read
// each other's kind only where the getter does, a map stands for a number
// or a vector where the param is mappable, ramps and maps take any value.
bool readsKind(const ParamSpec& spec, const ParamValue& value) {
    const ParamKind want = paramKindOf(spec.defaultValue);
    const ParamKind got = paramKindOf(value);
    if (want == got) return true;
    switch (want) {
        case ParamKind::Float:
            return got == ParamKind::Int || (got == ParamKind::Map && isMappable(spec));
        case ParamKind::Int:
            return got == ParamKind::Map && isMappable(spec);
        case ParamKind::Vec3:
            return got == ParamKind::Map;
        case ParamKind::Ramp:
        case ParamKind::Map:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string> paramProblems(const Operator& op, const std::string& nodeName) {
    const std::vector<ParamSpec> specs = op.allParamSpecsWithDynamic();
    std::map<std::string, const ParamSpec*> byName;
    for (const ParamSpec& spec : specs) byName[spec.name] = &spec;  // the last of a name, as the loader reads
    std::vector<std::string> problems;
    for (const auto& [name, value] : op.params().values()) {
        if (name == kDefinition) continue;
        const auto found = byName.find(name);
        if (found == byName.end()) {
            std::string names;
            for (const ParamSpec& spec : specs) {
                if (spec.name == kDefinition) continue;
                names += (names.empty() ? "" : ", ") + spec.name;
            }
            problems.push_back("'" + nodeName + "' has no param '" + name + "' (its params: " + names + ")");
            continue;
        }
        const ParamSpec& spec = *found->second;
        if (readsKind(spec, value)) continue;
        problems.push_back(nodeName + "." + name + " takes a " + paramKindName(paramKindOf(spec.defaultValue)) +
                           (isMappable(spec) ? " (or a map object)" : "") + ", not " + paramValueJson(value).dump());
    }
    return problems;
}

}  // namespace quorvane
