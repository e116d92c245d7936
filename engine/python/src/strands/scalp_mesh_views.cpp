/*
 * Lets Python read a mesh's points, triangles and corner UVs through views on the mesh's own
 * memory. Corner UVs can be replaced while a view shows them, so each UV view also holds a keeper,
 * and replaceCornerUvs moves the old array into that keeper instead of freeing it.
 */
#include "core/array_view.h"
#include "core/busy_guard.h"
#include "scalp_mesh_binding.h"

#include <quorvane/foundation/built_once.h>

#include <unordered_map>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Where the corner UVs a live view shows go when the mesh replaces them, so
// the view keeps reading them. One keeper per mesh and UV array; only touched
// with the GIL held.
struct RetiredUvs {
    std::vector<ScalpMesh::Uv> uvs;
};

std::unordered_map<const ScalpMesh*, std::weak_ptr<RetiredUvs>>& uvKeepers() {
    static BuiltOnce<std::unordered_map<const ScalpMesh*, std::weak_ptr<RetiredUvs>>> keepers;
    return keepers.get([] { return std::unordered_map<const ScalpMesh*, std::weak_ptr<RetiredUvs>>(); });
}

// The map holds weak pointers, so only views keep a keeper alive. Views of the same UV array share
// one keeper; once the last is gone, lock() gives null and the next view starts a new one.
std::shared_ptr<RetiredUvs> uvKeeperFor(const ScalpMesh& mesh) {
    std::weak_ptr<RetiredUvs>& slot = uvKeepers()[&mesh];
    std::shared_ptr<RetiredUvs> keeper = slot.lock();
    if (!keeper) {
        keeper = std::make_shared<RetiredUvs>();
        slot = keeper;
    }
    return keeper;
}

}  // namespace

void replaceCornerUvs(ScalpMesh& mesh, std::vector<ScalpMesh::Uv> uvs) {
    auto found = uvKeepers().find(&mesh);
    std::shared_ptr<RetiredUvs> keeper = found == uvKeepers().end() ? nullptr : found->second.lock();
    if (!keeper) {
        if (found != uvKeepers().end()) uvKeepers().erase(found);
        mesh.setCornerUvs(std::move(uvs));
        return;
    }
    // Moving a vector keeps its buffer where it is: the views still point at it.
    std::vector<ScalpMesh::Uv> old = std::move(mesh.cornerUvs);
    try {
        mesh.setCornerUvs(std::move(uvs));
    } catch (...) {
        // setCornerUvs refused the new values, so the old buffer goes back and both the mesh and
        // its views are as before.
        mesh.cornerUvs = std::move(old);
        throw;
    }
    keeper->uvs = std::move(old);
    // The keeper now belongs to the retired array. Were the entry left, a second replacement would
    // overwrite keeper->uvs and free the buffer the first views still read.
    uvKeepers().erase(&mesh);
}

void addScalpMeshViews(ScalpMeshClass& cls) {
    cls.def(
           "points_view",
           [](py::object self) {
               const ScalpMesh& mesh = self.cast<const ScalpMesh&>();
               requireFreeToRead(&mesh);
               const int64_t n = static_cast<int64_t>(mesh.points.size());
               // The cast reads each Vec3f as three adjacent floats, giving n rows of 3.
               return makeArrayView(std::move(self), reinterpret_cast<const float*>(mesh.points.data()), {n, 3}, true);
           },
           "Read-only float32 view (point_count, 3).")
        .def(
            "triangles_view",
            [](py::object self) {
                const ScalpMesh& mesh = self.cast<const ScalpMesh&>();
                requireFreeToRead(&mesh);
                const int64_t n = static_cast<int64_t>(mesh.triangles.size());
                return makeArrayView(std::move(self), reinterpret_cast<const int32_t*>(mesh.triangles.data()), {n, 3},
                                     true);
            },
            "Read-only int32 view (triangle_count, 3).")
        .def("corner_uvs_view", [](py::object self) {
            const ScalpMesh& mesh = self.cast<const ScalpMesh&>();
            requireFreeToRead(&mesh);
            const int64_t n = static_cast<int64_t>(mesh.cornerUvs.size());
            // The keeper stays empty until the UVs are replaced; what matters now is that the view
            // owns it.
            auto keeper = uvKeeperFor(mesh);
            return makeArrayView(std::move(self), reinterpret_cast<const float*>(mesh.cornerUvs.data()), {n, 2}, true,
                                 std::shared_ptr<const void>(std::move(keeper)));
        });
}

}  // namespace quorvane::py_bind
