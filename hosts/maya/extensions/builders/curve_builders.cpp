/*
 * Fills an Arnold curves node from exported strands. setCurveGeometry comes first and gives every
 * motion key the same positions; setPointsKey then overwrites one key at a time, so a key it
 * refuses keeps those positions. setCurveUserData sends its channels, apart from uvs, through
 * declareUserData, and keeps in the caller's list the names it put on the node, so that a later
 * call can reset those the new data lacks.
 */
#include "curve_builders.h"

#include "ai_arrays.h"

#include <quorvane/export/curve_export.h>
#include <quorvane/display/display.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::arnold {
namespace {

// Asks the node's type, so user parameters declared on this one node do not count.
bool typeHas(const AtNode* node, const char* name) {
    return AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), name) != nullptr;
}

// Resets a user parameter of that name, never one of the node's type.
void resetUserData(AtNode* node, const char* name) {
    if (!typeHas(node, name) && AiNodeLookUpUserParameter(node, name) != nullptr) AiNodeResetParameter(node, name);
}

void forget(std::vector<std::string>* declared, const char* name) {
    // A null list means that the caller keeps no record.
    if (declared == nullptr) return;
    declared->erase(std::remove(declared->begin(), declared->end(), name), declared->end());
}

// The per-point channel declared "varying FLOAT" and set; false when absent.
bool setPointFloats(AtNode* node, const CurveExportData& data, std::size_t points, const char* name,
                    std::vector<std::string>* declared, const std::vector<float>** written) {
    const std::vector<float>* values = data.pointAttribute(name);
    if (values == nullptr || points == 0 ||
        !declareUserData(node, name, "varying FLOAT", AI_USERDEF_VARYING, AI_TYPE_FLOAT, declared))
        return false;
    AiNodeSetArray(node, name, floatArray(*values));
    // Points into data's own storage, so it is valid only as long as data is.
    if (written != nullptr) *written = values;
    return true;
}

Vec3f rootNormal(const StrandSet& strands, std::size_t i, const std::array<const std::vector<float>*, 3>& vane,
                 const ScalpMesh* scalp) {
    // Takes the best normal there is: the vane's, the scalp's at the root, the direction of the
    // first segment, then +y. Only the first vane channel is tested, so the three must be present
    // together or not at all. A vane vector of length 0.5 or less, or one with a NaN, counts as
    // unset.
    if (vane[0] != nullptr) {
        const Vec3f v((*vane[0])[i], (*vane[1])[i], (*vane[2])[i]);
        if (v.length() > 0.5f) return v;
    }
    const StrandRoot& root = strands.roots()[i];
    if (scalp != nullptr && scalp->contains(root)) return scalp->normalAt(root);
    if (strands.strandPointCount(i) >= 2) {
        const Vec3f* p = strands.strandPoints(i);
        return Vec3f(p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z).normalized();
    }
    return Vec3f(0.0f, 1.0f, 0.0f);
}

}  // namespace

void setCurveGeometry(AtNode* curves, const CurveExportData& data, unsigned keys, float widthFactor) {
    // Missing strands are treated as an empty set, so the node gets empty arrays instead of
    // keeping old ones.
    static const StrandSet kNone;
    const StrandSet& strands = data.strands != nullptr ? *data.strands : kNone;
    AiNodeSetArray(curves, "num_points", uintArray(data.vertexCounts));
    AiNodeSetArray(curves, "points", vectorArray(strands.positions(), keys));

    // A factor that is negative or not finite becomes 0, which makes every radius 0.
    const float factor = std::isfinite(widthFactor) && widthFactor > 0.0f ? widthFactor : 0.0f;
    const std::vector<float>& widths = strands.widths();
    const std::size_t points = strands.pointCount();
    AtArray* radius = AiArrayAllocate(static_cast<uint32_t>(points), 1, AI_TYPE_FLOAT);
    auto* r = static_cast<float*>(AiArrayMap(radius));
    for (std::size_t i = 0; i < points; ++i) {
        // Points past the end of the widths count as width 1. With a factor of 2, width 0.5 gives
        // radius 0.5; a product that is negative or not finite gives 0.
        const float width = i < widths.size() ? widths[i] : 1.0f;
        const float value = 0.5f * width * factor;
        r[i] = std::isfinite(value) && value > 0.0f ? value : 0.0f;
    }
    AiArrayUnmap(radius);
    AiNodeSetArray(curves, "radius", radius);
    AiNodeSetStr(curves, "basis", "linear");
}

