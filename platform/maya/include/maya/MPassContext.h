/*
 * Carries the semantics and the identifier of one render pass, set by a test and read back by
 * drawing code. The shared semantic strings are static members to compare the list against.
 */
#pragma once

// The render pass a draw belongs to, named by its semantics.

#include <maya/MString.h>
#include <maya/MStringArray.h>

namespace MHWRender {

class MPassContext {
public:
    static const MString kColorPassSemantic;
    static const MString kShadowPassSemantic;
    static const MString kPointLightShadowPassSemantic;
    static const MString kDepthPassSemantic;
    static const MString kNormalDepthPassSemantic;
    static const MString kSelectionPassSemantic;
    static const MString kMotionVectorPassSemantic;

    // Returns a reference to the member, so a later standinSetSemantics changes what the caller
    // sees.
    const MStringArray& passSemantics() const { return semantics_; }
    const MString& passIdentifier() const { return identifier_; }
    void standinSetIdentifier(const MString& identifier) { identifier_ = identifier; }
    void standinSetSemantics(const MStringArray& semantics) { semantics_ = semantics; }

private:
    MStringArray semantics_;
    MString identifier_;
};

}  // namespace MHWRender
