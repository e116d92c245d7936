#include "eval_context_binding.h"

#include "core/collector_links.h"
#include "core/required_object.h"
#include "core/held_init.h"
#include "graph_units.h"
#include "core/finite_numbers.h"
#include "core/value_casters.h"

#include <quorvane/session/external_inputs.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace quorvane::py_bind {

namespace py = pybind11;

PyEvalContext::PyEvalContext() {
    // A Python context previews nothing and builds no cards unless asked.
    viewport = false;
    buildCards = false;
}

void PyEvalContext::setExternals(py::handle object) {
    if (object.is_none()) {
        externals = nullptr;
        externalsObject = py::none();
        return;
    }
    externals = &object.cast<ExternalInputs&>();
    externalsObject = py::reinterpret_borrow<py::object>(object);
}

void PyEvalContext::setFolders(std::vector<std::string> list) {
    folders = std::move(list);
    if (folders.empty()) {
        resolver = nullptr;
        searchPaths = nullptr;
    } else {
        resolver = searchPathResolver(folders);
        searchPaths = &resolver;
    }
}

const EvalContext& contextOf(const PyEvalContext* ctx) {
    if (ctx) return *ctx;
    // A plain engine context: nothing in it outlives the interpreter.
    static const EvalContext fallback = [] {
        EvalContext context;
        context.viewport = false;
        context.buildCards = false;
        return context;
    }();
    return fallback;
}

HeldContext::HeldContext(const PyEvalContext* ctx, const char* call) : context_(contextOf(ctx)), holds_(call) {
    if (!ctx) return;
    if (ctx->searchPaths) {
        resolver_ = *ctx->searchPaths;
        context_.searchPaths = &resolver_;
    }
    if (ctx->externals) {
        // The nearest entry of a name wins, as ExternalInputs::find answers.
        for (const ExternalInputs* link = ctx->externals; link; link = link->parent)
            for (const auto& entry : link->entries) externals_.entries.emplace(entry.first, entry.second);
        // The entries Python may change in place; the others it cannot.
        for (const auto& entry : externals_.entries) {
            if (const auto* guides = std::get_if<std::shared_ptr<const GuideSet>>(&entry.second.value))
                holds_.add(guides->get(), kGuideSetNoun);
            if (const auto* mesh = std::get_if<std::shared_ptr<const ScalpMesh>>(&entry.second.value))
                holds_.add(mesh->get(), kScalpMeshNoun);
        }
        context_.externals = &externals_;
    }
}

namespace {

// The session's rule: a positive finite budget truncated, anything else none.
uint64_t pointBudget(double budget) {
    return budget > 0.0 && std::isfinite(budget) ? static_cast<uint64_t>(budget) : 0;
}

// A class argument that may be None; another class is refused as the
// binding library refuses an argument.
template <typename T>
std::shared_ptr<const T> sharedArgument(py::handle object, const char* name, const char* className) {
    if (object.is_none()) return nullptr;
    if (!py::isinstance<T>(object))
        throw py::type_error(std::string("set_groom: ") + name + " must be a " + className + " or None, not " +
                             py::str(py::type::of(object).attr("__name__")).cast<std::string>());
    return heldObject<T>(object);
}

// Copied, unlike the others: Python edits hierarchies in place, and an
// evaluation reads its inputs without the lock.
std::shared_ptr<const GuideHierarchy> hierarchyArgument(py::handle object) {
    const std::shared_ptr<const GuideHierarchy> given =
        sharedArgument<GuideHierarchy>(object, "hierarchy", "GuideHierarchy");
    return given ? copyOfHierarchy(*given) : nullptr;
}

void setParent(ExternalInputs& self, ExternalInputs* parent) {
    // A chain that comes back to this set would make every lookup spin.
    for (const ExternalInputs* link = parent; link; link = link->parent)
        if (link == &self) throw py::value_error("set_parent: the inputs would be their own parent");
    self.parent = parent;
}

// The external inputs the context reads through until its own end (or until
// another is set).
int visitExternals(PyEvalContext& context, visitproc visit, void* arg) {
    return visitHeldObject(context.externalsObject, visit, arg);
}

}  // namespace

