/*
 * Gives Python the card settings, the card mesh and the functions that build, combine and lay out
 * cards. A Python CardMesh holds its mesh through a shared_ptr, and heldCardMesh is how the code
 * here gets a share of it. Card records and array views each keep such a share, so they depend on
 * the mesh they were read from and not on what the Python object holds later. layout_cards relies
 * on this: it lays out a copy and swaps it in with replaceHeldCardMesh. bindCardMesh must register
 * the settings and mesh types before the functions that use them.
 */
#include "card_mesh_binding.h"
#include "core/collector_links.h"
#include "core/held_init.h"
#include "core/required_object.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"
#include "core/converters.h"
#include "core/finite_numbers.h"

#include "core/array_view.h"
#include "core/interpreter_unlock.h"
#include "core/value_casters.h"

#include <quorvane/cards/card_layout.h>
#include <quorvane/cardmaps/card_lod.h>
#include <quorvane/cards/card_mesh_build.h>
#include <quorvane/cards/card_settings.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Card = CardMesh::Card;

// T is deduced from the member pointer, so a registration in addSettings needs just the Python
// name and the member, whatever the member's type.
template <typename T>
void setting(py::class_<CardSettings>& cls, const char* name, T CardSettings::*member) {
    finiteMember(cls, name, member);
}

// The enums are registered ahead of the class because pybind11 writes a function's signature when
// it is defined; a type it does not know yet would appear there under its C++ name.
void addSettings(py::module_& module) {
    py::enum_<CardSettings::CrossStyle>(module, "CrossStyle", collectorLinks<CardSettings::CrossStyle>(),
                                        "Cards per clump: Auto, a Single ribbon, or Cross(ed) ribbons.")
        .value("Auto", CardSettings::CrossStyle::Auto)
        .value("Single", CardSettings::CrossStyle::Single)
        .value("Cross", CardSettings::CrossStyle::Cross);
    // The lookup by attribute works only once the enum_ statement above has put the type into the
    // module.
    nameEnum<CardSettings::CrossStyle>(module.attr("CrossStyle"));
    py::enum_<CardSettings::FeatherMode>(module, "FeatherMode", collectorLinks<CardSettings::FeatherMode>(),
                                         "How feathers are carded: Auto, PerFeather, PerVane (as hair) or Off.")
        .value("Auto", CardSettings::FeatherMode::Auto)
        .value("PerFeather", CardSettings::FeatherMode::PerFeather)
        .value("PerVane", CardSettings::FeatherMode::PerVane)
        .value("Off", CardSettings::FeatherMode::Off);
    nameEnum<CardSettings::FeatherMode>(module.attr("FeatherMode"));

    py::class_<CardSettings> cls(module, "CardSettings",
                                 "How strands are grouped into cards and how the cards are shaped and share textures.");
    cls.def(initHeld<CardSettings>());
    setting(cls, "channel", &CardSettings::channel);
    setting(cls, "max_cards", &CardSettings::maxCards);
    setting(cls, "cards_per_clump", &CardSettings::cardsPerClump);
    setting(cls, "layers", &CardSettings::layers);
    setting(cls, "margin", &CardSettings::margin);
    setting(cls, "fit_twist", &CardSettings::fitTwist);
    setting(cls, "ruffle", &CardSettings::ruffle);
    setting(cls, "flyaway_cards", &CardSettings::flyawayCards);
    setting(cls, "segments", &CardSettings::segments);
    setting(cls, "width_scale", &CardSettings::widthScale);
    setting(cls, "width_profile", &CardSettings::widthProfile);
    setting(cls, "twist", &CardSettings::twist);
    setting(cls, "curvature", &CardSettings::curvature);
    setting(cls, "width_segments", &CardSettings::widthSegments);
    setting(cls, "min_width", &CardSettings::minWidth);
    setting(cls, "min_strands", &CardSettings::minStrands);
    setting(cls, "cross_style", &CardSettings::crossStyle);
    setting(cls, "cross_count", &CardSettings::crossCount);
    setting(cls, "braids", &CardSettings::braids);
    setting(cls, "segments_by_length", &CardSettings::segmentsByLength);
    setting(cls, "min_segments", &CardSettings::minSegments);
    setting(cls, "volume_normals", &CardSettings::volumeNormals);
    setting(cls, "variations", &CardSettings::variations);
    setting(cls, "mirror", &CardSettings::mirror);
    setting(cls, "padding", &CardSettings::padding);
    setting(cls, "feather_mode", &CardSettings::featherMode);
    setting(cls, "feather_segments", &CardSettings::featherSegments);
    setting(cls, "feather_min_length", &CardSettings::featherMinLength);
    setting(cls, "feather_spine", &CardSettings::featherSpine);
}

