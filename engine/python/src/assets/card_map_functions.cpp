/*
 * Gives Python the engine's card bake names, card map presets and the write that bakes and packs
 * maps. Presets cross the boundary as JSON: engine text becomes Python objects, and a caller's
 * object is dumped to text and parsed back into a CardMapPreset. Saving and writing first turn
 * their Python arguments into C++ values while the interpreter lock is held, then release it for
 * the slow work. Those two go through writingWithinMemory, which is given the target's name and a
 * retry policy.
 */
#include "asset_units.h"

#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "core/required_object.h"
#include "core/unlocked_waits.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_lod.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_write.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/path_nul.h>

#include <pybind11/stl.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// A preset name (looked up) or anything json.dumps makes a preset of; the
// engine's errors as ValueError.
CardMapPreset presetFromPython(py::handle object) {
    // A str is taken as a name and nothing else: JSON text passed as a str is looked up, not
    // parsed.
    if (py::isinstance<py::str>(object)) {
        const std::string name = object.cast<std::string>();
        try {
            // An empty result means no such preset and falls through to the error below, while a
            // runtime_error means the lookup itself failed.
            if (auto found = findCardMapPreset(name)) return *found;
        } catch (const std::runtime_error& error) {
            throw py::value_error(error.what());
        }
        // A Python str may hold a NUL, and the exception text travels as a C string that would end
        // there, so the name goes through withNulShown first.
        throw py::value_error("no card map preset named '" + withNulShown(name) + "'");
    }
    // Stays outside the try so that an error raised while dumping the object keeps its own Python
    // type; only the parser's errors become ValueError.
    const std::string text = jsonDumps(object);
    try {
        return parseCardMapPreset(text);
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
}

// What a refused card map write names: the folder and the maps' name.
std::string cardMapsTarget(const std::string& directory, const std::string& name) {
    // Directory "out" and name "hair" give "out/hair", with a backslash on Windows. An absolute
    // name replaces the directory, as the path operator defines it.
    return (std::filesystem::u8path(directory) / std::filesystem::u8path(name)).u8string();
}

}  // namespace

void bindCardBakeFileFunctions(py::module_& module) {
    // The lambda returns by value, so the names are copied before they become a Python list, and
    // changing that list leaves the engine's names alone.
    module.def(
        "card_map_names", []() { return *cardMapNames(); },
        "Depth, Coverage, Tangent, Attribute, Color, AO, Normal: the maps a card bake writes.");
    module.def(
        "card_bake_suffixes", []() { return *cardBakeSuffixes(); },
        "The file suffixes of a card bake after its prefix: the seven maps' .tga then Atlas.json.");
    module.def("card_bake_files", &cardBakeFiles, py::arg("prefix"),
               "A bake's files at a prefix (<folder>/<name>_): the seven maps then the atlas.");
    module.def("groom_file_card_bake_prefix", &groomFileCardBakePrefix, py::arg("stem"),
               "\"<stem>_cards/<stem>_\": where a groom file's bake sits, relative to the file's folder.");
    module.def("format_card_maps", &formatCardMaps, py::arg("prefix"), py::arg("stamp") = std::string(),
               py::arg("bake") = 0, "The cardMaps text of a bake at a stored prefix, its stamp and bake number.");
    module.def("parse_card_maps", &parseCardBakeRef, py::arg("text"), "A cardMaps text as {key: value}.");
    module.def("card_maps_prefix", &cardMapsPrefix, py::arg("text"), "The prefix a cardMaps text names (\"\": none).");
    module.def("with_card_maps_prefix", &withCardMapsPrefix, py::arg("text"), py::arg("prefix"),
               "The cardMaps text with its bake's paths moved to another prefix.");
    module.def("card_node_kind", &cardNodeKind, py::arg("graph_json"), py::arg("node"),
               "What a graph's Cards node cards: \"hair\", \"feathers\" or \"both\" (its featherMode, else what "
               "reaches it).");
    module.def(
        "strands_reaching",
        [](const std::string& graph, const std::string& node) {
            // Feathers come first and hair second; Python callers unpack the tuple by position, so
            // the order is part of the interface.
            const auto [feathers, hair] = strandsReaching(graph, node);
            return py::make_tuple(feathers, hair);
        },
        py::arg("graph_json"), py::arg("node"),
        "(feathers, hair): whether the strands reaching a node hold feathers (a node on the way grows them) and "
        "hair.");
}