// Returns true when the node can take an array of this kind under the name. A parameter of the
// node's own type is never redeclared, so strand data cannot replace, say, the radius. The name
// goes into the caller's list even when a fitting declaration already stands, since that list says
// what is in use now.
bool declareUserData(AtNode* node, const char* name, const char* declaration, uint8_t category, uint8_t elementType,
                     std::vector<std::string>* declared) {
    if (typeHas(node, name)) return false;
    if (declared != nullptr && std::find(declared->begin(), declared->end(), name) == declared->end())
        declared->push_back(name);
    if (const AtUserParamEntry* existing = AiNodeLookUpUserParameter(node, name)) {
        const uint8_t type = AiUserParamGetType(existing);
        // An existing declaration may report its type as the element or as an array of it; both
        // fit. The category must match too: a varying hair_color does not serve for uniform
        // colours and is reset before being declared again.
        const bool fits =
            AiUserParamGetCategory(existing) == category &&
            (type == elementType || (type == AI_TYPE_ARRAY && AiUserParamGetArrayType(existing) == elementType));
        if (fits) return true;
        AiNodeResetParameter(node, name);
    }
    if (AiNodeDeclare(node, name, declaration)) return true;
    // The name was listed before the attempt, so a refusal takes it off again.
    forget(declared, name);
    return false;
}

void setCurveUserData(AtNode* curves, const CurveExportData& data, const ScalpMesh* scalp,
                      std::vector<std::string>* declared) {
    static const StrandSet kNone;
    const StrandSet& strands = data.strands != nullptr ? *data.strands : kNone;
    const std::size_t curveCount = data.vertexCounts.size();
    const std::size_t points = strands.pointCount();
    // Collects the names used in this call; comparing it with the caller's list at the end shows
    // which are stale.
    std::vector<std::string> now;

    if (!data.rootUvs.empty()) {
        AiNodeSetArray(curves, "uvs", vector2Array(data.rootUvs));
    } else if (AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")) > 0) {
        // uvs belong to the node's type, so the list of declared names does not cover them. Those
        // of an earlier fill are cleared here.
        AiNodeResetParameter(curves, "uvs");
    }

    if (declareUserData(curves, "strand_id", "uniform UINT", AI_USERDEF_UNIFORM, AI_TYPE_UINT, &now)) {
        std::vector<uint32_t> ids(strands.ids().size());
        // Arnold's UINT has 32 bits, so only the low 32 bits of an id are kept.
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(strands.ids()[i]);
        AiNodeSetArray(curves, "strand_id", uintArray(ids));
    }

    for (const std::string& name : data.curveAttributeNames) {
        const std::vector<float>* values = data.curveAttribute(name);
        if (values == nullptr || typeHas(curves, name.c_str())) continue;
        if (declareUserData(curves, name.c_str(), "uniform FLOAT", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, &now))
            AiNodeSetArray(curves, name.c_str(), floatArray(*values));
    }

    // Colours per point win over colours per curve, and a set counts only if its size fits. For 2
    // strands of 3 points, 6 point colours make a varying channel; failing that, 2 curve colours
    // make a uniform one. With neither, an old hair_color is removed.
    if (points > 0 && data.pointColors.size() == points) {
        if (declareUserData(curves, "hair_color", "varying RGB", AI_USERDEF_VARYING, AI_TYPE_RGB, &now))
            AiNodeSetArray(curves, "hair_color", rgbArray(data.pointColors));
    } else if (!data.colors.empty() && data.colors.size() == curveCount) {
        if (declareUserData(curves, "hair_color", "uniform RGB", AI_USERDEF_UNIFORM, AI_TYPE_RGB, &now))
            AiNodeSetArray(curves, "hair_color", rgbArray(data.colors));
    } else {
        resetUserData(curves, "hair_color");
    }

    const std::vector<float>* iridescence = nullptr;
    // The two channels go together: if root_normal cannot be declared after iridescence was set,
    // the branch below takes both away. The order matters, as && skips the normals when there is
    // no iridescence.
    const bool both = setPointFloats(curves, data, points, "iridescence", &now, &iridescence) &&
                      declareUserData(curves, "root_normal", "uniform RGB", AI_USERDEF_UNIFORM, AI_TYPE_RGB, &now);
    if (both) {
        const auto vane = vaneNormalChannels(strands);
        std::vector<Vec3f> normals(strands.strandCount());
        for (std::size_t i = 0; i < normals.size(); ++i) normals[i] = rootNormal(strands, i, vane, scalp);
        AiNodeSetArray(curves, "root_normal", rgbArray(normals));
    } else {
        resetUserData(curves, "iridescence");
        resetUserData(curves, "root_normal");
    }

    const std::vector<float>* opacity = nullptr;
    if (setPointFloats(curves, data, points, "opacity", &now, &opacity)) {
        // Never set back to true: the user may have made the curves non-opaque.
        if (std::any_of(opacity->begin(), opacity->end(), [](float v) { return v < 1.0f; }))
            AiNodeSetBool(curves, "opaque", false);
    } else {
        resetUserData(curves, "opacity");
    }
    if (!setPointFloats(curves, data, points, "wetness", &now, nullptr)) resetUserData(curves, "wetness");

    if (declared == nullptr) return;
    // Resets what an earlier call declared and this one did not, such as a curve attribute no
    // longer in the data. Without a list such leftovers cannot be known and stay.
    for (const std::string& old : *declared)
        if (std::find(now.begin(), now.end(), old) == now.end()) resetUserData(curves, old.c_str());
    *declared = std::move(now);
}

