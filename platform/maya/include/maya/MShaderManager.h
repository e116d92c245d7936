#pragma once

// Viewport 2.0's shaders: stock shader instances handed out and released
// through the shader manager, each with its named parameters.

#include <maya/MStatus.h>
#include <maya/MString.h>

#include <map>
#include <string>
#include <vector>

namespace MHWRender {

class MShaderInstance {
public:
    MStatus setParameter(const MString& parameterName, float value);
    MStatus setParameter(const MString& parameterName, const float* value);
    MStatus setIsTransparent(bool value);
    bool isTransparent() const { return transparent_; }

    int standinStock() const { return stock_; }
    // Parameter values as set, by name.
    const std::map<std::string, std::vector<float>>& standinParameters() const { return parameters_; }

private:
    friend class MShaderManager;
    explicit MShaderInstance(int stock);
    ~MShaderInstance() = default;

    int stock_;
    bool transparent_ = false;
    std::map<std::string, std::vector<float>> parameters_;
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

    MShaderInstance* getStockShader(MStockShader shaderId, void* preCb = nullptr, void* postCb = nullptr,
                                    bool useCache = true) const;
    // Releasing a null, unknown or already released instance fails.
    MStatus releaseShader(MShaderInstance* shader) const;
};

}  // namespace MHWRender
