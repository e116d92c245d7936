/*
 * Reads the tube settings for new guides from JSON text and writes them back. Parsing works on
 * copies and assigns to the settings at the very end, so refused text changes nothing.
 */
#include <quorvane/tools/guide_placing.h>

#include <quorvane/guides/tube_edit.h>
#include <quorvane/guides/tube_shape.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <stdexcept>

namespace quorvane {

using json = nlohmann::json;

void parsePlacementTube(PlaceSettings& settings, const std::string& text) {
    // The reader recurses: a text nesting without bound would overflow the stack.
    if (!detail::jsonNestsWithin(text))
        throw std::invalid_argument("placement tube: the text nests deeper than " +
                                    std::to_string(detail::kJsonNestingLimit) + " levels");
    json object;
    try {
        object = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("placement tube: ") + e.what());
    }
    if (!object.is_object()) throw std::invalid_argument("placement tube: a JSON object");
    std::string shape;
    bool hasShape = false;
    if (const auto it = object.find("shape"); it != object.end()) {
        if (!it->is_string() || it->get_ref<const std::string&>().empty())
            throw std::invalid_argument("placement tube: shape is a name");
        shape = it->get<std::string>();
        hasShape = true;
        // The shape name is handled here, so it is taken out before the rest goes to
        // applyTubeEdit.
        object.erase(it);
    }
    TubeProfile tube = applyTubeEdit(settings.tube, object.dump(), 1.0f, 0, nullptr);
    std::string tubeShape = settings.tube_shape;
    if (hasShape) {
        if (const auto builtin = builtinTubeShapeIndex(shape)) {
            tube.shape = static_cast<TubeShape>(*builtin);
            tubeShape.clear();
        } else {
            // A name that is not built in is checked for form alone. Which shape it means is
            // settled at placement, against the hierarchy's own shapes.
            validateTubeShapeName(shape);
            tube.shape = TubeShape::Round;
            tubeShape = shape;
        }
    }
    // A custom shape from earlier settings would not match the name now stored, so it is dropped.
    tube.customShape.reset();
    settings.tube = std::move(tube);
    settings.tube_shape = std::move(tubeShape);
}

// The stored name replaces the profile's own shape entry, so that parsing the text gives the name
// back.
std::string placementTubeText(const PlaceSettings& settings) {
    json object = quorvane::platform::parseJsonC<json>(tubeProfileToJson(settings.tube, 1.0f));
    if (!settings.tube_shape.empty()) object["shape"] = settings.tube_shape;
    return object.dump();
}

}  // namespace quorvane