// Read-only counterpart of setting. The lambda captures the member pointer and goes through
// CardRecord::card() on each read. It returns by value, so a list such as strands is a copy, and
// changing it in Python does not reach the mesh.
template <typename T>
void cardField(py::class_<CardRecord>& cls, const char* name, T Card::*member, const char* doc = nullptr) {
    cls.def_property_readonly(
        name, [member](const CardRecord& self) { return self.card().*member; }, doc);
}

// The bound type is CardRecord, not CardMesh::Card, and using the mesh class as scope makes it
// CardMesh.Card in Python. No constructor is bound, so Python gets cards from CardMesh.cards and
// cannot make one itself.
void addCard(CardMeshClass& mesh) {
    py::class_<CardRecord> cls(mesh, "Card", "One card: its vertices, atlas cell, stations and member strands.");
    cardField(cls, "first_vertex", &Card::firstVertex);
    cardField(cls, "stations", &Card::stations);
    cls.def_property_readonly(
        "cell",
        [](const CardRecord& self) {
            // The reference points into the shared mesh that self keeps alive; the four values are
            // copied into the tuple before the lambda returns.
            const auto& cell = self.card().cell;
            return py::make_tuple(cell[0], cell[1], cell[2], cell[3]);
        },
        "Atlas cell (u0, v0, u1, v1).");
    cardField(cls, "center", &Card::center);
    cardField(cls, "side", &Card::side);
    cardField(cls, "normal", &Card::normal);
    cardField(cls, "width", &Card::width);
    cardField(cls, "strands", &Card::strands, "Member strand indices.");
    cardField(cls, "clump", &Card::clump, "The clump the card was made from (-1: a flyaway or braid card).");
    cardField(cls, "layer", &Card::layer, "Its depth layer in the clump (0 innermost).");
    cardField(cls, "flyaway", &Card::flyaway);
    cardField(cls, "braid", &Card::braid, "The braid the card stands for (a Braid node's braidId; -1: none).");
    cardField(cls, "feather", &Card::feather,
              "The feather the card stands for (its index among the node's feathers; -1: hair).");
    cardField(cls, "spine", &Card::spine,
              "A feather card with a column on its shaft (across 2: left edge, spine, right edge).");
    cardField(cls, "spine_offset", &Card::spineOffset,
              "Where the spine sits across from the card's center (scene units along side).");
    cardField(cls, "across", &Card::across);
    cardField(cls, "curvature", &Card::curvature);
    cardField(cls, "variation_of", &Card::variationOf);
    cardField(cls, "mirrored", &Card::mirrored);
}

// A read-only view over one array of the mesh the Python object holds now;
// the view shares that mesh, so a later layout leaves it reading these bytes.
template <typename T>
ArrayView meshView(py::object self, const T* data, std::vector<int64_t> shape) {
    // Taken in its own statement, before self is moved from below. Inside the call, the order in
    // which arguments are evaluated is not fixed, so heldCardMesh could be given an already
    // emptied object.
    std::shared_ptr<const void> storage = heldCardMesh(self);
    return makeArrayView(std::move(self), data, std::move(shape), true, std::move(storage));
}

