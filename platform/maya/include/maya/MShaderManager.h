#pragma once

// Viewport 2.0's shaders: stock shaders, fragment shaders and effects handed
// out and released through the shader manager, each with its named
// parameters and optional draw callbacks.

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace MHWRender {

class MDrawContext;
class MRenderItem;
class MSamplerState;
class MShaderInstance;
struct MTextureAssignment;

// The render items one draw call covers, as the draw callbacks see them.
class MRenderItemList {
public:
    int length() const { return static_cast<int>(items_.size()); }
    const MRenderItem* itemAt(int index) const;
    void standinAppend(const MRenderItem* item) { items_.push_back(item); }

private:
    std::vector<const MRenderItem*> items_;
};

class MShaderInstance {
public:
    typedef void (*DrawCallback)(MDrawContext& context, const MRenderItemList& renderItemList,
                                 MShaderInstance* shaderInstance);

    // Setting a name the shader lacks fails, as Maya does.
    MStatus setParameter(const MString& parameterName, float value);
    MStatus setParameter(const MString& parameterName, const float* value);
    MStatus setParameter(const MString& parameterName, int value);
    MStatus setParameter(const MString& parameterName, bool value);
    MStatus setParameter(const MString& parameterName, const MSamplerState& sampler);
    // A texture (vp2_textures.cpp); the stand-in keeps its handle's bits.
    MStatus setParameter(const MString& parameterName, MTextureAssignment& textureAssignment);
    MStatus getParameter(const MString& parameterName, float& value) const;
    void parameterList(MStringArray& list) const;
    MStatus updateParameters(const MDrawContext& context) const;
    MStatus setIsTransparent(bool value);
    bool isTransparent() const { return transparent_; }

    // -1 for fragment shaders, -2 for effects.
    int standinStock() const { return stock_; }
    // Parameter values as set, by name (floats; ints and bools as 0/1;
    // samplers as their filter and address values).
    const std::map<std::string, std::vector<float>>& standinParameters() const { return parameters_; }
    const std::string& standinSource() const { return source_; }  // fragment name or technique
    DrawCallback standinPreDraw() const { return preDraw_; }
    DrawCallback standinPostDraw() const { return postDraw_; }
    int standinUpdates() const { return updates_; }

private:
    friend class MShaderManager;
    MShaderInstance(int stock, std::set<std::string> names, std::string source, DrawCallback pre,
                    DrawCallback post);
    ~MShaderInstance() = default;
    MStatus store(const MString& name, std::vector<float> value);

    int stock_;
    std::set<std::string> names_;
    std::string source_;
    DrawCallback preDraw_ = nullptr, postDraw_ = nullptr;
    bool transparent_ = false;
    mutable int updates_ = 0;
    std::map<std::string, std::vector<float>> parameters_;
};

struct MShaderCompileMacro {
    MString mName;
    MString mDefinition;
};

class MShaderManager {
public:
    enum MStockShader {
        k3dSolidShader = 0,
        k3dBlinnShader = 1,
        k3dDefaultMaterialShader = 2,
        k3dSolidTextureShader = 3,
        k3dThickLineShader = 10,
        k3dCPVThickLineShader = 11,
        k3dCPVSolidShader = 18
    };

    MShaderInstance* getStockShader(MStockShader shaderId, MShaderInstance::DrawCallback preCb = nullptr,
                                    MShaderInstance::DrawCallback postCb = nullptr, bool useCache = true) const;
    // A registered fragment or fragment graph; its parameters are the
    // properties its XML declares. Null when it is not registered.
    MShaderInstance* getFragmentShader(const MString& fragmentName, const MString& structOutputName,
                                       bool decorateFragment, MShaderInstance::DrawCallback preCb = nullptr,
                                       MShaderInstance::DrawCallback postCb = nullptr) const;
    // An effect compiled from text for the current draw API; null when the
    // text lacks the technique or the stand-in was told the text fails.
    MShaderInstance* getEffectsBufferShader(const void* buffer, unsigned int size, const MString& techniqueName,
                                            const MShaderCompileMacro* macros = nullptr,
                                            unsigned int numberOfMacros = 0, bool useEffectCache = true,
                                            MShaderInstance::DrawCallback preCb = nullptr,
                                            MShaderInstance::DrawCallback postCb = nullptr) const;
    static MString getLastError();
    // Releasing a null, unknown or already released instance fails.
    MStatus releaseShader(MShaderInstance* shader) const;
};

}  // namespace MHWRender
