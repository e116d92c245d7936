#pragma once

// The three plates every host can draw without a scene ("quorvane:scale",
// "quorvane:scaleRound", "quorvane:scaleShield"), their generator, and the
// listings of the scene meshes a graph or a prototype text names.

#include <quorvane/foundation/instance_prototype.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane {

// The nine numbers of a plate; the defaults are those of "quorvane:scale".
struct PlateShape {
    int32_t rows = 6;         // grid rows along the length (at least 2)
    int32_t columns = 4;      // grid columns across (at least 2)
    float width = 1.0f;       // full width at the widest point; the length is 1
    float rootWidth = 0.55f;  // width at the root, a share of the full width
    float widestAt = 0.35f;   // where along the length it is widest, 0.05 to 0.95
    float tipShape = 1.0f;    // 0 elliptic (round) to 1 cosine (pointed)
    float height = 0.1f;      // dome thickness at the centre
    float rimHeight = 0.35f;  // rim thickness, a share of height
    float ridge = 0.04f;      // keel along the centre line
};

// "quorvane:scale", "quorvane:scaleRound", "quorvane:scaleShield".
std::vector<std::string> builtinPrototypeNames();
// The plate of that exact name, or null. Pointers stay valid for the process.
const InstancePrototype* builtinPrototypeMesh(const std::string& name);
const std::map<std::string, InstancePrototype>& builtinPrototypeTable();

InstancePrototype makePlatePrototype(const PlateShape& shape);
// Half the plate's width at t along it (0 root, 1 tip).
float plateHalfWidth(const PlateShape& shape, float t);

// The names of a prototype text: commas count as spaces; no name gives none.
std::vector<std::string> splitPrototypeNames(const std::string& text);

// The scene meshes (not built in) that the graph's Instance and Scales nodes
// name, sorted and unique; an unreadable graph gives none.
std::vector<std::string> graphMeshPrototypes(const std::string& graphJson);

// The names of a prototype text that are not built in and that `has` (may be
// empty) does not know, in order of first appearance.
std::vector<std::string> missingInstancePrototypes(const std::string& text,
                                                   const std::function<bool(const std::string&)>& has);

}  // namespace quorvane