// Writes one motion key of the points already on the node and returns false, with nothing written,
// when the strands do not match them. With kept, only the listed strands are written, in the
// list's order.
bool setPointsKey(AtNode* curves, const StrandSet& strands, unsigned key, const std::vector<uint64_t>* kept) {
    AtArray* points = AiNodeGetArray(curves, "points");
    if (points == nullptr || key >= AiArrayGetNumKeys(points)) return false;
    const std::size_t elements = AiArrayGetNumElements(points);
    if (kept == nullptr) {
        // An infinite or NaN point would spoil the bound of the whole node, so the key is refused
        // outright.
        if (elements != strands.pointCount() || !allFinite(strands.positions())) return false;
        return elements == 0 || AiArraySetKey(points, static_cast<uint8_t>(key), strands.positions().data());
    }
    std::size_t total = 0;
    // Checks every strand before the array is mapped, so a bad index or point cannot leave a key
    // half written. The total must equal the node's point count: keeping strands 0 and 2 of 3
    // points each needs exactly 6 elements.
    for (uint64_t index : *kept) {
        if (index >= strands.strandCount()) return false;
        const std::size_t n = strands.strandPointCount(static_cast<std::size_t>(index));
        if (!allFinite(reinterpret_cast<const float*>(strands.strandPoints(static_cast<std::size_t>(index))), n * 3))
            return false;
        total += n;
    }
    if (total != elements) return false;
    if (elements == 0) return true;
    auto* out = static_cast<Vec3f*>(AiArrayMapKey(points, static_cast<uint8_t>(key)));
    // Packs the kept strands end to end; the total checked above keeps the writes within this key.
    for (uint64_t index : *kept) {
        const std::size_t n = strands.strandPointCount(static_cast<std::size_t>(index));
        std::memcpy(out, strands.strandPoints(static_cast<std::size_t>(index)), n * sizeof(Vec3f));
        out += n;
    }
    AiArrayUnmap(points);
    return true;
}

}  // namespace quorvane::arnold