void bindEvalContext(py::module_& module) {
    py::class_<ExternalInputs>(module, "ExternalInputs", collectorLinks<ExternalInputs>(),
                               "Data the host feeds the graph by name (scalp, guides, hierarchy, parts, flow, "
                               "controls), each with a content hash so only readers are invalidated when it changes.")
        .def(initHeld<ExternalInputs>())
        .def(
            "set",
            [](ExternalInputs& inputs, const std::string& name, NodeValue value, uint64_t hash) {
                inputs.set(name, std::move(value), hash);
            },
            py::arg("name"), py::arg("value"), py::arg("hash"),
            "Registers a value (StrandSet, GuideSet, ScalpMesh, GuideHierarchy, PartLines, FlowField, FieldValue, "
            "Ramp or None) under a name.")
        .def(
            "find",
            [](const ExternalInputs& inputs, const std::string& name) -> py::object {
                const ExternalInputs::Entry* entry = inputs.find(name);
                return entry ? nodeValueToPython(entry->value) : py::none();
            },
            py::arg("name"), "The value registered under a name, or None.")
        .def(
            "hash_of",
            [](const ExternalInputs& inputs, const std::string& name) -> py::object {
                const ExternalInputs::Entry* entry = inputs.find(name);
                return entry ? py::object(py::int_(entry->hash)) : py::object(py::none());
            },
            py::arg("name"))
        .def("set_parent", &setParent, py::arg("parent"), py::keep_alive<1, 2>(),
             "Entries not found here are looked up in `parent`.")
        .def(
            "set_groom",
            [](ExternalInputs& inputs, py::object scalp, py::object guides, py::object hierarchy, py::object parts,
               py::object flow) {
                makeExternalInputs(inputs, sharedArgument<ScalpMesh>(scalp, "scalp", "ScalpMesh"),
                                   sharedArgument<GuideSet>(guides, "guides", "GuideSet"), hierarchyArgument(hierarchy),
                                   sharedArgument<PartLines>(parts, "parts", "PartLines"),
                                   sharedArgument<FlowField>(flow, "flow", "FlowField"));
            },
            py::arg("scalp") = py::none(), py::arg("guides") = py::none(), py::arg("hierarchy") = py::none(),
            py::arg("parts") = py::none(), py::arg("flow") = py::none(),
            "Registers 'scalp', 'guides', 'hierarchy', 'parts' and 'flow' with their content hashes (None entries "
            "are skipped). Call again after editing any of them.")
        .def(
            "set_controls",
            [](ExternalInputs& inputs, const std::map<std::string, float>& controls) {
                for (const auto& entry : controls) requireFinite("set_controls", entry.first.c_str(), entry.second);
                addControlInputs(inputs, controls);
            },
            py::arg("controls"), "Registers Control node values by name ({name: value}).");

    py::class_<PyEvalContext> cls(module, "EvalContext", collectorLinks<PyEvalContext, &visitExternals>(),
                                  "How a graph is evaluated: preview density, time, point budget, segments, cards, the "
                                  "external inputs and where relative file paths resolve.");
    cls.def(initHeld([](float previewDensity, double time, py::object externals, bool buildCards, double maxPoints,
                        int32_t strandSegments) {
                requireFinite("EvalContext", "preview_density", previewDensity);
                requireFinite("EvalContext", "time", time);
                auto context = std::make_unique<PyEvalContext>();
                context->previewDensity = previewDensity;
                context->time = time;
                context->buildCards = buildCards;
                context->maxPoints = pointBudget(maxPoints);
                context->strandSegments = strandSegments;
                context->setExternals(externals);
                return context;
            }),
            py::arg("preview_density") = 1.0f, py::arg("time") = 0.0, py::arg("externals") = py::none(),
            py::arg("build_cards") = false, py::arg("max_points") = 0.0, py::arg("strand_segments") = 0);
    finiteMember(cls, "preview_density", &PyEvalContext::previewDensity,
                 "1.0 for render, < 1 for interactive preview.");
    finiteMember(cls, "time", &PyEvalContext::time, "Seconds.");
    finiteMember(cls, "frames_per_second", &PyEvalContext::framesPerSecond, "The rate expressions count $frame at.");
    cls.def_readwrite("viewport", &PyEvalContext::viewport,
                      "An evaluation for the viewport: renderOnly nodes are bypassed (else viewportOnly ones).")
        .def_readwrite("build_cards", &PyEvalContext::buildCards, "Cards nodes build their cards.")
        .def_property(
            "max_points", [](const PyEvalContext& context) { return static_cast<double>(context.maxPoints); },
            [](PyEvalContext& context, double budget) { context.maxPoints = pointBudget(budget); },
            "Viewport point budget per Scatter (0: none).")
        .def_readwrite("strand_segments", &PyEvalContext::strandSegments,
                       "Segments per scattered strand, for every Scatter (0: each Scatter's from the Resample nodes "
                       "after it).")
        .def_property(
            "externals", [](const PyEvalContext& context) { return context.externalsObject; },
            [](PyEvalContext& context, py::object value) { context.setExternals(value); },
            "The ExternalInputs the graph reads, or None.")
        .def_property(
            "search_paths", [](const PyEvalContext& context) { return context.folders; },
            [](PyEvalContext& context, std::vector<std::string> folders) { context.setFolders(std::move(folders)); },
            "Directories relative file paths (maps, caches) resolve against, in order.")
        .def("hash", [](const PyEvalContext& context) { return context.hash(); })
        .def(
            "external",
            [](const PyEvalContext& context, const std::string& name) -> py::object {
                const ExternalInputs::Entry* entry = context.external(name);
                return entry ? nodeValueToPython(entry->value) : py::none();
            },
            py::arg("name"));
}

}  // namespace quorvane::py_bind
