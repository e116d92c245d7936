/*
 * Exposes corrective layers to Python as CorrectiveLayer and Correctives, converting between the
 * separately stored layers Python holds and the plain Correctives value the engine works on. apply
 * and to_json work on a deep copy made by copy(), while record moves the layers out through
 * LentLayers, lets the engine edit them and moves them back into the same objects. from_json
 * builds its result through adopt. Assigning or adding layers copies them, so layer(name) is the
 * way to reach a stored layer from Python. The stored pointers are never null, which the loops
 * rely on when they dereference them.
 */
#include "core/collector_links.h"
#include "core/held_init.h"
#include "guide_hierarchy_binding.h"

#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "finite_arguments.h"
#include "strands/scalp_mesh_binding.h"
#include "core/value_casters.h"

#include <quorvane/guides/correctives.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/platform/c_number.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using LayerPtr = std::shared_ptr<CorrectiveLayer>;

// The layers of Python's Correctives, each in storage of its own: a layer
// reference from layer() stays on its layer while the list grows or shrinks,
// and one whose layer was removed or replaced keeps that layer, detached.
struct PyCorrectives {
    // The order is kept and names may repeat; the lookups by name take the first match.
    std::vector<LayerPtr> layers;

    Correctives copy() const {
        Correctives correctives;
        correctives.layers.reserve(layers.size());
        for (const LayerPtr& layer : layers) correctives.layers.push_back(*layer);
        return correctives;
    }
};

// Moves each layer into an allocation of its own, so the offsets are not copied. The source is
// left holding moved-from layers.
PyCorrectives adopt(Correctives&& correctives) {
    PyCorrectives result;
    result.layers.reserve(correctives.layers.size());
    for (CorrectiveLayer& layer : correctives.layers)
        result.layers.push_back(std::make_shared<CorrectiveLayer>(std::move(layer)));
    return result;
}

// Lends the stored layers to an engine call that may edit them and add
// layers, and takes them back (the added ones into storage of their own)
// however the call ends. Only taking back what the call added allocates: a
// call that went through does it before it returns, where a shortage raises;
// the end of one that raised keeps what it added only if there is room (an
// end may not throw), and always gives back the stored layers.
class LentLayers {
public:
    // The reserve comes before the first move, so a shortage there leaves the owner untouched.
    // From then until the layers are taken back, the owner's pointers lead to moved-from objects,
    // so nothing may read them through the owner or a Python reference.
    explicit LentLayers(PyCorrectives& owner) : owner_(owner) {
        lent_.layers.reserve(owner.layers.size());
        for (const LayerPtr& layer : owner.layers) lent_.layers.push_back(std::move(*layer));
    }
    LentLayers(const LentLayers&) = delete;
    LentLayers& operator=(const LentLayers&) = delete;
    // Does the work when the engine call or a check threw before takeBack. If takeBack itself ran
    // out of memory, takenBack_ is still false and this tries once more before settling for the
    // stored layers.
    ~LentLayers() {
        if (takenBack_) return;
        try {
            takeBack();
        } catch (...) {
            giveBackStored();
        }
    }
    Correctives& correctives() { return lent_; }

    // All or nothing: the added layers' storage is made before any layer
    // moves back.
    void takeBack() {
        // Read before anything is appended, as it marks where the added layers begin. With 2
        // stored layers and 3 lent ones, lent 0 and 1 return to their old objects and lent 2 fills
        // one new object.
        const std::size_t stored = owner_.layers.size();
        std::vector<LayerPtr> added;
        if (lent_.layers.size() > stored) {
            added.reserve(lent_.layers.size() - stored);
            for (std::size_t i = stored; i < lent_.layers.size(); ++i)
                added.push_back(std::make_shared<CorrectiveLayer>());
            // Makes room now so that push_back below cannot reallocate, and so cannot throw, once
            // layers are moving.
            owner_.layers.reserve(lent_.layers.size());
        }
        giveBackStored();
        for (std::size_t i = 0; i < added.size(); ++i) {
            *added[i] = std::move(lent_.layers[stored + i]);
            owner_.layers.push_back(std::move(added[i]));
        }
    }

private:
    // Matches layers by position, so the engine call may append but must not reorder. Assigning
    // into the existing objects, not replacing the pointers, keeps references from layer() on live
    // data.
    void giveBackStored() noexcept {
        const std::size_t stored = owner_.layers.size();
        for (std::size_t i = 0; i < lent_.layers.size() && i < stored; ++i)
            *owner_.layers[i] = std::move(lent_.layers[i]);
        takenBack_ = true;
    }

