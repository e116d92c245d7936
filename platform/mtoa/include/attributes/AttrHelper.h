#pragma once

// Builds Maya attributes that mirror an Arnold node type's parameters: the
// parameter "min_pixel_width" with the prefix "ai_" becomes "aiMinPixelWidth".

#include <ai.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class CBaseAttrHelper {
public:
    CBaseAttrHelper(const AtNodeEntry* arnoldNodeEntry, const MString& prefix = "ai_");
    virtual ~CBaseAttrHelper() = default;

    // The Maya name of an Arnold parameter: the prefix and the parameter in
    // camel case ("ai_" and "mode" give "aiMode").
    MString GetMayaAttrName(const char* paramName) const;
    // Creates the attribute for the parameter and adds it; fails for a
    // parameter the Arnold type lacks or whose type has no Maya counterpart.
    MStatus MakeInput(const char* paramName);

protected:
    virtual MStatus addAttribute(MObject& attribute) = 0;

private:
    const AtNodeEntry* entry_;
    MString prefix_;
};

// Adds the attributes to a Maya node type as extension attributes, so every
// node of the type, present and future, has them.
class CExtensionAttrHelper : public CBaseAttrHelper {
public:
    CExtensionAttrHelper(const MString& nodeClassName, const AtNodeEntry* arnoldNodeEntry = nullptr,
                         const MString& prefix = "ai_");

protected:
    MStatus addAttribute(MObject& attribute) override;

private:
    MString nodeClass_;
};
