// The assigned material's colour for the lit hair, read through the
// network shapes the groom's render setup uses.

#include "material_color.h"

#include "groom_shape.h"

#include <quorvane/foundation/hair_color.h>

#include <maya/MFnDependencyNode.h>
#include <maya/MPlugArray.h>

namespace quorvane::maya {

namespace {

// Returns a null plug for a null node, an object that is not a dependency node or an unknown
// attribute. Callers can therefore probe for optional attributes and test only isNull.
MPlug plugOf(const MObject& node, const MString& attribute) {
    if (node.isNull()) return MPlug();
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return MPlug();
    MPlug plug = fn.findPlug(attribute, false, &status);
    return status ? plug : MPlug();
}

bool connectedAsDestination(const MPlug& plug) { return !plug.isNull() && plug.isDestination(); }

MString typeOf(const MObject& node) { return MFnDependencyNode(node).typeName(); }

}  // namespace

// On failure out is left untouched, so a caller's preset values survive. Anything but a compound
// of exactly three children is refused.
bool readFloat3(const MObject& node, const MString& attribute, float out[3]) {
    const MPlug plug = plugOf(node, attribute);
    if (plug.isNull() || plug.numChildren() != 3) return false;
    for (unsigned int i = 0; i < 3; ++i) out[i] = plug.child(i).asFloat();
    return true;
}

// Returns the plug where the dry value enters, which may itself be connected, or be null if a
// layer lacks the expected input. The limit of four steps also ends the walk on a cyclic network.
MPlug traceWetInputs(MPlug plug) {
    // Wetness layers multiply the dry value in; their first input is it.
    for (int step = 0; step < 4; ++step) {
        if (!connectedAsDestination(plug)) break;
        const MPlug source = plug.source();
        const MObject node = source.node();
        MFnDependencyNode fn(node);
        // Both tests are needed: an artist's own multiplyDivide without "_wet" in its name is part
        // of the look and has to stop the walk.
        if (fn.typeName() != "multiplyDivide" || fn.name().indexW("_wet") < 0) break;
        // The last argument asks for the long attribute name. A scalar chain through outputX
        // continues at input1X, while a chain through the whole output continues at the compound
        // input1.
        const MString part = source.partialName(false, false, false, false, false, true);
        plug = plugOf(node, part == "outputX" || part == "ox" ? "input1X" : "input1");
    }
    return plug;
}

bool isFedByNodeType(const MObject& node, const MString& attribute, const MString& type) {
    const MPlug p = traceWetInputs(plugOf(node, attribute));
    if (!connectedAsDestination(p)) return false;
    MObject n = p.source().node();
    // One colour correction is looked through, by way of its input. Wet layers are traced only in
    // front of it, not behind it.
    if (typeOf(n) == "aiColorCorrect") {
        const MPlug input = plugOf(n, "input");
        if (!connectedAsDestination(input)) return false;
        n = input.source().node();
    }
    return typeOf(n) == type;
}

// Check found before using the result, since 0 is also a valid mean.
float groomChannelAverage(const MaterialGroom& groom, const MString& channel, bool& found) {
    found = false;
    if (!groom.cache) return 0.0f;
    const auto mean = channelAverage(groom.strands, channel.asChar(), *groom.cache);
    found = mean.first;
    return mean.second;
}

// The dry value is returned, without the factors of the wet layers passed on the way. A connected
// plug tries the groom channel named by the source's "attribute", then the source's "default",
// then the plug's own evaluated value.
float readMaterialFloat(const MaterialGroom& groom, const MObject& node, const MString& attribute) {
    const MPlug p = traceWetInputs(plugOf(node, attribute));
    if (p.isNull()) return 0.0f;
    if (!p.isDestination()) return p.asFloat();
    const MObject n = p.source().node();
    const MPlug channel = plugOf(n, "attribute");
    if (!channel.isNull()) {
        bool found = false;
        const float average = groomChannelAverage(groom, channel.asString(), found);
        if (found) return average;
    }
    const MPlug fallback = plugOf(n, "default");
    return fallback.isNull() ? p.asFloat() : fallback.asFloat();
}

namespace {

bool hasStrandChannel(const MaterialGroom& groom, const char* name) {
    return groom.strands && groom.strands->strandChannel(name) != nullptr;
}

// The shader's own colour, or false when the groom's colours should stand in.
bool shaderColor(const MaterialGroom& groom, const MObject& shader, std::array<float, 3>& out) {
    if (typeOf(shader) == "aiStandardHair") {
        // Both conditions are required. A user-data node on a groom with neither channel has
        // nothing to stand in for it, so the shader's values are used.
        const bool groomColours = hasStrandChannel(groom, "colorR") || hasStrandChannel(groom, "melanin");
        if (groomColours && (isFedByNodeType(shader, "baseColor", "aiUserDataColor") ||
                             isFedByNodeType(shader, "melanin", "aiUserDataFloat")))
            return false;
        float base[3] = {1.0f, 1.0f, 1.0f};
        if (!readFloat3(shader, "baseColor", base)) base[0] = base[1] = base[2] = 1.0f;
        const Vec3f c =
            melaninColor(readMaterialFloat(groom, shader, "melanin"),
                         readMaterialFloat(groom, shader, "melaninRedness"), Vec3f(base[0], base[1], base[2]));
        out = {c.x, c.y, c.z};
        return true;
    }
    // The first name with three children wins, so a shader's input colour is preferred to its
    // outColor.
    for (const char* name : {"baseColor", "color", "outColor"}) {
        float c[3];
        if (readFloat3(shader, name, c)) {
            out = {c[0], c[1], c[2]};
            return true;
        }
    }
    return false;
}

}  // namespace

MaterialColor hairColorFromMaterial(const MObject& shape, const MaterialGroom& groom) {
    MaterialColor result;
    float display[3] = {0.0f, 0.0f, 0.0f};
    {
        // Read first because it serves twice: as the answer when the material is off and as the
        // base of the fallback.
        const MPlug color(shape, GroomShape::displayColor);
        for (unsigned int i = 0; i < 3 && i < color.numChildren(); ++i) display[i] = color.child(i).asFloat();
    }
    if (!MPlug(shape, GroomShape::useMaterialColor).asBool()) {
        result.color = {display[0], display[1], display[2]};
        return result;
    }
    const MPlug groups = plugOf(shape, "instObjGroups");
    if (!groups.isNull() && groups.numElements() > 0) {
        MPlugArray targets;
        // The flags ask for the plugs this one feeds, since the shape is the source of its set
        // membership. Only the first instance's element is looked at.
        groups.elementByPhysicalIndex(0).connectedTo(targets, false, true);
        for (unsigned int i = 0; i < targets.length(); ++i) {
            const MObject group = targets[i].node();
            if (typeOf(group) != "shadingEngine") continue;
            // Stored before the shader is checked, so the caller learns of the group even when it
            // has no surface shader or the groom's colours take over.
            result.shadingGroup = group;
            const MPlug surface = plugOf(group, "surfaceShader");
            if (!connectedAsDestination(surface)) continue;
            result.shader = surface.source().node();
            if (shaderColor(groom, result.shader, result.color)) return result;
        }
    }
    // Reached without a usable shader colour, or when shaderColor handed over to the groom.
    // Without a cache no average can be taken, so the display colour is used as it is.
    result.perStrand = true;
    const Vec3f c = groom.cache
                        ? averageLookColor(groom.strands, Vec3f(display[0], display[1], display[2]), *groom.cache)
                        : Vec3f(display[0], display[1], display[2]);
    result.color = {c.x, c.y, c.z};
    return result;
}

}  // namespace quorvane::maya
