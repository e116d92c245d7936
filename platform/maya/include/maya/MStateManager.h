/*
 * Describes render states as plain structs, wraps them in read-only state objects and tracks which
 * blend and depth-stencil state is current. A caller fills a description, acquires a state from it
 * once through a static call, then sets that state on a manager around a draw. Reading the current
 * state first lets the caller put it back afterwards. Sampler states are acquired the same way but
 * are not set here: the manager holds no current sampler.
 */
#pragma once

// Viewport 2.0's render states: blend, depth-stencil and sampler states made
// once from descriptions and set around draws. Values follow Maya's
// enumerations.

#include <maya/MStatus.h>

namespace MHWRender {

class MBlendStateEnums {
public:
    // Counting starts at 1, so a zero is not a valid option. The implicit values depend on the
    // order: kOne is 2, kInvSourceAlpha is 6 and kInvDestinationColor is 10.
    enum BlendOption {
        kZero = 1, kOne, kSourceColor, kInvSourceColor, kSourceAlpha, kInvSourceAlpha,
        kDestinationAlpha, kInvDestinationAlpha, kDestinationColor, kInvDestinationColor
    };
    enum BlendOperation { kAdd = 1, kSubtract, kReverseSubtract, kMin, kMax };
};

// The default factors replace the target: source times one plus destination times zero leaves the
// source, for colour and alpha alike. Turning on blendEnable alone therefore changes nothing
// visible; the factors must be set too.
struct MTargetBlendDesc {
    bool blendEnable = false;
    MBlendStateEnums::BlendOption sourceBlend = MBlendStateEnums::kOne;
    MBlendStateEnums::BlendOption destinationBlend = MBlendStateEnums::kZero;
    MBlendStateEnums::BlendOperation blendOperation = MBlendStateEnums::kAdd;
    MBlendStateEnums::BlendOption alphaSourceBlend = MBlendStateEnums::kOne;
    MBlendStateEnums::BlendOption alphaDestinationBlend = MBlendStateEnums::kZero;
    MBlendStateEnums::BlendOperation alphaBlendOperation = MBlendStateEnums::kAdd;
    // The four low bits are set, one for each colour channel, so all of them are written.
    unsigned char targetWriteMask = 0x0f;
};

struct MBlendStateDesc {
    MTargetBlendDesc targetBlends[8];
    bool alphaToCoverageEnable = false;
    bool independentBlendEnable = false;
    // Assigning a fresh value keeps the defaults in one place, the member initialisers. All eight
    // targets are reset with it.
    void setDefaults() { *this = MBlendStateDesc(); }
};

struct MDepthStencilStateDesc {
    bool depthEnable = true;
    bool depthWriteEnable = true;
    // An int, because MStateManager and its CompareMode are declared further down. CompareMode
    // starts at 1, which makes kCompareLess 2.
    int depthFunc = 2;  // MStateManager::kCompareLess
    bool stencilEnable = false;
    void setDefaults() { *this = MDepthStencilStateDesc(); }
};

struct MSamplerStateDesc {
    int filter = 21;  // kMinMagMipLinear
    int addressU = 1, addressV = 1, addressW = 1;  // kTexWrap
    void setDefaults() { *this = MSamplerStateDesc(); }
};

// Keeps its own copy of the description, so changing the caller's struct afterwards does not alter
// the state. There is no setter: a different setting needs a new state.
template <typename Desc>
class MRenderState {
public:
    explicit MRenderState(const Desc& desc) : desc_(desc) {}
    const Desc& desc() const { return desc_; }

private:
    Desc desc_;
};
class MBlendState : public MBlendStateEnums, public MRenderState<MBlendStateDesc> {
public:
    using MRenderState::MRenderState;
};
class MDepthStencilState : public MRenderState<MDepthStencilStateDesc> {
public:
    using MRenderState::MRenderState;
};
class MSamplerState : public MRenderState<MSamplerStateDesc> {
public:
    using MRenderState::MRenderState;
};

class MStateManager {
public:
    enum CompareMode {
        kCompareNever = 1, kCompareLess, kCompareEqual, kCompareLessEqual, kCompareGreater,
        kCompareNotEqual, kCompareGreaterEqual, kCompareAlways
    };
    enum SamplerFilter { kMinMagMipPoint = 0, kMinMagLinear_MipPoint = 20, kMinMagMipLinear = 21, kAnisotropic = 85 };
    enum TextureAddress { kTexWrap = 1, kTexMirror = 2, kTexClamp = 3, kTexBorder = 4 };

    // A new state, kept for the process (the plug-in's one-time states are
    // never released).
    static const MBlendState* acquireBlendState(const MBlendStateDesc& desc);
    // Static like its siblings, so states can be made before any manager exists.
    static const MDepthStencilState* acquireDepthStencilState(const MDepthStencilStateDesc& desc);
    static const MSamplerState* acquireSamplerState(const MSamplerStateDesc& desc);

    // A draw starts with Maya's default states, never none.
    MStateManager();
    const MBlendState* getBlendState() const { return blend_; }
    MStatus setBlendState(const MBlendState* state);
    const MDepthStencilState* getDepthStencilState() const { return depth_; }
    MStatus setDepthStencilState(const MDepthStencilState* state);

private:
    // Plain pointers that the manager does not own or delete. They stay valid because acquired
    // states are kept for the life of the process.
    const MBlendState* blend_ = nullptr;
    const MDepthStencilState* depth_ = nullptr;
};

}  // namespace MHWRender
