/*
 * Builds the polymesh child that shows the feathers' rachis, with a surface shader and a colour
 * shader of its own. makeRachis turns the feather layers into one mesh, drops feathers with points
 * that are not finite, and only then makes nodes, so a groom with nothing to show adds none. The
 * selection stays in the record, where rachisKeyMesh can apply the same choice to another mesh.
 */
#include "child_nodes.h"

#include "parameter_copy.h"

#include <mesh_builders.h>

#include <quorvane/display/display.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::arnold {

void makeRachis(const AtNode* procedural, const StrandSet& strands, unsigned keys, RachisRecord& record,
                NodeList& nodes) {
    if (!anyLayerGeometry(strands)) return;
    LayerMesh mesh = buildLayerMesh(strands.featherLayers());
    // Arnold given a point that is not finite makes the whole mesh's bound infinite.
    record.selection = finiteRachis(mesh);
    if (record.selection) {
        if (record.selection->left != 0)
            AiMsgWarning("[quorvane] %s: %zu feathers with a rachis point that is not a number are left out of the "
                         "rachis",
                         AiNodeGetName(procedural), record.selection->left);
        // An empty result of the selection becomes an empty mesh, which the test of faceSizes
        // below turns into an early return.
        mesh = rachisKeyMesh(record, std::move(mesh)).value_or(LayerMesh());
    }
    if (mesh.faceSizes.empty()) return;

    outputAllocation("Arnold rachis");
    AtNode* surface = makeChild(procedural, "standard_surface", "/rachisSurface");
    AtNode* color = makeChild(procedural, "user_data_rgb", "/rachisColor");
    linkRachisShader(surface, color);
    AtNode* polymesh = makeChild(procedural, "polymesh", "/rachis");
    setRachisMesh(polymesh, mesh, featherShaftColors(strands, mesh, Vec3f(0.5f, 0.45f, 0.4f)), keys);
    setShader(polymesh, surface);
    copyMeshSettings(procedural, polymesh);
    nodes.push_back(surface);
    nodes.push_back(color);
    nodes.push_back(polymesh);
    AiMsgInfo("[quorvane] %s: %zu feathers' rachis, %zu faces", AiNodeGetName(procedural),
              static_cast<std::size_t>(mesh.curveCount), mesh.faceSizes.size());
    record.node = polymesh;
    // Moved last, because the colours, the node's arrays and the message above all read the mesh.
    record.mesh = std::move(mesh);
}

std::optional<LayerMesh> rachisKeyMesh(const RachisRecord& record, LayerMesh mesh) {
    // No selection means that every feather was kept, so the mesh passes through whole.
    if (!record.selection) return mesh;
    return selectRachis(mesh, *record.selection);
}

}  // namespace quorvane::arnold
