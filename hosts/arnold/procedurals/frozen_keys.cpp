// Motion keys given up: every key past the first repeats it, so the mesh
// renders without deformation blur rather than with a wrong one.

#include "child_nodes.h"

#include <ai_arrays.h>

namespace quorvane::arnold {
namespace {

// Key i of param from the values when the array takes them whole.
bool setKeyFrom(AtNode* node, const char* param, unsigned key, const std::vector<Vec3f>& values) {
    AtArray* array = keyTarget(node, param, key, values.size());
    return array != nullptr && !values.empty() && AiArraySetKey(array, static_cast<uint8_t>(key), values.data());
}

unsigned vlistKeys(const AtNode* node) {
    if (node == nullptr || AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "vlist") == nullptr) return 0;
    return AiArrayGetNumKeys(AiNodeGetArray(node, "vlist"));
}

}  // namespace

void freezeScalesKeys(bool& blur, ScalesRecord& record) {
    blur = false;
    if (record.mesh == nullptr) return;
    const ScaleMesh& mesh = *record.mesh;
    for (unsigned key = 1; key < vlistKeys(record.node); ++key)
        if (setKeyFrom(record.node, "vlist", key, mesh.points) && mesh.normals.size() == mesh.points.size())
            setKeyFrom(record.node, "nlist", key, mesh.normals);
}

void freezeRachisKeys(bool& blur, RachisRecord& record) {
    blur = false;
    for (unsigned key = 1; key < vlistKeys(record.node); ++key)
        setKeyFrom(record.node, "vlist", key, record.mesh.positions);
}

}  // namespace quorvane::arnold