void bindCardMapPresetFunctions(py::module_& module) {
    // The presets arrive as plain Python data made from JSON, so CardMapPreset needs no Python
    // class, and one of these dicts can be handed back as a preset argument.
    module.def(
        "card_map_presets", []() { return jsonToPython(cardMapPresetsJson()); },
        "Every card map preset: the built-in ones, then the user's (Documents/Quorvane/card_presets and "
        "QUORVANE_CARD_PRESET_PATH), each {name, description, format, bitDepth, normal, builtin, path, files: [{map, "
        "channels: [R, G, B, A], colorSpace}]}.");
    module.def(
        "card_map_sources", []() { return jsonToPython(cardMapSourcesJson()); },
        "The maps a card export packs from: {sources: [{name, label, channels, channelNames, color, description}], "
        "channels: every channel name a packing table offers, formats: [{name, bitDepths}]}.");
    module.def(
        "save_card_map_preset",
        [](py::object preset) {
            // Reading the preset touches Python objects, so it comes before the lock is released.
            // A preset name works here too: the preset found under it is what gets saved.
            const CardMapPreset read = presetFromPython(preset);
            try {
                // The preset's file may wait for another writer of its path.
                return writingWithinMemory(read.name, WriteRetry::once, [&] {
                    // The inner lambda may use only C++ values such as read; touching the preset
                    // object here would be using Python without its lock.
                    return withoutInterpreterLock([&] { return saveCardMapPreset(read); });
                });
            } catch (const std::runtime_error& error) {
                throw py::value_error(error.what());
            }
        },
        py::arg("preset"), "Saves a preset ({name, files, ...}) to the user's folder; returns its file.");
    module.def("delete_card_map_preset", &deleteCardMapPreset, py::arg("name"),
               "Deletes the user's preset of that name; whether it did.");
    module.def(
        "check_card_map_preset",
        [](py::object preset) -> std::string {
            // Unlike saving, this does no name lookup: a str is dumped as a JSON string and goes
            // to the parser like any other value. An object that cannot be dumped raises instead
            // of returning a message.
            const std::string text = jsonDumps(preset);
            try {
                return checkCardMapPreset(parseCardMapPreset(text));
            } catch (const std::runtime_error& error) {
                // A parse failure is returned as text, so the caller gets one kind of answer
                // whether the preset cannot be read or reads but fails the check.
                return error.what();
            }
        },
        py::arg("preset"), "\"\" or what is wrong with a preset.");
    module.def(
        "card_map_preset_user_dir", [] { return shownName(cardMapPresetUserDir()); },
        "The user's card preset folder (shown as its listing shows paths).");
    module.def("card_map_auto_padding", &cardMapAutoPadding, py::arg("resolution"),
               "The padding Auto gives at a resolution.");
    module.def("card_map_file_name", &cardMapFileName, py::arg("template"), py::arg("name"), py::arg("map"),
               py::arg("resolution"), "The file name (no extension) a naming template makes.");
    module.def(
        "write_card_maps",
        [](const StrandSet* strands, std::shared_ptr<CardMesh> cards, const CardBakeSettings* givenSettings,
           py::object preset, const std::string& directory, const std::string& name, const std::string& format,
           int32_t bitDepth, int32_t padding, int32_t supersample, const std::string& nameTemplate) {
            // The bake runs without the interpreter lock: another thread may
            // resize the caller's set or lay its cards out again meanwhile, so
            // the call holds the arrays and the mesh it read.
            const std::shared_ptr<const StrandSet> held = strandsForCall(requiredObject(strands));
            // None arrives as an empty shared_ptr, so it has to be turned away before *cards is
            // read for the memory estimate.
            requiredObject(cards.get());
            const CardBakeSettings& settings = requiredObject(givenSettings);
            // Needs the interpreter lock, as it may look into a dict; the write below uses only
            // the converted copy.
            const CardMapPreset chosen = presetFromPython(preset);
            CardMapWriteOptions options;
            // This is the size of the written maps. The bake's own size is kept apart in bake.size
            // and may be larger, in which case the maps are reduced before writing.
            options.resolution = cardBakeSize(settings.size);
            options.format = format;
            options.bitDepth = bitDepth;
            options.padding = padding;
            options.supersample = supersample;
            options.nameTemplate = nameTemplate;
            // The options must be filled in by now, since the bake's settings are derived from
            // them. The result is a separate object, so later changes to bake leave the caller's
            // settings as they were.
            CardBakeSettings bake = cardMapBakeSettings(settings, options, options.resolution);
            // Refused before the bake's buffers, as bake_card_textures refuses
            // its size: past what the process can take the system's memory
            // killer would end it.
            const std::string refusal = bakeMemoryRefusal(
                "size", settings.size, bake.size,
                sizeSum(cardMapBakeBytes(bake.size, options.resolution), cardRasterBytes(*cards, bake.size)));
            // An empty string lets the bake go on. The estimate adds the map buffers, counted from
            // both the baked and the written size, to what rasterising these cards takes.
            if (!refusal.empty()) throw py::value_error(refusal);
            // The settings share their scalp with the caller: the bake reads
            // a copy.
            bake.scalp = scalpForCall(bake.scalp.get());
            // The set is written all or none: a shortage may bake and write it again.
            return writingWithinMemory(cardMapsTarget(directory, name), WriteRetry::once, [&] {
                // Scoped to this lambda, so the lock is held again when it returns or throws,
                // before a retry or the conversion of the paths to Python. Everything used below
                // it is a C++ value or is kept alive by the call.
                InterpreterUnlock unlocked;
                CardMaps maps = bakeCardMaps(*held, *cards, bake);
                // Maps baked at 4096 for a resolution of 2048 are reduced by a factor of 2; equal
                // sizes skip the step. The factor is an integer division, so it is exact only when
                // the baked size is a multiple of the resolution.
                if (maps.size > options.resolution) maps = downsampleCardMaps(maps, maps.size / options.resolution);
                return writeCardMaps(maps, chosen, options, directory, name);
            });
        },
        py::arg("strands"), py::arg("cards"), py::arg("settings"), py::arg("preset"), py::arg("directory"),
        py::arg("name"), py::arg("format") = std::string(), py::arg("bit_depth") = 0, py::arg("padding") = -1,
        py::arg("supersample") = 1, py::arg("name_template") = "{name}_{map}",
        "Bakes laid-out cards' maps at settings.size and writes them as a preset (a name or a dict) packs them; "
        "returns the paths.");
}

}  // namespace quorvane::py_bind
