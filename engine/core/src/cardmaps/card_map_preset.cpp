#include <quorvane/card_map_preset.h>
#include <quorvane/card_map_sources.h>
#include <quorvane/script_node.h>

namespace quorvane {

std::string normalizeCardMapFormat(const std::string& format) {
    std::string f = asciiLower(trimSpace(format));
    if (!f.empty() && f[0] == '.') f.erase(0, 1);
    if (f == "tga" || f == "png" || f == "exr") return f;
    if (f == "tif" || f == "tiff") return "tiff";
    return std::string();
}

std::vector<int32_t> cardMapBitDepths(const std::string& format) {
    const std::string f = normalizeCardMapFormat(format);
    if (f == "tga") return {8};
    if (f == "png") return {8, 16};
    if (f == "tiff") return {8, 16, 32};
    if (f == "exr") return {16, 32};
    return {};
}

}  // namespace quorvane
