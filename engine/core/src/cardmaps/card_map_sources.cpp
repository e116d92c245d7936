/*
 * Holds the table of sources a card map's channel can be filled from, and turns a channel's text,
 * such as "1-color.r?", into a ChannelSpec. A spec refers to its source by index in that table, so
 * the order of the rows is part of what a spec means. readChannelSpec strips the text from the
 * outside in: the mark at the end, the prefix, then a constant or a name with a channel letter.
 * cardMapChannelNames gives a list of names in the form the reader accepts.
 */
#include <quorvane/cardmaps/card_map_sources.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/nodes/script_node.h>
#include <quorvane/platform/c_number.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace quorvane {

std::string asciiLower(std::string text) {
    // The cast matters for bytes above 127: where char is signed they are negative, which tolower
    // doesn't accept.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The functions below dereference the returned pointer without keeping it, so the table must stay
// owned by the static here.
std::shared_ptr<const std::vector<CardMapSource>> cardMapSources() {
    static BuiltOnce<const std::shared_ptr<const std::vector<CardMapSource>>> sources;
    return sources.get([] {
        // In each row the count must equal the number of letters: cardMapChannelNames walks the
        // letters, readChannelSpec checks against the count. A row added in the middle shifts the
        // index of those after it.
        return std::make_shared<const std::vector<CardMapSource>>(std::vector<CardMapSource>{
            {"depth", "Depth", 1, "x", false,
             "How far the strands lie off the card plane: 0.5 on it, higher in front (Unreal's Depth; FiberShop's "
             "Height)"},
            {"coverage", "Coverage (alpha)", 1, "x", false, "Opacity: how much of the texel the strands cover"},
            {"tangent", "Tangent", 3, "xyz", false,
             "The strands' direction in card space as Unreal reads it: x across, y root to tip, z out of the card, "
             "each 0.5 + 0.5 x"},
            {"flow", "Flow (direction)", 2, "xy", false,
             "The strands' direction in the texture as a flow map: x across, y root to tip up the texture, 0.5 + 0.5 "
             "x (FiberShop's Direction)"},
            {"normal", "Normal", 3, "xyz", false,
             "Tangent-space normal of the strands as round fibers: out of the card at a strand's middle, turning to "
             "its sides at its edges"},
            {"color", "Color (albedo)", 3, "rgb", true, "The strands' color (sRGB in an sRGB file, else linear)"},
            {"ao", "Ambient occlusion", 1, "x", false,
             "How open the hair is (1) or how much hair lies further out (darker)"},
            {"root", "Root to tip", 1, "x", false, "0 at each strand's root, 1 at its tip (Unreal's CoordU)"},
            {"seed", "Seed (per strand)", 1, "x", false, "A random value per strand (Unreal's Seed)"},
            {"id", "ID (per clump)", 1, "x", false,
             "A random value per clump (the strands' clumpId; per card without one)"},
            {"rootuv", "Root UV", 2, "uv", false,
             "Where each strand grows on the scalp: its UV there (0 without scalp UVs)"},
            {"specular", "Specular", 1, "x", false,
             "Shine: brightest at the root, duller to the tip, varied per strand, dimmed where occluded"},
            {"translucency", "Translucency", 1, "x", false,
             "How much hair the light passes through: higher where the strands lie denser (a thickness map; invert "
             "for transmission)"},
            {"iridescence", "Iridescence", 1, "x", false,
             "The strands' iridescence (FeatherColor's channel; 0 when none)"},
        });
    });
}

std::vector<std::string> cardMapChannelNames() {
    std::vector<std::string> names;
    for (const CardMapSource& source : *cardMapSources()) {
        if (source.channels == 1) {
            names.push_back(source.name);
            continue;
        }
        for (char letter : source.channelNames) names.push_back(source.name + "." + letter);
    }
    names.push_back("0");
    names.push_back("1");
    return names;
}

namespace {

// Gives a letter's position in whichever group holds it, without looking at the source: g and y
// are both 1, so normal.g reads the same channel as normal.y. The caller compares the result with
// the source's count.
int letterIndex(char letter) {
    static const char* const kGroups[] = {"rgba", "xyzw", "uv"};
    for (const char* group : kGroups) {
        for (int i = 0; group[i] != '\0'; ++i)
            if (group[i] == letter) return i;
    }
    return -1;
}

}  // namespace

// Example: " 1-Color.G? " is trimmed, the question mark sets optional, "1-" sets invert, and
// "color.g" gives source 5, channel 1. Text that can't be read throws invalid_argument.
ChannelSpec readChannelSpec(const std::string& text) {
    ChannelSpec entry;
    std::string s = trimSpace(text);
    if (s.empty()) throw std::invalid_argument("an empty channel");
    const std::string quoted = quotedPath(text) + ": ";
    if (s.back() == '?') {
        entry.optional = true;
        s = trimSpace(s.substr(0, s.size() - 1));
    }
    // A bare "1-" is too short for the prefix and ends up refused as an unknown name.
    if (s.size() > 2 && s.compare(0, 2, "1-") == 0) {
        entry.invert = true;
        s = trimSpace(s.substr(2));
    }
    // Asking for a digit or a dot first keeps out signs and words such as nan or inf, which a
    // float parser may accept.
    if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) {
        char* end = nullptr;
        const float value = quorvane::platform::strtofC(s.c_str(), &end);
        // The number must use up the whole text; otherwise it is looked up as a name.
        if (end == s.c_str() + s.size()) {
            if (!(value >= 0.0f && value <= 1.0f)) throw std::invalid_argument(quoted + "a constant is 0 to 1");
            if (entry.optional) throw std::invalid_argument(quoted + "a constant is always there");
            // The index -1 marks a constant. "1-0.25" stores 0.25 with invert set, not 0.75.
            entry.source = -1;
            entry.constant = value;
            return entry;
        }
    }
    s = asciiLower(s);
    const std::size_t dot = s.find('.');
    const std::string written = s.substr(0, dot);
    const std::string part = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // The aliases change this copy, so an error still names the map as it was written.
    std::string name = written;
    if (name == "alpha") name = "coverage";
    if (name == "albedo") name = "color";
    if (name == "occlusion") name = "ao";
    const std::vector<CardMapSource>& sources = *cardMapSources();
    int index = -1;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].name == name) index = static_cast<int>(i);
    if (index < 0) throw std::invalid_argument(quoted + "no map named " + written);
    const CardMapSource& source = sources[static_cast<std::size_t>(index)];
    entry.source = index;
    if (!part.empty()) {
        // More than one letter, as in color.rg, is refused, and so is a letter past the count:
        // normal.a is 3, but normal has channels 0 to 2.
        const int channel = part.size() == 1 ? letterIndex(part[0]) : -1;
        if (channel < 0 || channel >= source.channels)
            throw std::invalid_argument(quoted + source.name + " has no channel " + part);
        entry.channel = channel;
        return entry;
    }
    if (source.channels != 1)
        throw std::invalid_argument(quoted + source.name + " has " + std::to_string(source.channels) +
                                    " channels: name one (" + source.name + "." + source.channelNames[0] + ")");
    entry.channel = 0;
    return entry;
}

}  // namespace quorvane
