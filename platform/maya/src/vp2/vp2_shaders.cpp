// Viewport 2.0's shader instances: stock shaders, fragment shaders made from
// registered fragments and effects compiled from text, each strict about
// the parameter names it has.

#include "vp2/vp2_state.h"

#include <maya/MDrawContext.h>
#include <maya/MHWGeometry.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MStateManager.h>
#include <mayastandin/shading.h>

#include <regex>

namespace mayastandin {

// Makes shader instances from three sources: stock ids, registered fragment XML and effect text.
// Each maker works out the parameter names the shader accepts, builds the instance and passes it
// through handOut, which records it as live until releaseShader takes it back. Fragment and effect
// requests can fail, because of the input or a refusal set by a test; they then return null and
// leave a message for getLastError. Parameter values are all stored as float vectors under their
// names, and setting a name the shader lacks is an error.
void refuseEffectCompile(const std::string& textContaining, MHWRender::DrawAPI api, const std::string& error) {
    viewportState().refusedCompiles.push_back({{textContaining, static_cast<int>(api)}, error});
}
int effectCompileCount() { return viewportState().effectCompiles; }
void refuseFragmentShader(const std::string& name) { viewportState().refusedFragmentShaders.insert(name); }

// Draws nothing itself: it runs the pre-draw callback and then the post-draw one, skipping either
// if unset, so a test can watch what they do to the context.
void drawWithShader(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                    MHWRender::MShaderInstance* shader) {
    if (!shader) return;
    if (auto pre = shader->standinPreDraw()) pre(context, items, shader);
    if (auto post = shader->standinPostDraw()) post(context, items, shader);
}

}  // namespace mayastandin