// Arrays are offered in two ways: the plain properties copy the data on each read, while the
// *_view methods expose the mesh's own memory through meshView. A new array needs both if it is to
// match the others.
void addCardMesh(py::module_& module) {
    CardMeshClass cls(module, "CardMesh", "Hair cards: vertices, normals, atlas UVs, quads and per-card data.");
    addCard(cls);
    cls.def(initHeld<CardMesh>())
        .def_property_readonly("positions", [](const CardMesh& self) { return self.positions; })
        .def_property_readonly("normals", [](const CardMesh& self) { return self.normals; })
        .def_property_readonly("u", [](const CardMesh& self) { return self.u; })
        .def_property_readonly("v", [](const CardMesh& self) { return self.v; })
        .def_property_readonly(
            "quads",
            [](const CardMesh& self) {
                // A flat list, converted to unsigned to match quads_view: two quads give 8 entries
                // here and a (2, 4) shape there.
                py::list quads;
                for (int32_t index : self.quads) quads.append(static_cast<uint32_t>(index));
                return quads;
            },
            "4 vertex indices per quad, flat.")
        .def_property_readonly("cards",
                               [](py::object self) {
                                   // Fetched once, so the records in the list all share one mesh.
                                   // Taking self as a py::object gives access to the shared_ptr
                                   // itself, which a plain CardMesh reference would not.
                                   std::shared_ptr<const CardMesh> mesh = heldCardMesh(self);
                                   py::list cards;
                                   for (std::size_t i = 0; i < mesh->cards.size(); ++i) {
                                       // A record stores the shared mesh and an index instead of a
                                       // pointer to the card, and its share keeps the mesh alive
                                       // even after the Python CardMesh is gone.
                                       cards.append(py::cast(CardRecord{mesh, i}));
                                   }
                                   return cards;
                               })
        .def_readonly("padding", &CardMesh::padding)
        .def_readonly("atlas_size", &CardMesh::atlasSize)
        .def_readonly("thinnest_strand", &CardMesh::thinnestStrand)
        .def("positions_view",
             [](py::object self) {
                 // The temporary shared_ptr ends with this statement. The reference stays valid
                 // because self still holds the mesh, and meshView takes its own share before the
                 // view is returned. The other view methods follow the same pattern.
                 const CardMesh& mesh = *heldCardMesh(self);
                 // The cast needs each position to be exactly three packed floats: 10 vertices are
                 // read as 30 floats in shape (10, 3).
                 return meshView(self, reinterpret_cast<const float*>(mesh.positions.data()),
                                 {static_cast<int64_t>(mesh.positions.size()), 3});
             })
        .def("normals_view",
             [](py::object self) {
                 const CardMesh& mesh = *heldCardMesh(self);
                 return meshView(self, reinterpret_cast<const float*>(mesh.normals.data()),
                                 {static_cast<int64_t>(mesh.normals.size()), 3});
             })
        .def("u_view",
             [](py::object self) {
                 const CardMesh& mesh = *heldCardMesh(self);
                 return meshView(self, mesh.u.data(), {static_cast<int64_t>(mesh.u.size())});
             })
        .def("v_view",
             [](py::object self) {
                 const CardMesh& mesh = *heldCardMesh(self);
                 return meshView(self, mesh.v.data(), {static_cast<int64_t>(mesh.v.size())});
             })
        .def("quads_view",
             [](py::object self) {
                 // The row count is the index count divided by 4, so 24 indices give shape (6, 4).
                 const CardMesh& mesh = *heldCardMesh(self);
                 // Indices are never negative: the bytes read as unsigned.
                 return meshView(self, reinterpret_cast<const uint32_t*>(mesh.quads.data()),
                                 {static_cast<int64_t>(mesh.quads.size() / 4), 4});
             })
        .def_property_readonly("vertex_count", &CardMesh::vertexCount)
        .def_property_readonly("triangle_count", &CardMesh::triangleCount)
        .def_property_readonly("card_count", [](const CardMesh& self) { return self.cards.size(); })
        .def("texture_count", [](const CardMesh& self) { return textureCount(self.cards); })
        .def("__repr__", [](const CardMesh& self) {
            return "<CardMesh cards=" + std::to_string(self.cards.size()) +
                   " vertices=" + std::to_string(self.vertexCount()) + ">";
        });
}

