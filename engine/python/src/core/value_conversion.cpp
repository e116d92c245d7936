#include "value_conversion.h"

#include "busy_guard.h"
#include "required_object.h"

#include "strands/strand_set_binding.h"
#include "vec3_reading.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/foundation/strand_set.h>

#include <variant>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// py::cast leaves a Python error set and no object for an unregistered type.
py::object checked(py::object result) {
    if (!result) throw py::error_already_set();
    return result;
}

// A Python object sharing the engine's object through its holder: the one
// already wrapping it when there is one, else a new one. A type without a
// registered class raises TypeError "Unregistered type : <type>".
template <typename T>
py::object shared(const std::shared_ptr<const T>& pointer) {
    if (!pointer) return py::none();
    return checked(py::cast(std::const_pointer_cast<T>(pointer)));
}

// The shared classes are registered with std::shared_ptr holders.
template <typename T>
bool loadShared(py::handle object, NodeValue& out) {
    if (!py::isinstance<T>(object)) return false;
    auto pointer = heldObject<T>(object);
    if (!pointer) throw py::reference_cast_error();
    out = std::shared_ptr<const T>(std::move(pointer));
    return true;
}

}  // namespace

std::shared_ptr<const GuideHierarchy> copyOfHierarchy(const GuideHierarchy& hierarchy) {
    requireHierarchyFree(&hierarchy);
    return std::make_shared<const GuideHierarchy>(hierarchy);
}

bool tryReadParamValue(py::handle object, ParamValue& out) {
    PyObject* raw = object.ptr();
    // bool before int, int before float: True stays a bool and 3 an integer.
    if (PyBool_Check(raw)) {
        out = raw == Py_True;
        return true;
    }
    if (PyLong_Check(raw)) {
        out = object.cast<int64_t>();
        return true;
    }
    if (PyFloat_Check(raw)) {
        out = PyFloat_AsDouble(raw);
        return true;
    }
    if (PyUnicode_Check(raw)) {
        out = object.cast<std::string>();
        return true;
    }
    if (py::isinstance<Ramp>(object)) {
        out = object.cast<Ramp>();
        return true;
    }
    if (py::isinstance<MapRef>(object)) {
        out = object.cast<MapRef>();
        return true;
    }
    Vec3f vector;
    if (tryReadVec3(object, vector)) {
        out = vector;
        return true;
    }
    return false;
}

const char* paramValueKindName(const ParamValue& value) {
    static const char* const kNames[] = {"bool", "int", "float", "string", "vec3", "ramp", "map"};
    if (value.valueless_by_exception()) return "unknown";
    return kNames[value.index()];
}

py::object paramValueToPython(const ParamValue& value) {
    if (value.valueless_by_exception()) throw std::bad_variant_access();
    return std::visit(
        [](const auto& held) -> py::object {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, bool>) {
                return py::bool_(held);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return py::int_(held);
            } else if constexpr (std::is_same_v<T, double>) {
                return py::float_(held);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Strict UTF-8: a bad byte raises UnicodeDecodeError.
                PyObject* text = PyUnicode_DecodeUTF8(held.data(), static_cast<Py_ssize_t>(held.size()), nullptr);
                if (text == nullptr) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(text);
            } else {
                return checked(py::cast(held));
            }
        },
        value);
}

bool tryReadNodeValue(py::handle object, NodeValue& out) {
    if (object.is_none()) {
        out = std::monostate{};
        return true;
    }
    if (py::isinstance<StrandSet>(object)) {
        // A copy: later edits through Python, writable views included, do not
        // reach the graph's value.
        std::shared_ptr<StrandSet> copy = copyStrandSet(object.cast<const StrandSet&>());
        ownInstances(*copy);
        out = std::shared_ptr<const StrandSet>(std::move(copy));
        return true;
    }
    if (py::isinstance<GuideHierarchy>(object)) {
        // A copy, as a strand set's: an evaluation reads the value without
        // the lock while Python may go on editing the hierarchy.
        out = copyOfHierarchy(object.cast<const GuideHierarchy&>());
        return true;
    }
    if (loadShared<GuideSet>(object, out) || loadShared<ScalpMesh>(object, out) || loadShared<PartLines>(object, out) ||
        loadShared<FlowField>(object, out) || loadShared<FieldValue>(object, out)) {
        return true;
    }
    if (py::isinstance<Ramp>(object)) {
        out = std::shared_ptr<const Ramp>(std::make_shared<Ramp>(object.cast<Ramp>()));
        return true;
    }
    return false;
}

py::object nodeValueToPython(const NodeValue& value) {
    if (value.valueless_by_exception()) throw std::bad_variant_access();
    return std::visit(
        [](const auto& held) -> py::object {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return py::none();
            } else {
                using Held = typename T::element_type;
                if (!held) return py::none();
                if constexpr (std::is_same_v<Held, const StrandSet>) {
                    // Each conversion gets its own copy-on-write copy.
                    return checked(py::cast(strandsForPython(*held)));
                } else if constexpr (std::is_same_v<Held, const GuideHierarchy>) {
                    // Never the graph's own: Python edits what it is given.
                    return checked(py::cast(std::make_shared<GuideHierarchy>(*held)));
                } else if constexpr (std::is_same_v<Held, const Ramp>) {
                    return py::cast(Ramp(*held));
                } else if constexpr (std::is_same_v<Held, const UniformValue>) {
                    return paramValueToPython(held->value);
                } else {
                    return shared(held);
                }
            }
        },
        value);
}

}  // namespace quorvane::py_bind
