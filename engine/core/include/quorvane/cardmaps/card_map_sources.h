#pragma once

// The baked quantities a card map channel can name, and the reader of one
// channel text ("tangent.x", "1-alpha", "0.25", "iridescence?").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CardMapSource {
    std::string name;
    std::string label;
    int32_t channels = 1;
    std::string channelNames;
    bool color = false;
    std::string description;
};

// Indices into cardMapSources().
enum CardMapSourceIndex : int32_t {
    kSourceDepth = 0,
    kSourceCoverage,
    kSourceTangent,
    kSourceFlow,
    kSourceNormal,
    kSourceColor,
    kSourceAo,
    kSourceRoot,
    kSourceSeed,
    kSourceId,
    kSourceRootUv,
    kSourceSpecular,
    kSourceTranslucency,
    kSourceIridescence,
};

struct ChannelSpec {
    int32_t source = -1;  // -1: a constant
    int32_t channel = 0;
    float constant = 0.0f;
    bool invert = false;
    bool optional = false;
};

// The fourteen sources, in index order.
std::shared_ptr<const std::vector<CardMapSource>> cardMapSources();
// Every channel a packing table offers, then the constants "0" and "1".
std::vector<std::string> cardMapChannelNames();
// Throws std::invalid_argument quoting the text as given.
ChannelSpec readChannelSpec(const std::string& text);

// Every byte through std::tolower.
std::string asciiLower(std::string text);

}  // namespace quorvane