// The keys keep the camelCase of the C++ fields, while CardSettings exposes snake_case names
// (widthScale here, width_scale there). Besides, triangles and atlasSize have no CardSettings
// property, so an entry cannot simply be copied onto a settings object.
py::dict hairPresetDict(const CardLodPreset& preset) {
    py::dict entry;
    entry["widthScale"] = preset.widthScale;
    entry["triangles"] = preset.triangles;
    entry["cardsPerClump"] = preset.cardsPerClump;
    entry["layers"] = preset.layers;
    entry["flyawayCards"] = preset.flyawayCards;
    entry["ruffle"] = preset.ruffle;
    entry["segments"] = preset.segments;
    entry["widthSegments"] = preset.widthSegments;
    entry["curvature"] = preset.curvature;
    entry["variations"] = preset.variations;
    entry["atlasSize"] = preset.atlasSize;
    return entry;
}

// Shares only triangles, variations and atlasSize with the hair entry; code that handles both
// kinds cannot count on keys such as segments or widthScale here.
py::dict featherPresetDict(const FeatherCardLodPreset& preset) {
    py::dict entry;
    entry["triangles"] = preset.triangles;
    entry["featherSegments"] = preset.featherSegments;
    entry["featherSpine"] = preset.featherSpine;
    entry["featherMinLength"] = preset.featherMinLength;
    entry["variations"] = preset.variations;
    entry["atlasSize"] = preset.atlasSize;
    return entry;
}

void addCardFunctions(py::module_& module) {
    module.def(
        "build_cards",
        [](const StrandSet* strands, const ScalpMesh* scalp, const CardSettings* givenSettings) {
            // strands and settings come in as pointers, so None reaches the lambda as null; both
            // go through requiredObject before use. scalp is passed to scalpForCall as it came.
            const std::shared_ptr<const StrandSet> held = strandsForCall(requiredObject(strands));
            // Copied while the interpreter lock is still held. Once it is released below, another
            // Python thread may change the settings object, and the build must not see that.
            const CardSettings settings = requiredObject(givenSettings);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            // Declared outside the block so that the lock is taken back before the return:
            // pybind11 needs it to turn the result into a Python object.
            std::shared_ptr<CardMesh> mesh;
            {
                InterpreterUnlock unlocked;
                mesh = std::make_shared<CardMesh>(buildCards(*held, heldScalp.get(), settings));
            }
            return mesh;
        },
        py::arg("strands"), py::arg("scalp"), py::arg("settings") = CardSettings(),
        "Groups strands into cards and lays out the atlas.");
    module.def(
        "combine_card_layers",
        [](const std::vector<std::shared_ptr<CardMesh>>& layers) {
            // A vector of shared_ptr<CardMesh> does not convert to a vector of shared_ptr<const
            // CardMesh>, although its elements do. Only the pointers are copied here, not the
            // meshes.
            const std::vector<std::shared_ptr<const CardMesh>> shared(layers.begin(), layers.end());
            return std::make_shared<CardMesh>(combineCardLayers(shared));
        },
        py::arg("layers"), "Several layers' cards in one mesh.");
    module.def(
        "layout_cards",
        [](py::object mesh, float padding) {
            // The argument is a plain py::object because the Python object itself gets the new
            // mesh, so pybind11 does no type check and it is done here. Passing a list raises
            // "layout_cards: mesh must be a CardMesh, not list". replaceHeldCardMesh depends on
            // this check.
            if (!py::isinstance<CardMesh>(mesh)) {
                throw py::type_error("layout_cards: mesh must be a CardMesh, not " +
                                     py::str(py::type::handle_of(mesh).attr("__name__")).cast<std::string>());
            }
            // Comes before the copy and the layout, so a refused padding leaves the mesh as it
            // was.
            requireFinite("layout_cards", "padding", padding);
            // Laid out on a copy: views, cards and strand sets sharing the old
            // mesh keep reading it unchanged.
            const std::shared_ptr<CardMesh> held = heldCardMesh(mesh);
            auto laid = std::make_shared<CardMesh>(*held);
            layoutCards(*laid, padding);
            // The swap comes last: if layoutCards throws, the Python object still holds its old
            // mesh. Views taken earlier do not follow the swap, so a caller must ask for new ones
            // to see the new vertices.
            replaceHeldCardMesh(mesh, std::move(laid));
        },
        py::arg("mesh"), py::arg("padding") = 0.004f, "Packs the atlas and rebuilds the vertices.");
    module.def(
        "card_lod_presets",
        []() {
            // Built anew on each call from copied values, so a caller may edit the result without
            // changing the engine's presets.
            py::dict presets;
            for (const CardLodPreset& preset : *cardLodPresets())
                presets[py::str(preset.name)] = hairPresetDict(preset);
            return presets;
        },
        "The hair cards' levels of detail: {\"hero\" | \"mid\" | \"low\": {triangles, cardsPerClump, layers, ...}}.");
    module.def(
        "feather_card_lod_presets",
        []() {
            py::dict presets;
            for (const FeatherCardLodPreset& preset : *featherCardLodPresets()) {
                presets[py::str(preset.name)] = featherPresetDict(preset);
            }
            return presets;
        },
        "The feather cards' levels of detail, as card_lod_presets.");
    // By the rule in the docstring, 6 segments cost 24 triangles with the spine and 12 without, as
    // the extra column splits each segment's quad in two.
    module.def("feather_card_triangles", &featherCardTriangles, py::arg("segments"), py::arg("spine") = true,
               "Triangles one vaned feather's card costs: 2 a segment, 4 with the spine.");
    module.def(
        "card_preset_params",
        [](const std::string& lod, const std::string& kind, std::optional<int32_t> triangles) {
            // None for triangles arrives as an empty optional, which keeps "no budget given"
            // distinct from a budget of 0.
            py::dict params;
            for (const auto& [name, value] : cardPresetParams(lod, kind, triangles)) params[py::str(name)] = value;
            return params;
        },
        py::arg("lod"), py::arg("kind") = "hair", py::arg("triangles") = py::none(),
        "The params a level of detail sets on a Cards node of `kind` (hair, feathers, both), maxCards from the "
        "budget.");
}

}  // namespace

