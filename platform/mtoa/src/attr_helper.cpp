// Maya attributes mirroring Arnold parameters, added as extension attributes.

#include "model.h"

#include <attributes/AttrHelper.h>

#include <maya/MFnAttribute.h>
#include <maya/MNodeClass.h>

#include <cctype>

namespace mtoastandin {

// Turns an Arnold parameter into a Maya attribute with the same default: MakeInput looks the
// parameter up in the node entry, names and creates the attribute, then hands it to the virtual
// addAttribute, which CExtensionAttrHelper uses to extend a node class. The naming function is
// shared with CNodeTranslator::ProcessParameter, so the names created here are the ones looked up
// at export. That function uses "ai_", so attributes made with another prefix are found there only
// when their name is passed in.
std::string camelAttributeName(const std::string& prefix, const std::string& param) {
    const std::string joined = prefix + param;
    std::string out;
    bool upper = false;
    for (char c : joined) {
        if (c == '_') {
            // An underscore is dropped and raises the next letter only once something has been
            // written: "ai_self_shadows" gives "aiSelfShadows", but "_mode" gives "mode".
            upper = !out.empty();
            continue;
        }
        // The cast matters because toupper is undefined for a negative char.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

}  // namespace mtoastandin

CBaseAttrHelper::CBaseAttrHelper(const AtNodeEntry* arnoldNodeEntry, const MString& prefix)
    : entry_(arnoldNodeEntry), prefix_(prefix) {}

MString CBaseAttrHelper::GetMayaAttrName(const char* paramName) const {
    return MString(mtoastandin::camelAttributeName(prefix_.asChar(), paramName ? paramName : "").c_str());
}

MStatus CBaseAttrHelper::MakeInput(const char* paramName) {
    const AtParamEntry* param = paramName ? AiNodeEntryLookUpParameter(entry_, AtString(paramName)) : nullptr;
    if (param == nullptr)
        return MStatus(MStatus::kInvalidParameter,
                       MString("no Arnold parameter ") + (paramName ? paramName : "(null)"));
    const MString name = GetMayaAttrName(paramName);
    const AtParamValue* value = AiParamGetDefault(param);
    MObject attribute;
    MFnNumericAttribute numeric;
    switch (AiParamGetType(param)) {
        case AI_TYPE_BOOLEAN:
            attribute = numeric.create(name, name, MFnNumericData::kBoolean, value->BOOL() ? 1.0 : 0.0);
            break;
        case AI_TYPE_BYTE:
            attribute = numeric.create(name, name, MFnNumericData::kByte, value->BYTE());
            break;
        case AI_TYPE_INT:
            attribute = numeric.create(name, name, MFnNumericData::kInt, value->INT());
            break;
        case AI_TYPE_UINT:
            // Unsigned parameters share the signed kInt type, and ProcessParameter casts the value
            // back when it exports.
            attribute = numeric.create(name, name, MFnNumericData::kInt, value->UINT());
            break;
        case AI_TYPE_FLOAT:
            attribute = numeric.create(name, name, MFnNumericData::kFloat, value->FLT());
            break;
        case AI_TYPE_ENUM: {
            MFnEnumAttribute enumeration;
            attribute = enumeration.create(name, name, static_cast<short>(value->INT()));
            const AtEnum words = AiParamGetEnum(param);
            // The word list ends at a null entry. Each field's value is its index in that list,
            // which is the number ProcessParameter later writes to the Arnold parameter.
            for (short i = 0; words && words[i]; ++i) enumeration.addField(words[i], i);
            break;
        }
        default:
            // Leaving here keeps an unsupported type from adding anything to the node class.
            return MStatus(MStatus::kNotImplemented, MString("no Maya attribute for Arnold parameter ") + paramName);
    }
    if (attribute.isNull()) return MStatus(MStatus::kFailure, MString("could not create ") + name);
    MFnAttribute fn(attribute);
    // The flags are set on the definition before addAttribute passes it on; storable lets values
    // be saved with the scene.
    fn.setKeyable(true);
    fn.setStorable(true);
    return addAttribute(attribute);
}

CExtensionAttrHelper::CExtensionAttrHelper(const MString& nodeClassName, const AtNodeEntry* arnoldNodeEntry,
                                           const MString& prefix)
    : CBaseAttrHelper(arnoldNodeEntry, prefix), nodeClass_(nodeClassName) {}

MStatus CExtensionAttrHelper::addAttribute(MObject& attribute) {
    return MNodeClass(nodeClass_).addExtensionAttribute(attribute);
}
