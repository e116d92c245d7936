/*
 * Converts lists of marker pairs to JSON text and back. Writing stores a point for each side and
 * adds the face with its u and v only when the face is not negative. Reading accepts a side with
 * either a face or a point, checks numeric ranges before narrowing, and turns both the library's
 * exceptions and its own ReadError into std::invalid_argument with one prefix.
 */
#include <quorvane/scalp/transfer_markers.h>

#include <quorvane/foundation/white_space.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_float.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

using nlohmann::json;

json sideToJson(const StrandRoot& root, const Vec3f& point) {
    json side = json::object();
    side["point"] = json::array({double(point.x), double(point.y), double(point.z)});
    // A negative face means the side is on no triangle, so its u and v are dropped as well;
    // reading then restores the default root.
    if (root.face >= 0) {
        side["face"] = root.face;
        side["u"] = double(root.u);
        side["v"] = double(root.v);
    }
    return side;
}

// A reading failure of our own; the caller adds the "transfer markers: " prefix.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's integer conversion, except that a face no 32-bit index can
// hold is refused rather than wrapped or converted with undefined results.
int32_t readFace(const json& value) {
    const auto outOfRange = [&value] { return ReadError("marker face '" + value.dump() + "' is out of range"); };
    constexpr double lo = double(std::numeric_limits<int32_t>::min());
    constexpr double hi = double(std::numeric_limits<int32_t>::max());
    // Unsigned values must be tested first, since the library also reports them as integers. Read
    // as int64_t, a value above that type's range would turn negative and could slip past the
    // check below.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())) throw outOfRange();
    } else if (value.is_number_integer()) {
        const int64_t f = value.get<int64_t>();
        if (f < int64_t(lo) || f > int64_t(hi)) throw outOfRange();
    } else if (value.is_number_float()) {
        // The fraction is cut before the comparison, so 2147483647.9 passes as 2147483647. The
        // negated test also refuses NaN.
        const double f = std::trunc(value.get<double>());
        if (!(f >= lo && f <= hi)) throw outOfRange();
    }
    // Values that are not numbers arrive here unchecked: true converts to 1, while a string makes
    // the library throw its type error.
    return value.get<int32_t>();
}

// A float as the library converts it, except that a number beyond float's
// range is refused: it would load as an infinity the writer then stores as null.
float readFloat(const json& value, const char* what) {
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x) throw ReadError(std::string("marker ") + what + " '" + value.dump() + "' is out of range");
    return *x;
}

void readSide(const json& side, StrandRoot& root, Vec3f& point) {
    root = StrandRoot();
    point = Vec3f();
    if (!side.is_object()) throw ReadError("a marker side has neither a face nor a point");
    const auto p = side.find("point");
    const bool hasPoint = p != side.end();
    if (hasPoint) {
        const json& arr = *p;
        // Fewer than three elements make at() throw; elements after the third are ignored.
        point = Vec3f(readFloat(arr.at(0), "point"), readFloat(arr.at(1), "point"), readFloat(arr.at(2), "point"));
    }
    const auto f = side.find("face");
    if (f != side.end()) {
        root.face = readFace(*f);
        const auto u = side.find("u");
        const auto v = side.find("v");
        root.u = u != side.end() ? readFloat(*u, "u") : 0.0f;
        root.v = v != side.end() ? readFloat(*v, "v") : 0.0f;
    }
    // A negative face counts as no face, so {"face": -1} without a point is refused.
    if (!hasPoint && root.face < 0) throw ReadError("a marker side has neither a face nor a point");
}

}  // namespace

std::string transferMarkersToJson(const std::vector<TransferMarker>& markers) {
    json list = json::array();
    for (const TransferMarker& m : markers) {
        json pair = json::object();
        pair["old"] = sideToJson(m.oldRoot, m.oldPoint);
        pair["new"] = sideToJson(m.newRoot, m.newPoint);
        list.push_back(std::move(pair));
    }
    return list.dump();
}

std::vector<TransferMarker> transferMarkersFromJson(std::string_view text) {
    // Blank text means no markers; the parser would report it as an error.
    if (isBlankText(text)) return {};
    // The depth is checked on the raw text, before the parser builds any nested value.
    if (!detail::jsonNestsWithin(text))
        throw std::invalid_argument("transfer markers: the text nests deeper than " +
                                    std::to_string(detail::kJsonNestingLimit) + " levels");
    try {
        // With these arguments malformed text throws, and a comment counts as malformed.
        const json doc = quorvane::platform::parseJsonC<json>(text.begin(), text.end(), nullptr, true, false);
        if (!doc.is_array()) throw ReadError("not a list of marker pairs");
        std::vector<TransferMarker> out;
        out.reserve(doc.size());
        for (const json& pair : doc) {
            // A missing key, or a pair that is not an object, makes at() throw a library
            // exception, which is caught below.
            const json& oldSide = pair.at("old");
            const json& newSide = pair.at("new");
            TransferMarker m;
            readSide(oldSide, m.oldRoot, m.oldPoint);
            readSide(newSide, m.newRoot, m.newPoint);
            out.push_back(m);
        }
        return out;
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("transfer markers: ") + e.what());
    } catch (const ReadError& e) {
        throw std::invalid_argument(std::string("transfer markers: ") + e.what());
    }
}

}  // namespace quorvane
