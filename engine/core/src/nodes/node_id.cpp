/*
 * Checks node ids and builds suggested ones from free text. The checker answers with a message, or
 * an empty string for a valid id; the suggestion reduces author and label to lower-case words and
 * joins them with a dot.
 */
#include <quorvane/nodes/node_id.h>

namespace quorvane {

namespace {

const char* const kIdExample = "(like \"yourname.soft_frizz\")";

bool idByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool asciiLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string nodeIdError(const std::string& id) {
    if (id.empty()) return std::string("a node needs an id ") + kIdExample;
    std::size_t parts = 1;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c == '.') {
            // Testing i == 0 first keeps id[i - 1] within the string.
            if (i == 0 || i + 1 == id.size() || id[i - 1] == '.')
                return "the id '" + id + "' has an empty part between dots";
            ++parts;
        } else if (!idByte(c)) {
            return "the id '" + id + "' may hold only a-z, 0-9, _ and - between dots";
        }
    }
    if (parts < 2) return "the id '" + id + "' needs two parts or more joined by dots " + kIdExample;
    return std::string();
}

// Each run of other bytes becomes one underscore, and none is kept at either end: "  --Wet &
// Wavy!! " gives "wet_wavy". Text without ASCII letters or digits gives an empty string.
std::string idWords(const std::string& text) {
    std::string words;
    for (const char raw : text) {
        auto c = static_cast<unsigned char>(raw);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (asciiLetterOrDigit(c)) {
            words.push_back(static_cast<char>(c));
        } else if (!words.empty() && words.back() != '_') {
            words.push_back('_');
        }
    }
    while (!words.empty() && words.back() == '_') words.pop_back();
    return words;
}

std::string suggestNodeId(const std::string& label, const std::string& author) {
    std::string authorPart = idWords(author);
    if (authorPart.empty()) authorPart = "my";
    std::string labelPart = idWords(label);
    if (labelPart.empty()) labelPart = "node";
    return authorPart + "." + labelPart;
}

}  // namespace quorvane
