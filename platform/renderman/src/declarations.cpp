#include "recorder_state.h"

#include <cstdlib>
#include <locale>
#include <sstream>

namespace ristandin::detail {

namespace {

bool isClass(const std::string& word) {
    return word == "constant" || word == "uniform" || word == "varying" || word == "vertex" || word == "facevarying";
}

// Floats (or ints, or strings) per element of a type; 0 for an unknown one.
std::size_t typeComponents(const std::string& type) {
    std::string base = type;
    std::size_t arrayLength = 1;
    const std::size_t open = type.find('[');
    if (open != std::string::npos) {
        if (type.back() != ']' || open + 2 > type.size() - 1) return 0;
        const std::string digits = type.substr(open + 1, type.size() - open - 2);
        char* end = nullptr;
        const long n = std::strtol(digits.c_str(), &end, 10);
        if (end != digits.c_str() + digits.size() || n < 1) return 0;
        arrayLength = static_cast<std::size_t>(n);
        base = type.substr(0, open);
    }
    std::size_t size = 0;
    if (base == "float" || base == "int" || base == "string") size = 1;
    if (base == "color" || base == "point" || base == "vector" || base == "normal") size = 3;
    if (base == "hpoint") size = 4;
    if (base == "matrix") size = 16;
    return size * arrayLength;
}

// The names RenderMan knows without a declaration.
bool standardDeclaration(const std::string& name, Param& param) {
    struct Standard {
        const char* name;
        const char* storageClass;
        const char* type;
    };
    static const Standard standards[] = {
        {"P", "vertex", "point"},   {"N", "varying", "normal"},    {"Cs", "varying", "color"},
        {"Os", "varying", "color"}, {"width", "varying", "float"}, {"constantwidth", "constant", "float"},
    };
    for (const Standard& s : standards)
        if (name == s.name) {
            param.storageClass = s.storageClass;
            param.type = s.type;
            return true;
        }
    return false;
}

}  // namespace

bool readDeclaration(const std::string& token, Param& param, std::string* reason) {
    std::istringstream in(token);
    in.imbue(std::locale::classic());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    param.token = token;
    if (words.empty() || words.size() > 3) {
        *reason = "cannot read the declaration '" + token + "'";
        return false;
    }
    param.name = words.back();
    if (words.size() == 1) {
        if (!standardDeclaration(param.name, param)) {
            *reason = "'" + token + "' is not declared";
            return false;
        }
    } else if (words.size() == 2) {
        // A type alone: RenderMan's default class.
        param.storageClass = "uniform";
        param.type = words[0];
    } else {
        param.storageClass = words[0];
        param.type = words[1];
        if (!isClass(param.storageClass)) {
            *reason = "unknown class '" + param.storageClass + "' in '" + token + "'";
            return false;
        }
    }
    param.components = typeComponents(param.type);
    if (param.components == 0) {
        *reason = "unknown type '" + param.type + "' in '" + token + "'";
        return false;
    }
    return true;
}

}  // namespace ristandin::detail
