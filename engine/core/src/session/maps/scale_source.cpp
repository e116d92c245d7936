/*
 * Converts the scale source between its integer code and its text word; a code or word that is not
 * recognised becomes area, so neither direction reports failure.
 */
#include <quorvane/session/scale_source.h>

namespace quorvane {

std::string scaleSourceName(int32_t code) {
    if (code == static_cast<int32_t>(ScaleSource::Transform)) return "transform";
    if (code == static_cast<int32_t>(ScaleSource::Off)) return "off";
    return "area";
}

int32_t scaleSourceFromText(std::string_view word) {
    if (word == "transform") return static_cast<int32_t>(ScaleSource::Transform);
    if (word == "off") return static_cast<int32_t>(ScaleSource::Off);
    return static_cast<int32_t>(ScaleSource::Area);
}

}  // namespace quorvane
