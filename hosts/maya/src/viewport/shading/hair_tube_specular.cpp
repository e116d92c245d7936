/*
 * Derives the quorvaneHairTubeSpecular fragment by editing the XML of Maya's own hair specular
 * fragment, then registers it. ensureHairTubeSpecularFragment fetches that XML, passes it through
 * adaptHairTubeSpecular and keeps the outcome in shadingStates(), so later calls only read it
 * back. The edits are all or nothing: one failed step leaves nothing to register.
 */
#include "hair_tube_specular.h"

#include "shading_states.h"
#include "text_edits.h"

namespace quorvane::maya {

std::optional<std::string> adaptHairTubeSpecular(std::string text) {
    if (!replaceAll(text, "mayaHairTubeShaderSpecular", "quorvaneHairTubeSpecular")) return std::nullopt;
    // The bitangent input exactly as Maya declares it.
    if (!replaceFirst(text, "<float3 name=\"mayaBitangentIn\" semantic=\"bitangent\" flags=\"varyingInputParam\" />",
                      "")) {
        return std::nullopt;
    }
    // The text may hold either shading language or both, so one match is enough here and for the
    // uses below, where Tw takes the place of Bw.
    const bool hlslParameter = replaceAll(text, "float3 Bw, ", "");
    const bool glslParameter = replaceAll(text, "vec3 Bw, ", "");
    if (!hlslParameter && !glslParameter) return std::nullopt;
    const bool glslUse = replaceAll(text, "vec4(Bw, 0.0f)", "vec4(Tw, 0.0f)");
    const bool hlslUse = replaceAll(text, "float4(Bw, 0.0f)", "float4(Tw, 0.0f)");
    if (!glslUse && !hlslUse) return std::nullopt;
    // A leftover mention would refer to an input that was just removed, so it rejects the text.
    if (text.find("Bw") != std::string::npos || text.find("bitangent") != std::string::npos) return std::nullopt;
    return text;
}

bool ensureHairTubeSpecularFragment(MHWRender::MFragmentManager& manager) {
    FragmentState& state = shadingStates().hairTubeSpecular;
    if (state != FragmentState::Unknown) return state == FragmentState::Ready;
    // Failed is stored before the work starts, which makes each early return below final: later
    // calls return false without trying or warning again.
    state = FragmentState::Failed;
    if (manager.hasFragment("quorvaneHairTubeSpecular")) {
        state = FragmentState::Ready;
        return true;
    }
    MString maya;
    if (!manager.getFragmentXML("mayaHairTubeShaderSpecular", maya)) return false;
    const std::optional<std::string> adapted = adaptHairTubeSpecular(maya.asChar());
    if (!adapted) {
        shadingWarning("this Maya's hair specular fragment could not be adapted; the lit strands draw plain");
        return false;
    }
    if (manager.addShadeFragmentFromBuffer(adapted->c_str(), false).length() == 0) {
        shadingWarning("the strands' specular fragment did not register; the lit strands draw plain");
        return false;
    }
    state = FragmentState::Ready;
    return true;
}

}  // namespace quorvane::maya