namespace MHWRender {

namespace {
// The parameters of each stock shader the plug-in takes.
std::set<std::string> stockParameters(int stock) {
    switch (stock) {
        case MShaderManager::k3dBlinnShader: return {"diffuseColor", "specularColor"};
        case MShaderManager::k3dSolidTextureShader: return {"map", "textureSampler"};
        case MShaderManager::k3dThickLineShader:
        case MShaderManager::k3dCPVThickLineShader: return {"solidColor", "lineWidth"};
        default: return {"solidColor"};
    }
}

// The property names of a fragment's or graph's XML.
std::set<std::string> propertyNames(const std::string& xml) {
    std::set<std::string> names;
    const size_t begin = xml.find("<properties>");
    const size_t end = xml.find("</properties>");
    // Without a complete properties block the shader simply has no parameters, and setting any of
    // them fails.
    if (begin == std::string::npos || end == std::string::npos || end < begin) return names;
    // Cut down to the block so that names elsewhere, such as the fragment's own, do not become
    // parameters. It needs to be a named variable, because the iterator's matches point into it.
    const std::string block = xml.substr(begin, end - begin);
    static const std::regex name("\\bname=\"([^\"]+)\"");
    for (std::sregex_iterator it(block.begin(), block.end(), name), stop; it != stop; ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// An effect's parameters: the identifiers of its text (uniforms among them).
std::set<std::string> identifiers(const std::string& text) {
    // No parsing is done, so keywords and types count as names too: "float4 tint;" yields both
    // float4 and tint. A name is rejected only if it appears nowhere in the text.
    std::set<std::string> names;
    static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
    for (std::sregex_iterator it(text.begin(), text.end(), word), stop; it != stop; ++it) names.insert(it->str());
    return names;
}

// New shaders must pass through here, because releaseShader refuses any pointer that is not in
// this set.
MShaderInstance* handOut(MShaderInstance* shader) {
    mayastandin::viewportState().liveShaders.insert(shader);
    return shader;
}
}  // namespace

// An index outside the list, negative ones included, gives null.
const MRenderItem* MRenderItemList::itemAt(int index) const {
    return index >= 0 && index < length() ? items_[static_cast<size_t>(index)] : nullptr;
}

// The set of names is settled here and later only checked against. The makers pass a stock id, or
// -1 for a fragment shader and -2 for an effect.
MShaderInstance::MShaderInstance(int stock, std::set<std::string> names, std::string source, DrawCallback pre,
                                 DrawCallback post)
    : stock_(stock), names_(std::move(names)), source_(std::move(source)), preDraw_(pre), postDraw_(post) {}

// The setters all end here. An unknown name changes nothing, and a known one has its whole vector
// replaced, whatever length or type it held before.
MStatus MShaderInstance::store(const MString& name, std::vector<float> value) {
    if (!names_.count(name.asChar())) return MStatus::kInvalidParameter;
    parameters_[name.asChar()] = std::move(value);
    return MStatus::kSuccess;
}

MStatus MShaderInstance::setParameter(const MString& parameterName, float value) {
    return store(parameterName, {value});
}

// Always reads four floats, so the array must have at least four even for a shorter parameter.
MStatus MShaderInstance::setParameter(const MString& parameterName, const float* value) {
    if (value == nullptr) return MStatus::kInvalidParameter;
    return store(parameterName, {value[0], value[1], value[2], value[3]});
}

MStatus MShaderInstance::setParameter(const MString& parameterName, int value) {
    // A float holds whole numbers exactly only up to 16777216; 16777217 would be stored as
    // 16777216.
    return store(parameterName, {static_cast<float>(value)});
}

MStatus MShaderInstance::setParameter(const MString& parameterName, bool value) {
    return store(parameterName, {value ? 1.0f : 0.0f});
}

// The sampler is flattened to four floats in the order filter, addressU, addressV, addressW; the
// rest of the description is not kept.
MStatus MShaderInstance::setParameter(const MString& parameterName, const MSamplerState& sampler) {
    const MSamplerStateDesc& desc = sampler.desc();
    return store(parameterName, {static_cast<float>(desc.filter), static_cast<float>(desc.addressU),
                                 static_cast<float>(desc.addressV), static_cast<float>(desc.addressW)});
}

// Gives the first component only. A name the shader accepts but that was never set fails just like
// an unknown one, and value is then left alone.
MStatus MShaderInstance::getParameter(const MString& parameterName, float& value) const {
    auto it = parameters_.find(parameterName.asChar());
    if (it == parameters_.end() || it->second.empty()) return MStatus::kInvalidParameter;
    value = it->second[0];
    return MStatus::kSuccess;
}

// Lists the names the shader accepts, set or not, in the sorted order of the std::set.
void MShaderInstance::parameterList(MStringArray& list) const {
    list.clear();
    for (const auto& name : names_) list.append(MString(name.c_str()));
}

// Only counts the call; parameter values take effect as soon as they are set.
MStatus MShaderInstance::updateParameters(const MDrawContext&) const {
    ++updates_;
    return MStatus::kSuccess;
}

MStatus MShaderInstance::setIsTransparent(bool value) {
    transparent_ = value;
    return MStatus::kSuccess;
}

MShaderInstance* MShaderManager::getStockShader(MStockShader shaderId, MShaderInstance::DrawCallback preCb,
                                                MShaderInstance::DrawCallback postCb, bool) const {
    return handOut(new MShaderInstance(shaderId, stockParameters(shaderId), {}, preCb, postCb));
}

MShaderInstance* MShaderManager::getFragmentShader(const MString& fragmentName, const MString& structOutputName,
                                                   bool, MShaderInstance::DrawCallback preCb,
                                                   MShaderInstance::DrawCallback postCb) const {
    auto& state = mayastandin::viewportState();
    auto it = state.fragments.find(fragmentName.asChar());
    // A refusal set by a test gives the same error as a fragment that was never registered, so
    // callers cannot tell the two apart.
    if (it == state.fragments.end() || state.refusedFragmentShaders.count(it->first)) {
        state.lastError = std::string("fragment ") + fragmentName.asChar() + " is not registered";
        return nullptr;
    }
    // For an output called outColor this looks for name="outColor" anywhere in the XML, not just
    // among the outputs.
    if (it->second.find(std::string("name=\"") + structOutputName.asChar() + "\"") == std::string::npos) {
        state.lastError = std::string("fragment ") + fragmentName.asChar() + " has no output " +
                          structOutputName.asChar();
        return nullptr;
    }
    // The fragment's name is stored as the shader's source, and its parameters come from the
    // properties block alone.
    return handOut(new MShaderInstance(-1, propertyNames(it->second), it->first, preCb, postCb));
}

MShaderInstance* MShaderManager::getEffectsBufferShader(const void* buffer, unsigned int size,
                                                        const MString& techniqueName, const MShaderCompileMacro*,
                                                        unsigned int, bool, MShaderInstance::DrawCallback preCb,
                                                        MShaderInstance::DrawCallback postCb) const {
    auto& state = mayastandin::viewportState();
    // Counted before any check, so failed compiles are included.
    ++state.effectCompiles;
    if (buffer == nullptr || size == 0) {
        state.lastError = "empty effect";
        return nullptr;
    }
    // Built from the size because the buffer need not end in a null character.
    const std::string text(static_cast<const char*>(buffer), size);
    const int api = static_cast<int>(MRenderer::theRenderer()->drawAPI());
    for (const auto& refusal : state.refusedCompiles) {
        // Both the draw API and the text must match, so an effect can be refused on one API and
        // compile on another. The first matching refusal supplies the error.
        if (refusal.first.second == api && text.find(refusal.first.first) != std::string::npos) {
            state.lastError = refusal.second;
            return nullptr;
        }
    }
    // Accepts technique, technique10 or technique11 before the name. The closing \b means that
    // asking for Main does not match MainShadow. The name goes into the pattern as written, so it
    // should be a plain identifier.
    const std::regex technique("\\btechnique(10|11)?\\s+" + std::string(techniqueName.asChar()) + "\\b");
    if (!std::regex_search(text, technique)) {
        state.lastError = std::string("technique ") + techniqueName.asChar() + " not found";
        return nullptr;
    }
    return handOut(new MShaderInstance(-2, identifiers(text), techniqueName.asChar(), preCb, postCb));
}

// The message stays until the next failure replaces it or the viewport is reset; a success does
// not clear it, so read it only after a null result.
MString MShaderManager::getLastError() { return MString(mayastandin::viewportState().lastError.c_str()); }

MStatus MShaderManager::releaseShader(MShaderInstance* shader) const {
    // The pointer is looked up by address and not dereferenced, so a second release, or a shader
    // not in the live set, is refused before the delete.
    if (shader == nullptr || mayastandin::viewportState().liveShaders.erase(shader) == 0) {
        return MStatus::kInvalidParameter;
    }
    delete shader;
    return MStatus::kSuccess;
}

}  // namespace MHWRender
