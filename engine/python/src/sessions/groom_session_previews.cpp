#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "session_busy.h"
#include "session_unit.h"

#include <quorvane/guides/guide_hierarchy.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

void addSessionPreviews(GroomSessionClass& cls) {
    cls.def(
           "set_preview_hierarchy",
           [](GroomSession& self, const GuideHierarchy* hierarchy, bool final) {
               requireSessionChangeable(self);
               if (hierarchy != nullptr) requireHierarchyFree(hierarchy);
               self.setPreviewHierarchy(hierarchy ? std::make_shared<const GuideHierarchy>(*hierarchy) : nullptr,
                                        hierarchy != nullptr && final);
           },
           py::arg("hierarchy").none(true), py::arg("final") = false,
           "A brush stroke's working guides in place of the stored ones (None clears); final: poses and correctives "
           "already applied.")
        .def(
            "set_preview_vertex_map",
            [](GroomSession& self, const std::string& name, py::object values, int32_t channels) {
                std::shared_ptr<const std::vector<float>> live;
                if (!values.is_none()) {
                    std::vector<float> read = readFloats(values);
                    requireFinite("set_preview_vertex_map", "values", read);
                    live = std::make_shared<const std::vector<float>>(std::move(read));
                }
                requireSessionChangeable(self);
                self.setPreviewVertexMap(name, std::move(live), channels);
            },
            py::arg("name"), py::arg("values"), py::arg("channels") = 1,
            "A vertex map's live values in place of the stored ones (None clears).")
        .def(
            "set_live_stroke",
            [](GroomSession& self, bool on) {
                requireSessionChangeable(self);
                return self.setLiveStroke(on);
            },
            py::arg("on"),
            "A stroke is live (sculpt density). Off: True when a view took the stroke's density (view again).")
        .def_property_readonly("has_preview", [](const GroomSession& self) {
            requireSessionReadable(self);
            return self.hasPreview();
        });
}

}  // namespace quorvane::py_bind
