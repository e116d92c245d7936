/*
 * Reads a node's dynamic ctl_ attributes as named floats, and bakes the weights and animation
 * curves of slotted corrective layers into their JSON text. Control reads go in two stages: a list
 * of attributes is gathered from the node, then values are read from that list through plugs or a
 * data block. A NodeInputCache can keep the list, but the values are read afresh on each call. A
 * slotted layer takes its weight from a correctiveWeight element and, when an animation curve
 * drives that element, samples of the curve in seconds.
 */
#include "controls.h"

#include "node_plugs.h"
#include "node_settings.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFn.h>
#include <maya/MFnAnimCurve.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MIntArray.h>
#include <maya/MTime.h>

#include <quorvane/guides/correctives.h>
#include <quorvane/graph/frame_time.h>

#include <algorithm>
#include <cmath>

namespace quorvane::maya {

namespace {

constexpr const char* kPrefix = "ctl_";
// Must equal the length of kPrefix and the 4 written out in controlName, because the value readers
// cut this many characters off each name.
constexpr std::size_t kPrefixLength = 4;

bool controlName(const std::string& name) { return name.size() > kPrefixLength && name.compare(0, 4, kPrefix) == 0; }

// The animation curve driving the plug: its source, or that source's own source once.
MObject weightCurve(const MPlug& element) {
    if (!element.isDestination()) return MObject();
    MPlug source = element.source();
    // Step 0 tests the node feeding the plug, step 1 the node feeding that source plug. A source
    // plug with no incoming connection ends the walk, so a node that computes its output from
    // other inputs yields a null object.
    for (int step = 0; step < 2 && !source.isNull(); ++step) {
        const MObject node = source.node();
        if (node.hasFn(MFn::kAnimCurve)) return node;
        if (!source.isDestination()) break;
        source = source.source();
    }
    return MObject();
}

// Samples at the key times and at whole frames, so keys between frames are kept: keys at 1.5 and 3
// give frames 1, 1.5, 2 and 3.
std::vector<std::pair<double, float>> sampledCurve(const MObject& curveNode) {
    std::vector<std::pair<double, float>> samples;
    MFnAnimCurve curve(curveNode);
    const unsigned int keys = curve.numKeys();
    // Has to come before keys - 1 below, which would wrap around for an unsigned zero.
    if (keys == 0) return samples;
    const MTime::Unit unit = MTime::uiUnit();
    std::vector<double> frames;
    for (unsigned int k = 0; k < keys; ++k) frames.push_back(curve.time(k).as(unit));
    const double first = std::floor(curve.time(0).as(unit));
    const double last = std::ceil(curve.time(keys - 1).as(unit));
    for (double f = first; f <= last + 1e-9; f += 1.0) frames.push_back(f);
    std::sort(frames.begin(), frames.end());
    const double fps = sceneFramesPerSecond();
    bool any = false;
    double previous = 0.0;
    for (double f : frames) {
        // A key on a whole frame is in the sorted list twice but is sampled once. The flag lets
        // the first frame through whatever its value: with previous starting at 0, a curve
        // beginning at frame -5 would otherwise lose its frames up to 0.
        if (any && f - previous <= 1e-6) continue;
        any = true;
        previous = f;
        samples.emplace_back(frameToSeconds(f, fps), static_cast<float>(curve.evaluate(MTime(f, unit))));
    }
    return samples;
}

}  // namespace

bool isControlAttribute(const MObject& attribute) {
    MStatus status;
    MFnAttribute fn(attribute, &status);
    return status && fn.isDynamic() && controlName(fn.name().asChar());
}

std::vector<MObject> listControlAttributes(const MObject& node) {
    std::vector<MObject> controls;
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return controls;
    for (unsigned int i = 0; i < fn.attributeCount(); ++i) {
        const MObject attribute = fn.attribute(i);
        if (!isControlAttribute(attribute)) continue;
        const MPlug plug = fn.findPlug(attribute, true);
        if (plug.isNull() || plug.isArray() || plug.isCompound()) continue;
        controls.push_back(attribute);
    }
    return controls;
}

// Keys are the names without the prefix, so ctl_width is stored as width. Pass only attributes
// that satisfy isControlAttribute, since substr throws on a name shorter than the prefix.
std::map<std::string, float> readControlValues(const MObject& node, const std::vector<MObject>& attributes) {
    std::map<std::string, float> values;
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return values;
    for (const MObject& attribute : attributes) {
        const MPlug plug = fn.findPlug(attribute, true);
        if (plug.isNull()) continue;
        values[std::string(MFnAttribute(attribute).name().asChar()).substr(kPrefixLength)] = plug.asFloat();
    }
    return values;
}

std::map<std::string, float> readControlValues(MDataBlock& data, const std::vector<MObject>& attributes) {
    std::map<std::string, float> values;
    for (const MObject& attribute : attributes) {
        MStatus status;
        MDataHandle handle = data.inputValue(attribute, &status);
        // A failed read leaves the control out of the map instead of storing 0.
        if (!status) continue;
        values[std::string(MFnAttribute(attribute).name().asChar()).substr(kPrefixLength)] = handle.asFloat();
    }
    return values;
}

std::map<std::string, float> readControls(const MObject& node, NodeInputCache* cache) {
    if (!cache) return readControlValues(node, listControlAttributes(node));
    // While this flag holds, the node is not searched again, so a ctl_ attribute added later is
    // read only once the flag has been cleared.
    if (!cache->controlsListed) {
        cache->controlAttributes = listControlAttributes(node);
        cache->controlsListed = true;
    }
    return readControlValues(node, cache->controlAttributes);
}

float readCorrectiveWeight(const MObject& node, int slot) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status || slot < 0) return 1.0f;
    const MPlug weights = nodePlug(fn, "correctiveWeight");
    if (weights.isNull()) return 1.0f;
    MIntArray indices;
    weights.getExistingArrayAttributeIndices(indices);
    // With existing elements 0 and 3, slot 3 reads its element, while slot 1 gives 1 instead of
    // the attribute's default.
    for (unsigned int i = 0; i < indices.length(); ++i)
        if (indices[i] == slot) return weights.elementByLogicalIndex(static_cast<unsigned int>(slot)).asFloat();
    return 1.0f;
}

std::string resolveCorrectives(const MObject& node, const std::string& text) {
    if (text.size() <= 5 || text.find("\"slot\"") == std::string::npos) return text;
    Correctives correctives;
    try {
        correctives = Correctives::fromJson(text);
    } catch (const std::exception&) {
        return text;
    }
    MFnDependencyNode fn(node);
    const MPlug weights = nodePlug(fn, "correctiveWeight");
    for (CorrectiveLayer& layer : correctives.layers) {
        if (layer.slot < 0) continue;
        // Set ahead of the continue statements below, so a slotted layer drops any curve the text
        // already carried even when its plug has no animation.
        layer.holdBefore = true;
        layer.holdAfter = true;
        layer.weightCurve.clear();
        layer.weight = readCorrectiveWeight(node, layer.slot);
        if (weights.isNull()) continue;
        MStatus status;
        const MPlug element = weights.elementByLogicalIndex(static_cast<unsigned int>(layer.slot), &status);
        if (!status || element.isNull()) continue;
        const MObject curve = weightCurve(element);
        if (!curve.isNull()) layer.weightCurve = sampledCurve(curve);
    }
    return correctives.toJson();
}

}  // namespace quorvane::maya
