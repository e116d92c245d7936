// A module only the tests import. It throws each engine error class from
// C++, answers the interpreter version rule for any two texts, owns arrays it
// hands out as views (and can replace), echoes parameter and node values
// through the casters, makes the values Python cannot build, and holds the
// process up once its interpreter has ended.

#include "core/array_view.h"
#include "interpreter_version.h"
#include "core/value_casters.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/image/texture.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {

// Reaches the offsets, which no accessor lets a caller break.
struct StrandSetTestAccess {
    static std::vector<uint64_t>& offsets(StrandSet& set) { return set.offsets_.mutableVector(set.detachMutex_); }
};

}  // namespace quorvane

namespace py = pybind11;
using quorvane::NodeValue;
using quorvane::ParamValue;

namespace {

void throwError(const std::string& kind, const std::string& message) {
    if (kind == "GraphError") throw quorvane::GraphError(message);
    if (kind == "GroomFileError") throw quorvane::GroomFileError(message);
    if (kind == "TextureError") throw quorvane::TextureError(message);
    if (kind == "UsdError") throw quorvane::UsdError(message);
    if (kind == "VrsceneError") throw quorvane::VrsceneError(message);
    if (kind == "SchemaError") throw quorvane::SchemaError(message);
    if (kind == "invalid_argument") throw std::invalid_argument(message);
    if (kind == "domain_error") throw std::domain_error(message);
    if (kind == "length_error") throw std::length_error(message);
    if (kind == "out_of_range") throw std::out_of_range(message);
    if (kind == "runtime_error") throw std::runtime_error(message);
    throw std::logic_error("probe: no error kind '" + kind + "'");
}

int64_t itemSizeOf(const std::string& format) {
    if (format == quorvane::py_bind::kStrandRootFormat) return 12;
    switch (format.empty() ? '\0' : format.back()) {
        case 'b':
        case 'B': return 1;
        case 'h':
        case 'H': return 2;
        case 'q':
        case 'Q':
        case 'd': return 8;
        default: return 4;
    }
}

// Zeroed bytes of a given element format and shape, shared with its views.
class ProbeArray {
public:
    ProbeArray(std::string format, std::vector<int64_t> shape) : format_(std::move(format)), shape_(std::move(shape)) {
        replace();
    }

    quorvane::py_bind::ArrayView view(py::object self, bool readonly) const {
        quorvane::py_bind::ArrayView view;
        view.owner = std::move(self);
        view.data = bytes_->data();
        view.itemsize = itemSizeOf(format_);
        view.format = format_;
        view.shape = shape_;
        view.readonly = readonly;
        view.storage = bytes_;
        return view;
    }

    // New zeroed storage; views made before keep the old array.
    void replace() {
        int64_t count = 1;
        for (int64_t extent : shape_) count *= extent;
        bytes_ = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(count * itemSizeOf(format_)));
    }

    py::bytes bytes() const { return py::bytes(reinterpret_cast<const char*>(bytes_->data()), bytes_->size()); }

private:
    std::string format_;
    std::vector<int64_t> shape_;
    std::shared_ptr<std::vector<unsigned char>> bytes_;
};

template <typename T, std::size_t N>
py::list tuples(const std::vector<std::array<T, N>>& rows) {
    py::list list;
    for (const auto& row : rows) {
        py::tuple tuple(N);
        for (std::size_t j = 0; j < N; ++j) tuple[j] = row[j];
        list.append(tuple);
    }
    return list;
}

NodeValue nullValue(int index) {
    NodeValue value;
    switch (index) {
        case 1: value = std::shared_ptr<const quorvane::StrandSet>(); break;
        case 2: value = std::shared_ptr<const quorvane::GuideSet>(); break;
        case 3: value = std::shared_ptr<const quorvane::ScalpMesh>(); break;
        case 4: value = std::shared_ptr<const quorvane::GuideHierarchy>(); break;
        case 5: value = std::shared_ptr<const quorvane::PartLines>(); break;
        case 6: value = std::shared_ptr<const quorvane::FieldValue>(); break;
        case 7: value = std::shared_ptr<const quorvane::Ramp>(); break;
        case 8: value = std::shared_ptr<const quorvane::FlowField>(); break;
        case 9: value = std::shared_ptr<const quorvane::MapCatalogValue>(); break;
        case 10: value = std::shared_ptr<const quorvane::ScalpHistory>(); break;
        case 11: value = std::shared_ptr<const quorvane::SculptEdits>(); break;
        case 12: value = std::shared_ptr<const quorvane::UniformValue>(); break;
        default: throw std::out_of_range("probe: no node value alternative " + std::to_string(index));
    }
    return value;
}

NodeValue unregisteredValue(const std::string& kind) {
    if (kind == "ScalpHistory") return std::make_shared<const quorvane::ScalpHistory>();
    if (kind == "SculptEdits") return std::make_shared<const quorvane::SculptEdits>();
    if (kind == "MapCatalogValue") return std::make_shared<const quorvane::MapCatalogValue>();
    throw std::invalid_argument("probe: no value kind '" + kind + "'");
}

NodeValue uniformValue(const ParamValue& param) {
    auto uniform = std::make_shared<quorvane::UniformValue>();
    uniform->value = param;
    return std::shared_ptr<const quorvane::UniformValue>(std::move(uniform));
}