    PyCorrectives& owner_;
    Correctives lent_;
    bool takenBack_ = false;
};

// A layer named brow at time 1.5 with offsets for two guides gives <CorrectiveLayer 'brow'
// time=1.500000 guides=2>.
std::string layerRepr(const CorrectiveLayer& layer) {
    char time[64];
    quorvane::platform::snprintfC(time, sizeof time, "%f", layer.time);
    return "<CorrectiveLayer '" + layer.name + "' time=" + time + " guides=" + std::to_string(layer.offsets.size()) +
           ">";
}

void bindLayer(py::module_& module) {
    py::class_<CorrectiveLayer, LayerPtr>(
        module, "CorrectiveLayer", collectorLinks<CorrectiveLayer>(),
        "A shot-sculpt layer: per-guide frame-local offsets at a time, with fades or a weight curve.")
        .def(initHeld<CorrectiveLayer>())
        .def_readwrite("name", &CorrectiveLayer::name)
        .def_readwrite("time", &CorrectiveLayer::time)
        .def_readwrite("fade_in", &CorrectiveLayer::fadeIn)
        .def_readwrite("fade_out", &CorrectiveLayer::fadeOut)
        .def_readwrite("hold_before", &CorrectiveLayer::holdBefore)
        .def_readwrite("hold_after", &CorrectiveLayer::holdAfter)
        .def_readwrite("weight", &CorrectiveLayer::weight)
        .def_readwrite("enabled", &CorrectiveLayer::enabled)
        .def_readwrite("slot", &CorrectiveLayer::slot)
        .def_readwrite("weight_curve", &CorrectiveLayer::weightCurve)
        .def_property(
            "offsets", [](const CorrectiveLayer& self) { return self.offsets; },
            [](CorrectiveLayer& self, std::map<uint64_t, std::vector<Vec3f>> offsets) {
                // Replaces the whole map, so a guide missing from the new one loses its offsets.
                // NaN and infinity are looked for when the layer is applied, not here.
                self.offsets = std::move(offsets);
            },
            "{guide id: [Vec3 per point]} (a copy; assign back to change).")
        .def("weight_at", &CorrectiveLayer::weightAt, py::arg("seconds"))
        .def("__repr__", &layerRepr);
}

// Builds the complete new list before assigning it, so a None anywhere raises TypeError and leaves
// the old layers in place. The same object listed twice becomes two independent layers.
void setLayers(PyCorrectives& self, const std::vector<LayerPtr>& layers) {
    std::vector<LayerPtr> copies;
    copies.reserve(layers.size());
    for (const LayerPtr& layer : layers) {
        if (!layer) throw py::type_error("layers must be CorrectiveLayer objects, not None");
        copies.push_back(std::make_shared<CorrectiveLayer>(*layer));
    }
    self.layers = std::move(copies);
}

void applyLayers(const PyCorrectives& self, GuideHierarchy& hierarchy, double seconds, const ScalpMesh* scalp,
                 py::object skipOwn) {
    std::set<uint64_t> skip;
    // None and an empty set differ: None reaches the engine as a null pointer, an empty set as a
    // pointer to a set with no ids.
    const bool skipping = !skipOwn.is_none();
    if (skipping) skip = skipOwn.cast<std::set<uint64_t>>();
    // The engine reads this copy, so Python threads that edit the layers while the lock is
    // released cannot change them under it.
    const Correctives correctives = self.copy();
    // Checks disabled layers too, so a NaN weight in one of them still refuses the call.
    for (const CorrectiveLayer& layer : correctives.layers) requireFinite("apply", layer);
    requireFinite("apply", "seconds", seconds);
    // The hierarchy is edited in place without the lock: busy meanwhile, as
    // its evaluation is.
    const std::shared_ptr<const ScalpMesh> held = scalpForCall(scalp);
    // Declared before the unlock and therefore destroyed after it: the hierarchy stays busy until
    // the lock is held again.
    HierarchyBusyScope busy(&hierarchy);
    InterpreterUnlock release;
    correctives.apply(hierarchy, seconds, held.get(), skipping ? &skip : nullptr);
}

