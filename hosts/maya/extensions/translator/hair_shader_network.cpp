/*
 * Chooses the hair look of a groom and writes it as an Arnold shader network onto a translator's
 * nodes. The look comes from a leased evaluator or from a session built for the call, and decides
 * which of two colour branches runs. Lobe values are set and old colour links removed first, then
 * the branch links its own user data nodes. Nothing is kept here between calls: the translator's
 * tags are the only memory of the network.
 */
#include "hair_shader_network.h"

#include "node_evaluator.h"

#include <translators/NodeTranslator.h>

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>

#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/export/output_allocation.h>

#include <exception>
#include <string>
#include <utility>

namespace quorvane::maya {

namespace {

// Arnold's user_data_float returns its default where the attribute is missing, so these two values
// colour strands that carry no melanin data.
constexpr float kDefaultMelanin = 0.35f;
constexpr float kDefaultMelaninRedness = 0.2f;

// Can give null when the node cannot be added, so callers check before setting parameters.
AtNode* taggedNode(CNodeTranslator& translator, const char* type, const char* tag) {
    if (AtNode* node = translator.GetArnoldNode(tag)) return node;
    return translator.AddArnoldNode(type, tag);
}

// A node that takes no function set or has no "graph" plug gives an empty string, not an error;
// the session then decides what to make of it.
std::string graphText(const MObject& node) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return std::string();
    const MPlug plug = fn.findPlug("graph", true, &status);
    if (!status || plug.isNull()) return std::string();
    return plug.asString().asChar();
}

void exportColorNetwork(CNodeTranslator& translator, AtNode* shader) {
    AtNode* color = taggedNode(translator, "user_data_rgb", "defaultHairShaderColor");
    AtNode* gamma = taggedNode(translator, "color_correct", "defaultHairShaderGamma");
    if (color == nullptr || gamma == nullptr) return;
    const Vec3f fallback = defaultHairColor();
    AiNodeSetStr(color, AtString("attribute"), AtString("hair_color"));
    AiNodeSetRGB(color, AtString("default"), fallback.x, fallback.y, fallback.z);
    AiNodeSetFlt(gamma, AtString("gamma"), kArnoldBaseColorGamma);
    AiNodeLink(color, "input", gamma);
    AiNodeLink(gamma, "base_color", shader);
    // Without pigment the hair colour comes from base_color alone; any melanin left here would
    // darken the RGB colours.
    AiNodeSetFlt(shader, AtString("melanin"), 0.0f);
}

void exportMelaninNetwork(CNodeTranslator& translator, AtNode* shader, const HairLook& look) {
    // The dye is a constant, so this branch needs base_color to be unlinked, which the caller has
    // done; a link would override the value.
    AiNodeSetRGB(shader, AtString("base_color"), look.dye.x, look.dye.y, look.dye.z);
    AtNode* melanin = taggedNode(translator, "user_data_float", "defaultHairShaderMelanin");
    AtNode* redness = taggedNode(translator, "user_data_float", "defaultHairShaderRedness");
    // The two inputs are linked independently, so one missing node does not stop the other.
    if (melanin != nullptr) {
        AiNodeSetStr(melanin, AtString("attribute"), AtString("melanin"));
        AiNodeSetFlt(melanin, AtString("default"), kDefaultMelanin);
        AiNodeLink(melanin, "melanin", shader);
    }
    if (redness != nullptr) {
        AiNodeSetStr(redness, AtString("attribute"), AtString("melaninRedness"));
        AiNodeSetFlt(redness, AtString("default"), kDefaultMelaninRedness);
        AiNodeLink(redness, "melanin_redness", shader);
    }
}

}  // namespace

HairLook hairLookForExport(const MObject& node, const NodeEvaluator* lease) {
    HairLook look;
    // When the lease reports failure, whatever it put in `look` is dropped and the graph is read
    // instead.
    if (lease != nullptr && lease->hairLook(look)) return look;
    try {
        GroomData data;
        // Only the graph is filled in, since nothing but the look is asked of this session.
        data.graphJson = graphText(node);
        GroomSession session(std::move(data));
        return session.hairLook();
    } catch (const std::exception&) {
        // A graph the session cannot read renders with the default look.
        return HairLook();
    }
}

AtNode* exportHairShader(CNodeTranslator& translator, const HairLook& look) {
    outputAllocation("Arnold hair shader");
    AtNode* shader = taggedNode(translator, "standard_hair", "defaultHairShader");
    if (shader == nullptr) return nullptr;
    const RenderLobes lobes = renderShadingOf(look);
    AiNodeSetRGB(shader, AtString("specular_tint"), lobes.specularTint, lobes.specularTint, lobes.specularTint);
    AiNodeSetFlt(shader, AtString("roughness"), lobes.roughness);
    AiNodeSetFlt(shader, AtString("shift"), lobes.shift);
    // Keeps Arnold from adding its own random variation to the strands' melanin.
    AiNodeSetFlt(shader, AtString("melanin_randomize"), 0.0f);
    // A groom switched between colour kinds must not keep the old links.
    AiNodeUnlink(shader, "base_color");
    AiNodeUnlink(shader, "melanin");
    AiNodeUnlink(shader, "melanin_redness");
    // Either flag is enough: a look that only blends colours also takes the RGB branch.
    if (look.colorsByRgb || look.colorBlends) {
        exportColorNetwork(translator, shader);
    } else {
        exportMelaninNetwork(translator, shader, look);
    }
    return shader;
}

}  // namespace quorvane::maya
