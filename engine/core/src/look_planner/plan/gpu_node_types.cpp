/*
 * Answers what the GPU look engine does with a node type, looked up by the type's name. Two
 * constant tables, one of rows with parameter lists and one of bare names for the types that pass
 * through, are merged by buildTable into a single map. The public queries go through gpuNodeType,
 * so an unknown name gets one answer from them all: null, false or no kind. A new type is
 * therefore added as a table row, with no change to the queries.
 */
#include "quorvane/look/gpu_node_types.h"

#include <quorvane/foundation/built_once.h>

#include <locale>
#include <sstream>

namespace quorvane {
namespace {

// Splits on whitespace into a set, so word order and repeats don't matter and an empty string
// gives an empty set. The classic locale keeps the splitting independent of whatever global locale
// the host program has set.
std::set<std::string> words(const char* text) {
    std::set<std::string> out;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string word;
    while (in >> word) out.insert(word);
    return out;
}

// Rows are filled by position, so the order of these fields has to match every line of kRows. The
// last three are lists of parameter names separated by spaces, and a parameter belongs in the list
// of its own kind.
struct Row {
    const char* type;
    bool runsAsStage;
    // Reported by gpuStageKind only when runsAsStage is true. Sculpt holds 3 here, the same as
    // Noise, yet has no stage kind.
    int32_t kind;
    const char* ramps;
    const char* vectors;
    const char* numbers;
};

// Wet runs as a clump stage; Sculpt only names what a drag of it may reach.
const Row kRows[] = {
    {"Interpolate", true, 0, "falloff", "", "limitDistance"},
    {"Length", true, 1, "", "", "affect keep fraction randomness seed"},
    {"Clump", true, 2, "volumizeProfile profile", "",
     "affect strength lockRadius repelRadius volumize flatness strengthRandom lockRadiusRandom seed"},
    {"Noise", true, 3, "profile", "", "affect amplitude frequency fraction octaves seed"},
    {"Curl", true, 4, "frequencyProfile profile", "weightDirection",
     "affect radius frequency randomness phase phaseRandom coilWidths spacingRandom weight seed"},
    {"Width", true, 5, "profile", "", "affect width randomness seed"},
    {"Part", true, 6, "profile", "", "affect strength width"},
    {"Gravity", true, 7, "stiffnessProfile", "", "affect strength stiffness"},
    {"Flyaway", true, 8, "", "", "affect stray fraction frequency start standOut lengthen seed"},
    {"Collide", true, 9, "", "", "affect offset"},
    {"Wind", true, 10, "profile", "", "affect strength gust frequency speed turbulence seed"},
    {"Blend", true, 11, "profile", "", "mix"},
    {"SelfCollide", true, 12, "profile", "", "affect strength packing"},
    {"Static", true, 13, "profile", "", "affect strength randomness"},
    {"Bend", true, 14, "", "direction", "affect angle start end randomness seed"},
    {"Direction", true, 15, "", "direction", "affect inclination roll strength inclinationRandom rollRandom seed"},
    {"Transform", true, 16, "", "translate rotate pivot translateRandom rotateRandom", "affect scale scaleRandom seed"},
    {"Displace", true, 17, "profile", "direction", "affect distance"},
    {"Twist", true, 18, "profile", "", "affect turns"},
    {"Smooth", true, 19, "profile", "", "affect strength scale"},
    {"RestoreLength", true, 20, "", "", "affect"},
    {"BlendNeighbors", true, 21, "profile", "", "affect strength"},
    {"Tangle", true, 22, "", "", "affect strength start span reach"},
    {"Flow", true, 23, "", "", "affect lift bend rollRandom seed"},
    {"Jiggle", true, 24, "profile", "", "affect strength frequency damping history"},
    {"MeshCut", true, 25, "", "", "affect offset"},
    {"Merge", true, 26, "", "", ""},
    {"Cull", true, 27, "", "", ""},
    {"Split", true, 28, "", "", ""},
    {"Mirror", true, 29, "", "", ""},
    {"Wet", true, 2, "", "", "affect wetness"},
    {"Sculpt", false, 3, "", "", "strength"},
};

// A name here must not also stand in kRows: the rows go into the map first and emplace keeps an
// existing entry, so the repeat would be dropped without notice.
const char* const kPassingTypes[] = {"HairColor", "Bands",      "FeatherColor", "Attribute",
                                     "RenderData", "Cards",     "StrandMesh",   "Instance"};

std::unordered_map<std::string, GpuNodeType> buildTable() {
    std::unordered_map<std::string, GpuNodeType> table;
    for (const Row& row : kRows) {
        GpuNodeType type;
        type.runsAsStage = row.runsAsStage;
        type.stageKind = row.kind;
        type.rampParams = words(row.ramps);
        type.vectorParams = words(row.vectors);
        type.numberParams = words(row.numbers);
        table.emplace(row.type, std::move(type));
    }
    for (const char* name : kPassingTypes) {
        // Only the flag is set. The parameter sets stay empty, so gpuReadsParam is false for these
        // types whatever parameter is asked.
        GpuNodeType type;
        type.passesThrough = true;
        table.emplace(name, std::move(type));
    }
    return table;
}

}  // namespace

const std::unordered_map<std::string, GpuNodeType>& gpuNodeTypes() {
    // A function static is first constructed when a caller gets here, so code that runs during
    // another file's static initialisation can already ask for the table.
    static BuiltOnce<const std::unordered_map<std::string, GpuNodeType>> table;
    return table.get(buildTable);
}

// The match is exact and case sensitive: "Clump" finds its row, "clump" gives null. The pointer
// leads into the shared table, so callers neither own nor free it.
const GpuNodeType* gpuNodeType(const std::string& typeName) {
    const auto& table = gpuNodeTypes();
    const auto it = table.find(typeName);
    return it == table.end() ? nullptr : &it->second;
}

bool gpuPassesThrough(const std::string& typeName) {
    const GpuNodeType* row = gpuNodeType(typeName);
    return row && row->passesThrough;
}

// Empty both for an unknown name and for a row that is no stage. Interpolate's kind is 0, so
// callers have to test the optional itself and not its value.
std::optional<int32_t> gpuStageKind(const std::string& typeName) {
    const GpuNodeType* row = gpuNodeType(typeName);
    if (!row || !row->runsAsStage) return std::nullopt;
    return row->stageKind;
}

// Looks under the type's own row, not under its stage kind. Wet shares kind 2 with Clump but lists
// only affect and wetness, so Wet with "strength" is false while Clump with "strength" is true.
bool gpuReadsParam(const std::string& typeName, const std::string& param) {
    const GpuNodeType* row = gpuNodeType(typeName);
    return row && (row->rampParams.count(param) || row->vectorParams.count(param) || row->numberParams.count(param));
}

bool gpuRampParam(const std::string& typeName, const std::string& param) {
    const GpuNodeType* row = gpuNodeType(typeName);
    return row && row->rampParams.count(param);
}

bool gpuVectorParam(const std::string& typeName, const std::string& param) {
    const GpuNodeType* row = gpuNodeType(typeName);
    return row && row->vectorParams.count(param);
}

}  // namespace quorvane
