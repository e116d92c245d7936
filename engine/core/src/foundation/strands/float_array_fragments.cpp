#include <quorvane/foundation/float_array_fragments.h>

#include <quorvane/foundation/engine_tables.h>

#include <stdexcept>

namespace quorvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The index a digit run names when it is written the way
// floatArrayPlaceholder writes one; otherwise size (no such array).
std::size_t placeholderIndex(std::string_view digits, std::size_t size) {
    if (digits.size() > 1 && digits.front() == '0') return size;
    if (digits.size() > 18) return size;
    std::size_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
    return value < size ? value : size;
}

}  // namespace

std::string floatArrayPlaceholder(std::size_t index) {
    std::string text(floatArrayPlaceholderPrefix);
    text += std::to_string(index);
    text += '@';
    return text;
}

std::string FloatArrayFragments::add(std::string arrayText) {
    fragments_.push_back(std::move(arrayText));
    return floatArrayPlaceholder(fragments_.size() - 1);
}

// In a dumped text an unescaped quote only opens or closes a string, so a
// match of unescaped quote, prefix, digits, "@", quote is a whole string
// token equal to a placeholder shape: never part of a longer text.
std::string FloatArrayFragments::splice(std::string_view dumped) const {
    const std::string_view marker = quotedFloatArrayPlaceholderPrefix;
    std::size_t total = dumped.size();
    for (const std::string& fragment : fragments_) total += fragment.size();
    std::string out;
    out.reserve(total);

    std::vector<bool> placed(fragments_.size(), false);
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t at = dumped.find(marker, search);
        if (at == std::string_view::npos) break;
        const std::size_t digitsBegin = at + marker.size();
        std::size_t digitsEnd = digitsBegin;
        while (digitsEnd < dumped.size() && isDigit(dumped[digitsEnd])) ++digitsEnd;
        // An escaped quote is inside a longer string, not the start of one.
        std::size_t backslashes = 0;
        while (backslashes < at && dumped[at - 1 - backslashes] == '\\') ++backslashes;
        const bool shaped = backslashes % 2 == 0 && digitsEnd > digitsBegin && digitsEnd + 1 < dumped.size() &&
                            dumped[digitsEnd] == '@' && dumped[digitsEnd + 1] == '"';
        if (!shaped) {
            search = at + 1;
            continue;
        }
        const std::string_view digits = dumped.substr(digitsBegin, digitsEnd - digitsBegin);
        const std::size_t index = placeholderIndex(digits, fragments_.size());
        if (index == fragments_.size() || placed[index]) {
            throw std::runtime_error("text '" + std::string(floatArrayPlaceholderPrefix) + std::string(digits) +
                                     "@' is reserved for the groom file's float arrays");
        }
        placed[index] = true;
        out.append(dumped.substr(copied, at - copied));
        out += fragments_[index];
        copied = digitsEnd + 2;
        search = copied;
    }
    out.append(dumped.substr(copied));

    for (std::size_t i = 0; i < placed.size(); ++i)
        if (!placed[i]) throw std::logic_error("float array " + std::to_string(i) + " has no placeholder in the text");
    return out;
}

}  // namespace quorvane
