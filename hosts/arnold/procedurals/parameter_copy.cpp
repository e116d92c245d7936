/*
 * Copies settings by name from one node to another, such as from the procedural to a child. The
 * two lists of names go through copyParameters, which hands each name to copyParameter, where the
 * types are compared and the matching getter and setter chosen. No state is kept between calls.
 */
#include "parameter_copy.h"

namespace quorvane::arnold {

bool copyParameter(const AtNode* source, AtNode* target, const char* name) {
    if (source == nullptr || target == nullptr || name == nullptr) return false;
    const AtParamEntry* from = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(source), name);
    const AtParamEntry* to = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(target), name);
    if (from == nullptr || to == nullptr || AiParamGetType(from) != AiParamGetType(to)) return false;
    switch (AiParamGetType(from)) {
        case AI_TYPE_BYTE:
            AiNodeSetByte(target, name, AiNodeGetByte(source, name));
            return true;
        case AI_TYPE_INT:
            AiNodeSetInt(target, name, AiNodeGetInt(source, name));
            return true;
        case AI_TYPE_UINT:
            AiNodeSetUInt(target, name, AiNodeGetUInt(source, name));
            return true;
        case AI_TYPE_BOOLEAN:
            AiNodeSetBool(target, name, AiNodeGetBool(source, name));
            return true;
        case AI_TYPE_FLOAT:
            AiNodeSetFlt(target, name, AiNodeGetFlt(source, name));
            return true;
        case AI_TYPE_STRING:
            AiNodeSetStr(target, name, AiNodeGetStr(source, name));
            return true;
        case AI_TYPE_ARRAY: {
            const AtArray* array = AiNodeGetArray(source, name);
            if (AiArrayGetNumElements(array) == 0) return false;
            // Arrays of other elements under one name would be refused.
            const AtArray* current = AiNodeGetArray(target, name);
            // A target without an array yet has no element type to conflict with.
            if (current != nullptr && AiArrayGetType(current) != AiArrayGetType(array)) return false;
            // AiNodeSetArray takes ownership of the array it is given, so the target needs a copy;
            // otherwise both nodes would own the same one.
            AiNodeSetArray(target, name, AiArrayCopy(array));
            return true;
        }
        case AI_TYPE_ENUM: {
            // The index is turned into its word because another node type may list its words in
            // another order.
            const char* word = AiEnumGetString(AiParamGetEnum(from), AiNodeGetInt(source, name));
            if (word == nullptr) return false;
            AiNodeSetStr(target, name, word);
            return true;
        }
        // Types without a case, such as matrices and single node pointers, are not copied.
        default:
            return false;
    }
}

void copyParameters(const AtNode* source, AtNode* target, std::initializer_list<const char*> names) {
    // The result is dropped on purpose: a name that one of the node types lacks is skipped and the
    // rest are still copied.
    for (const char* name : names) copyParameter(source, target, name);
}

void copyShapeAttributes(const AtNode* source, AtNode* target) {
    copyParameters(source, target,
                   {"shader", "visibility", "sidedness", "matte", "opaque", "receive_shadows", "self_shadows",
                    "invert_normals", "ray_bias", "use_light_group", "light_group", "use_shadow_group", "shadow_group",
                    "trace_sets", "id", "transform_type"});
}

// Unlike the shape attributes, these leave out the shader and take the motion range.
void copyMeshSettings(const AtNode* source, AtNode* target) {
    copyParameters(source, target,
                   {"visibility", "matte", "opaque", "receive_shadows", "self_shadows", "trace_sets", "id",
                    "motion_start", "motion_end"});
}

}  // namespace quorvane::arnold
