#include "guide_set_binding.h"
#include "instance_set_binding.h"
#include "module_body.h"
#include "scale_mesh_binding.h"
#include "scalp_mesh_binding.h"
#include "strand_set_binding.h"
#include "texture_binding.h"

namespace quorvane::py_bind {

void bindStrands(pybind11::module_& module) {
    bindInstanceSet(module);
    bindStrandSet(module);
    bindSurfacePoint(module);
    bindScalpMesh(module);
    addInstanceSetResolve(module);
    bindGuideSet(module);
    bindTexture(module);
    bindScaleMesh(module);
}

}  // namespace quorvane::py_bind
