#pragma once

// Names the plug-in gives to what it makes in Maya and writes into files.

#include <string>

namespace quorvane::maya {

// A Maya node name from any text: every character that is not an ASCII
// letter or digit becomes '_', and '_' goes in front of an empty result or
// one that begins with a digit ("1abc" -> "_1abc").
std::string cleanNodeName(const std::string& text);

// The attribute that carries a strand or point channel on a made curve: "qv"
// plus the name with every character other than an ASCII letter, digit or
// '_' made '_', its first letter upper-cased ("clump id" -> "qvClump_id").
std::string channelAttributeName(const std::string& channel);

// The object name the exports write: the groom's transform name with every
// '/', ':' and '|' made '_'.
std::string exportObjectName(const std::string& transformName);

}  // namespace quorvane::maya