void bindCorrectivesClass(py::module_& module) {
    py::class_<PyCorrectives>(module, "Correctives", "Corrective layers on top of an animated groom.")
        .def(initHeld<PyCorrectives>())
        .def_property(
            "layers",
            [](const PyCorrectives& self) {
                // Changing an element of the returned list edits a copy; the change reaches the
                // stored layers only if the list is assigned back.
                std::vector<LayerPtr> copies;
                copies.reserve(self.layers.size());
                for (const LayerPtr& layer : self.layers) copies.push_back(std::make_shared<CorrectiveLayer>(*layer));
                return copies;
            },
            &setLayers, "The layers (a copy; use layer(name) to edit one in place).")
        .def_property_readonly("empty",
                               [](const PyCorrectives& self) {
                                   // True when there are no layers or none holds offsets. The
                                   // enabled flag and the weight play no part, so a disabled layer
                                   // with offsets still counts as content.
                                   return std::none_of(self.layers.begin(), self.layers.end(),
                                                       [](const LayerPtr& layer) { return !layer->offsets.empty(); });
                               })
        .def(
            "layer",
            [](const PyCorrectives& self, const std::string& name) -> LayerPtr {
                // The pointer shares ownership with the list, so edits show in the next apply and
                // the layer outlives its removal.
                for (const LayerPtr& layer : self.layers)
                    if (layer->name == name) return layer;
                return nullptr;
            },
            py::arg("name"), py::keep_alive<0, 1>(), "The layer by name (editable in place), or None.")
        .def(
            "add_layer",
            [](PyCorrectives& self, const CorrectiveLayer& layer) {
                // Stores a copy: later edits to the argument do not reach it. A name already
                // present is accepted, and layer(name) then keeps finding the earlier one.
                self.layers.push_back(std::make_shared<CorrectiveLayer>(layer));
            },
            py::arg("layer"))
        .def(
            "remove_layer",
            [](PyCorrectives& self, const std::string& name) {
                const auto found = std::find_if(self.layers.begin(), self.layers.end(),
                                                [&](const LayerPtr& layer) { return layer->name == name; });
                if (found == self.layers.end()) return false;
                self.layers.erase(found);
                return true;
            },
            py::arg("name"))
        .def("to_json", [](const PyCorrectives& self) { return self.copy().toJson(); })
        .def_static(
            "from_json", [](const std::string& text) { return adopt(Correctives::fromJson(text)); }, py::arg("text"))
        .def("apply", &applyLayers, py::arg("hierarchy"), py::arg("seconds"), py::arg("scalp") = py::none(),
             py::arg("skip_own") = py::none(), "Applies every enabled layer at `seconds` to an evaluated hierarchy.")
        .def(
            "record",
            [](PyCorrectives& self, const std::string& name, const GuideHierarchy& posed,
               const GuideHierarchy& sculpted, double seconds, const ScalpMesh* scalp) {
                // Both hierarchies are checked before the layers are lent out, so a refusal here
                // has nothing to restore.
                requireHierarchyFree(&posed);
                requireHierarchyFree(&sculpted);
                LentLayers lent(self);
                requireFinite("record", "seconds", seconds);
                auto recorded = lent.correctives().record(name, posed, sculpted, seconds, scalp);
                // Called explicitly, not left to the destructor, so that a shortage raises in
                // Python instead of silently dropping the new layer.
                lent.takeBack();
                return recorded;
            },
            py::arg("name"), py::arg("posed"), py::arg("sculpted"), py::arg("seconds"), py::arg("scalp") = py::none(),
            "Adds a sculpt (sculpted vs posed) to layer `name`, created at `seconds` if missing; returns the guides "
            "that got offsets.");
}

}  // namespace

// CorrectiveLayer is registered first so that the signatures pybind11 writes for Correctives show
// its Python name.
void bindCorrectives(py::module_& module) {
    bindLayer(module);
    bindCorrectivesClass(module);
}

}  // namespace quorvane::py_bind
