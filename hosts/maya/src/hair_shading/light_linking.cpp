/*
 * Decides which lights in the scene do not light a given shape. It gathers the nodes that can
 * stand for the shape, collects the lights that the linkers' entries tie to those nodes, adds the
 * default light set, and then walks all lights in the DAG against these lists. A light is kept off
 * when an ignore entry names it, or when neither the default set nor a link entry lights it. The
 * sizes of the lists go to the shared shading statistics at the end.
 */
#include "light_linking.h"

#include "hair_draw.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnSet.h>
#include <maya/MItDag.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>
#include <maya/MSelectionList.h>

#include <algorithm>

namespace quorvane::maya {
namespace {

using Nodes = std::vector<MObject>;

// A null node is never held, so callers may pass the missing parent of a light without checking it
// first.
bool holds(const Nodes& nodes, const MObject& node) {
    return !node.isNull() && std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// The node connected into a plug, or null.
MObject sourceOf(const MPlug& plug) {
    // The flags ask for the source side only; a plug has at most one source, so the first entry is
    // the whole answer.
    MPlugArray sources;
    if (plug.isNull() || !plug.connectedTo(sources, true, false) || sources.length() == 0) return MObject();
    return sources[0].node();
}

// Linker entries may name the shape, its transform or a shading group, so all of them are
// returned. Shading groups are found as the destinations of instObjGroups.
Nodes objectsOf(const MDagPath& shapePath) {
    Nodes objects{shapePath.node()};
    MDagPath parent = shapePath;
    if (parent.pop() && parent.isValid()) objects.push_back(parent.node());
    const MPlug groups = MFnDependencyNode(shapePath.node()).findPlug("instObjGroups", true);
    // Physical indices visit just the elements that exist, whatever gaps the logical indices have.
    // Elements of every instance are read, not only the one for this path.
    for (unsigned int i = 0; !groups.isNull() && i < groups.numElements(); ++i) {
        MPlugArray targets;
        groups.elementByPhysicalIndex(i).connectedTo(targets, false, true);
        for (unsigned int t = 0; t < targets.length(); ++t) objects.push_back(targets[t].node());
    }
    return objects;
}

// The lights of one linker array whose object is among the groom's objects.
void linkedLights(const MFnDependencyNode& linker, const char* array, const char* lightChild, const char* objectChild,
                  const Nodes& objects, Nodes& out) {
    const MPlug entries = linker.findPlug(array, true);
    const MObject lightAttr = linker.attribute(lightChild);
    const MObject objectAttr = linker.attribute(objectChild);
    // A linker that lacks the array or either child attribute adds nothing.
    if (entries.isNull() || lightAttr.isNull() || objectAttr.isNull()) return;
    for (unsigned int i = 0; i < entries.numElements(); ++i) {
        const MPlug element = entries.elementByPhysicalIndex(i);
        const MPlug lightPlug = element.child(lightAttr);
        const MPlug objectPlug = element.child(objectAttr);
        if (lightPlug.isNull() || objectPlug.isNull()) continue;
        const MObject light = sourceOf(lightPlug);
        const MObject object = sourceOf(objectPlug);
        // An entry counts only with both ends connected. A light named for both the shape and its
        // transform is pushed twice, which leaves the membership tests alone but raises the
        // recorded count.
        if (!light.isNull() && !object.isNull() && holds(objects, object)) out.push_back(light);
    }
}

Nodes defaultLightSetMembers() {
    Nodes members;
    MSelectionList named;
    MObject set;
    if (!named.add("defaultLightSet") || !named.getDependNode(0, set) || !set.hasFn(MFn::kSet)) return members;
    MSelectionList list;
    // Without flattening, a set nested in this one is listed as a node of its own rather than as
    // its members.
    MFnSet(set).getMembers(list, false);
    for (unsigned int i = 0; i < list.length(); ++i) {
        MDagPath path;
        if (list.getDagPath(i, path) && path.isValid()) {
            members.push_back(path.node());
            MDagPath shape = path;
            // The set usually names transforms, so the shape below is added too; the comparison
            // avoids a second copy when the member already is the shape.
            if (shape.extendToShape() && !(shape.node() == path.node())) members.push_back(shape.node());
        } else {
            MObject node;
            if (list.getDependNode(i, node)) members.push_back(node);
        }
    }
    return members;
}

}  // namespace

std::vector<MDagPath> ignoredLightsOf(const MDagPath& shapePath) {
    std::vector<MDagPath> ignored;
    if (!shapePath.isValid()) return ignored;
    const Nodes objects = objectsOf(shapePath);
    Nodes ignoreList, linkList;
    for (MItDependencyNodes it(MFn::kLightLink); !it.isDone(); it.next()) {
        const MFnDependencyNode linker(it.thisNode());
        linkedLights(linker, "ignore", "lightIgnored", "objectIgnored", objects, ignoreList);
        linkedLights(linker, "link", "light", "object", objects, linkList);
    }
    const Nodes defaults = defaultLightSetMembers();
    for (MItDag it(MItDag::kDepthFirst, MFn::kLight); !it.isDone(); it.next()) {
        MDagPath light;
        if (!it.getPath(light)) continue;
        const MObject node = light.node();
        MDagPath parentPath = light;
        const MObject parent = parentPath.pop() ? parentPath.node() : MObject();
        // Both the light's shape and its transform are tried, since a connection may come from
        // either.
        const bool listedOff = holds(ignoreList, node) || holds(ignoreList, parent);
        const bool lit =
            holds(defaults, node) || holds(defaults, parent) || holds(linkList, node) || holds(linkList, parent);
        // An ignore entry wins over the default set and over a link entry.
        if (listedOff || !lit) ignored.push_back(light);
    }
    // Each call overwrites these figures, so they describe the last valid path asked about; an
    // invalid path returns earlier and leaves them as they were.
    uint64_t* linking = hairShadingStats().linking;
    linking[0] = objects.size();
    linking[1] = ignoreList.size();
    linking[2] = linkList.size();
    linking[3] = defaults.size();
    linking[4] = ignored.size();
    return ignored;
}

}  // namespace quorvane::maya
