/*
 * Turns an EditorState into compact JSON text and back. The writer pairs the two landmark sides by
 * index. The reader checks the nesting depth, parses, copies out the three arrays and fills a
 * local state, so a failure part way hands nothing to the caller. Failures in reading surface as
 * std::invalid_argument with one common prefix. Only positions are kept for landmarks, so roots
 * and groups do not survive a round trip.
 */
#include <quorvane/photos/reference_photo_editor.h>

#include "foundation/float_range.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

using json = nlohmann::json;

// Any JSON number or boolean as a float; a number beyond the float range
// would not come back as itself.
float readFloat(const json& value) {
    // Booleans are handled first because get<double>() throws a type error on them.
    if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
    const std::optional<float> f = detail::floatInRange(value.get<double>());
    if (!f) throw std::invalid_argument("a number is beyond the float range");
    return *f;
}

// Values past the second in a point are ignored and an empty list is accepted: the minimum of two
// points for a flow arrow is a rule of the editor, not of the reader. An object is walked by its
// values in key order.
std::vector<std::array<float, 2>> readStrokePoints(const json& value) {
    std::vector<std::array<float, 2>> points;
    for (const json& element : value) {
        if (!element.is_array() || element.size() < 2) throw std::invalid_argument("a stroke point is [u, v]");
        points.push_back({readFloat(element[0]), readFloat(element[1])});
    }
    return points;
}

// Widening a float to double is exact, so the written number narrows back to the same float.
json pointsJson(const std::vector<std::array<float, 2>>& points) {
    json out = json::array();
    for (const std::array<float, 2>& p : points) out.push_back({double(p[0]), double(p[1])});
    return out;
}

MarkerPoint positionOnly(float x, float y, float z) {
    MarkerPoint point;
    point.point = Vec3f(x, y, z);
    return point;
}

}  // namespace

std::string writeEditorState(const EditorState& state) {
    json landmarks = json::array();
    const std::vector<MarkerPoint>& photo = state.sides[0];
    const std::vector<MarkerPoint>& mesh = state.sides[1];
    // Runs to the longer side and writes null for the shorter one, so unmatched landmarks are
    // kept.
    for (std::size_t i = 0; i < std::max(photo.size(), mesh.size()); ++i) {
        json pair = json::object();
        pair["image"] = i < photo.size() ? json{double(photo[i].point.x), double(photo[i].point.y)} : json(nullptr);
        pair["mesh"] = i < mesh.size() ? json{double(mesh[i].point.x), double(mesh[i].point.y), double(mesh[i].point.z)}
                                       : json(nullptr);
        landmarks.push_back(std::move(pair));
    }
    json strokes = json::array();
    for (const HintStroke& s : state.strokes)
        strokes.push_back({{"points", pointsJson(s.points)}, {"directed", s.directed}});
    json masks = json::array();
    for (const MaskStroke& m : state.maskStrokes)
        masks.push_back({{"points", pointsJson(m.points)}, {"radius", double(m.radius)}, {"include", m.include}});
    json document = json::object();
    document["landmarks"] = std::move(landmarks);
    document["strokes"] = std::move(strokes);
    document["mask_strokes"] = std::move(masks);
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

EditorState readEditorState(const std::string& text) {
    EditorState state;
    if (text.empty()) return state;
    // Copying a member out of the document recurses: a hostile depth would
    // overflow the stack, so it is refused before parsing.
    if (!detail::jsonNestsWithin(text))
        throw std::invalid_argument("reference photo state: the document nests deeper than " +
                                    std::to_string(detail::kJsonNestingLimit) + " levels");
    // The depth check stands before this block because its message already has the prefix that the
    // handler below would add again.
    try {
        const json document = quorvane::platform::parseJsonC<json>(text);
        const json landmarks = document.value("landmarks", json::array());
        const json strokes = document.value("strokes", json::array());
        const json masks = document.value("mask_strokes", json::array());
        for (const json& element : landmarks) {
            // A null, missing or too short image is skipped without an error, and the mesh is
            // judged on its own, so one entry can add to one side, both or neither.
            const json image = element.value("image", json());
            if (image.is_array() && image.size() >= 2)
                state.sides[0].push_back(positionOnly(readFloat(image[0]), readFloat(image[1]), 0.0f));
            const json mesh = element.value("mesh", json());
            if (mesh.is_array() && mesh.size() >= 3)
                state.sides[1].push_back(positionOnly(readFloat(mesh[0]), readFloat(mesh[1]), readFloat(mesh[2])));
        }
        for (const json& element : strokes) {
            HintStroke stroke;
            stroke.points = readStrokePoints(element.at("points"));
            stroke.directed = element.value("directed", true);
            state.strokes.push_back(std::move(stroke));
        }
        for (const json& element : masks) {
            MaskStroke stroke;
            stroke.points = readStrokePoints(element.at("points"));
            // Going through readFloat gives the radius the same range check and boolean rule as
            // the coordinates. No lower limit is applied here.
            stroke.radius = element.contains("radius") ? readFloat(element.at("radius")) : 8.0f;
            stroke.include = element.value("include", true);
            state.maskStrokes.push_back(std::move(stroke));
        }
    } catch (const std::exception& e) {
        // Catches the library's errors and the plain messages thrown by the helpers alike, which
        // is why those carry no prefix.
        throw std::invalid_argument(std::string("reference photo state: ") + e.what());
    }
    return state;
}

}  // namespace quorvane