// Returns a share and not a reference, so the caller's mesh outlives a later replaceHeldCardMesh
// on the same object.
std::shared_ptr<CardMesh> heldCardMesh(py::handle object) { return heldObject<CardMesh>(object); }

// Swaps value and holder inside the pybind11 instance, so the Python object keeps its identity
// while its mesh changes. The cast below is unchecked: object must be a CardMesh instance, mesh
// must not be null, and the interpreter lock must be held, since pybind11's instance table is
// changed.
void replaceHeldCardMesh(py::handle object, std::shared_ptr<CardMesh> mesh) {
    auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
    const py::detail::type_info* type = py::detail::get_type_info(typeid(CardMesh));
    // slot refers to the instance's own storage, so the assignments through it change the Python
    // object itself.
    py::detail::value_and_holder slot = instance->get_value_and_holder(type);
    // The binding library finds Python objects by the address of their value:
    // move the record to the new address along with the holder.
    py::detail::deregister_instance(instance, slot.value_ptr(), type);
    // The raw pointer is read before the next line moves mesh and leaves it null. The old address
    // had to be deregistered first, because it is lost here.
    slot.value_ptr() = mesh.get();
    // Drops this object's share of the old mesh, which is freed once no view, card or other holder
    // has one.
    slot.holder<std::shared_ptr<CardMesh>>() = std::move(mesh);
    // Without this entry, casting the same mesh to Python later would create a second wrapper
    // instead of finding this object.
    py::detail::register_instance(instance, slot.value_ptr(), type);
}

void bindCardMesh(py::module_& module) {
    // Must run before addCardFunctions: the CardSettings() default of build_cards is converted to
    // a Python object as the function is defined, which fails for an unregistered type.
    addSettings(module);
    addCardMesh(module);
    addCardFunctions(module);
}

}  // namespace quorvane::py_bind
