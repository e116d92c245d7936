#include <quorvane/tools/brush_settings.h>

#include <stdexcept>
#include <utility>

namespace quorvane {

namespace {

const std::pair<const char*, BrushMode> kModeNames[] = {
    {"comb", BrushMode::Comb},
    {"smooth", BrushMode::Smooth},
    {"lift", BrushMode::Lift},
    {"length", BrushMode::Length},
    {"cut", BrushMode::Cut},
    {"shape", BrushMode::ShapeTube},
    {"paint", BrushMode::Attribute},
    {"attribute", BrushMode::Attribute},
    {"clump", BrushMode::Attribute},
    {"twist", BrushMode::Twist},
    {"curl", BrushMode::Curl},
    {"straighten", BrushMode::Straighten},
    {"slide", BrushMode::Slide},
    {"move", BrushMode::Slide},
    {"attract", BrushMode::Attract},
    {"erase", BrushMode::Erase},
    {"direction", BrushMode::Direction},
    {"noise", BrushMode::Noise},
};

const char* const kModeText[] = {"comb",       "smooth",  "lift",  "length", "shape", "paint",     "twist", "curl",
                                 "straighten", "attract", "erase", "cut",    "slide", "direction", "noise"};

}  // namespace

BrushMode parseBrushMode(std::string_view text) {
    for (const auto& [name, mode] : kModeNames)
        if (text == name) return mode;
    throw std::invalid_argument("unknown brush mode '" + std::string(text) + "'");
}

std::string brushModeText(BrushMode mode) {
    const int32_t m = static_cast<int32_t>(mode);
    if (m < 0 || m > 14) return "comb";
    return kModeText[m];
}

TubePaintChannel parseTubeChannel(std::string_view text) {
    if (text == "width") return TubePaintChannel::Width;
    if (text == "flatness") return TubePaintChannel::Flatness;
    if (text == "twist") return TubePaintChannel::Twist;
    throw std::invalid_argument("the Shape brush paints width, flatness or twist, not '" + std::string(text) + "'");
}

std::string tubeChannelName(TubePaintChannel channel) {
    switch (channel) {
        case TubePaintChannel::Flatness:
            return "flatness";
        case TubePaintChannel::Twist:
            return "twist";
        default:
            return "width";
    }
}

std::string paintModeName(int32_t mode) {
    switch (mode) {
        case kPaintAdd:
            return "add";
        case kPaintSubtract:
            return "subtract";
        case kPaintClampMaximum:
            return "clampMaximum";
        default:
            return "replace";
    }
}

bool shapingBrushMode(BrushMode mode) {
    switch (mode) {
        case BrushMode::Comb:
        case BrushMode::Smooth:
        case BrushMode::Lift:
        case BrushMode::Length:
        case BrushMode::Twist:
        case BrushMode::Curl:
        case BrushMode::Straighten:
        case BrushMode::Attract:
        case BrushMode::Cut:
        case BrushMode::Direction:
        case BrushMode::Noise:
            return true;
        default:
            return false;
    }
}

}  // namespace quorvane