// Converts to a Ramp only by throwing: a Ramp built from it inside emplace
// leaves the variant valueless (the Ramp alternative may lose its value,
// unlike the alternatives the library keeps from it).
struct FailingRampSource {
    operator quorvane::Ramp() const { throw std::runtime_error("probe: no ramp"); }
};

ParamValue valuelessParam() {
    ParamValue value;
    try {
        value.emplace<quorvane::Ramp>(FailingRampSource{});
    } catch (const std::runtime_error&) {
    }
    return value;
}

// Every node value alternative is a shared pointer, which never loses its
// value; a valueless parameter inside a uniform value is the one that reaches
// the conversion.
NodeValue valuelessNode() { return uniformValue(valuelessParam()); }

// Two strands of three points with a strand and a point channel "x", then
// broken by one rule of validate (or left whole for "none").
std::shared_ptr<quorvane::StrandSet> brokenStrandSet(const std::string& rule) {
    using quorvane::StrandSet;
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    set->addStrand(2, {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}});
    set->addStrandChannel("x", 0.0f);
    set->addPointChannel("x", 0.0f);
    std::vector<uint64_t>& offsets = quorvane::StrandSetTestAccess::offsets(*set);
    if (rule == "offsets size") set->mutableIds().push_back(9);
    else if (rule == "roots size") set->mutableRoots().pop_back();
    else if (rule == "offsets start") offsets[0] = 1;
    else if (rule == "last offset") set->mutablePositions().pop_back();
    else if (rule == "offsets order") offsets[1] = 7;
    else if (rule == "widths size") set->mutableWidths().pop_back();
    else if (rule == "strand channel") set->mutableStrandChannel("x")->push_back(0.0f);
    else if (rule == "point channel") set->mutablePointChannel("x")->push_back(0.0f);
    else if (rule != "none") throw std::out_of_range("probe: no strand set rule " + rule);
    return set;
}

// How long the process stays up after its interpreter has ended: the time
// other threads still run in a process whose exit is slow (its libraries'
// own clean-up), which they meet rarely otherwise.
std::chrono::milliseconds endHeldFor{0};

void holdEnd() { std::this_thread::sleep_for(endHeldFor); }

}  // namespace

PYBIND11_MODULE(quorvane_core_probe, module) {
    module.def("hold_process_end", [](double seconds) {
        if (!(seconds >= 0.0 && seconds <= 60.0)) throw std::out_of_range("probe: 0 to 60 seconds");
        endHeldFor = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
        if (Py_AtExit(&holdEnd) != 0) throw std::runtime_error("probe: no room for another exit function");
    });
    module.def("throw_error", &throwError);
    // Thrown by every index of an engine loop, so by its worker threads
    // inside the scheduler's frames, and met by the call's thread.
    module.def("throw_error_in_loop", [](const std::string& kind, const std::string& message) {
        quorvane::parallelRange(0, 4096, [&](std::size_t) { throwError(kind, message); }, 1);
    });
    module.def("interpreter_fits_build", [](const std::string& build, const std::string& runtime) {
        return quorvane::py_bind::interpreterFitsBuild(build, runtime);
    });

    py::class_<ProbeArray>(module, "ProbeArray")
        .def(py::init<std::string, std::vector<int64_t>>())
        .def("view", [](py::object self, bool readonly) { return self.cast<const ProbeArray&>().view(self, readonly); },
             py::arg("readonly"))
        .def("replace", &ProbeArray::replace)
        .def("bytes", &ProbeArray::bytes);

    // A writable buffer request as a C extension makes it.
    module.def("request_writable_buffer", [](py::handle object) {
        Py_buffer buffer;
        if (PyObject_GetBuffer(object.ptr(), &buffer, PyBUF_WRITABLE | PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            throw py::error_already_set();
        }
        PyBuffer_Release(&buffer);
    });
    module.def("echo_param", [](const ParamValue& value) { return value; });
    module.def("param_kind", [](const ParamValue& value) { return quorvane::py_bind::paramValueKindName(value); });
    module.def("broken_strand_set", &brokenStrandSet);
    module.def("echo_value", [](const NodeValue& value) { return value; });
    module.def("value_index", [](const NodeValue& value) { return value.index(); });
    module.def("null_value", &nullValue);
    module.def("unregistered_value", &unregisteredValue);
    module.def("uniform_value", &uniformValue);
    module.def("invalid_utf8_param", [] { return ParamValue(std::string("ok\xff\xfe")); });
    module.def("valueless_param", &valuelessParam);
    module.def("valueless_param_is_valueless", [] { return valuelessParam().valueless_by_exception(); });
    module.def("valueless_param_kind", [] { return quorvane::py_bind::paramValueKindName(valuelessParam()); });
    module.def("valueless_value", &valuelessNode);
    module.def("points_round_trip", [](const std::vector<quorvane::Vec3f>& points) { return points; });
    module.def("read_points", [](py::handle object) { return quorvane::py_bind::readPoints(object); });
    module.def("read_floats", [](py::handle object) { return quorvane::py_bind::readFloats(object); });
    module.def("read_triangles", [](py::handle object) { return tuples(quorvane::py_bind::readTriangles(object)); });
    module.def("read_pairs", [](py::handle object) { return tuples(quorvane::py_bind::readFloatPairs(object)); });
    module.def("read_quads", [](py::handle object) { return tuples(quorvane::py_bind::readFloatQuads(object)); });
    module.def("json_to_python", &quorvane::py_bind::jsonToPython);
    module.def("json_text", [](py::handle value) { return quorvane::py_bind::jsonTextFromPython(value); });
}
