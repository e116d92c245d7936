#include "common/node_names.h"

namespace quorvane::maya {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string cleanNodeName(const std::string& text) {
    std::string name;
    name.reserve(text.size() + 1);
    for (char c : text) name += isAsciiLetter(c) || isAsciiDigit(c) ? c : '_';
    if (name.empty() || isAsciiDigit(name.front())) name.insert(name.begin(), '_');
    return name;
}

std::string channelAttributeName(const std::string& channel) {
    std::string name = "qv";
    name.reserve(channel.size() + 2);
    for (char c : channel) name += isAsciiLetter(c) || isAsciiDigit(c) || c == '_' ? c : '_';
    if (name.size() > 2 && name[2] >= 'a' && name[2] <= 'z') name[2] = static_cast<char>(name[2] - 'a' + 'A');
    return name;
}

std::string exportObjectName(const std::string& transformName) {
    std::string name = transformName;
    for (char& c : name)
        if (c == '/' || c == ':' || c == '|') c = '_';
    return name;
}

}  // namespace quorvane::maya
