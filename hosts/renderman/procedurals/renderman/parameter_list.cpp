#include "parameter_list.h"

#include "data_string.h"
#include "renderman_messages.h"

#include <string>
#include <vector>

namespace quorvane::renderman {
namespace {

// What a field's value points at; the inline declaration must say the same.
enum class Kind { Text, Float, Int };

const char* typeWord(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return "a string";
        case Kind::Float:
            return "a float";
        default:
            return "an int";
    }
}

// RenderMan's own spellings of the field's type: "integer" is "int", and an
// array of one ("float[1]") holds the one value the field reads.
bool declaresKind(std::string type, Kind kind) {
    const std::string one = "[1]";
    if (type.size() > one.size() && type.compare(type.size() - one.size(), one.size(), one) == 0)
        type.resize(type.size() - one.size());
    switch (kind) {
        case Kind::Text:
            return type == "string";
        case Kind::Float:
            return type == "float";
        default:
            return type == "int" || type == "integer";
    }
}

// The type word of an inline declaration ("constant string filename" gives
// "string"); empty for a bare name, which takes the field's own type.
std::string declaredType(const char* token) {
    std::vector<std::string> words;
    std::string word;
    for (const char* at = token;; ++at) {
        if (*at == ' ' || *at == '\t' || *at == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*at == '\0') break;
        } else {
            word += *at;
        }
    }
    return words.size() < 2 ? std::string() : words[words.size() - 2];
}

// A value is read only as the type its declaration gives: a "float filename"
// points at a float, which read as a text pointer would crash the render.
bool fits(const char* token, Kind kind) {
    const std::string type = declaredType(token);
    if (type.empty() || declaresKind(type, kind)) return true;
    renderManWarning("[quorvane] procedural parameters: '%s' is not %s (ignored)", token, typeWord(kind));
    return false;
}

std::string textOf(RtPointer value) {
    const RtString text = *static_cast<const RtString*>(value);
    return text ? std::string(text) : std::string();
}

float floatOf(RtPointer value) { return *static_cast<const RtFloat*>(value); }

RtInt intOf(RtPointer value) { return *static_cast<const RtInt*>(value); }

void setField(const char* token, RtPointer value, ProceduralData& data) {
    const std::string name = bareParameterName(token);
    std::string* text = name == "filename"      ? &data.fileName
                        : name == "searchPaths" ? &data.searchPaths
                        : name == "name"        ? &data.name
                                                : nullptr;
    float* number = name == "frame"         ? &data.frame
                    : name == "fps"         ? &data.fps
                    : name == "density"     ? &data.density
                    : name == "widthScale"  ? &data.widthScale
                    : name == "lengthScale" ? &data.lengthScale
                    : name == "motionStart" ? &data.motionStart
                    : name == "motionEnd"   ? &data.motionEnd
                                            : nullptr;
    if (text != nullptr) {
        if (fits(token, Kind::Text)) *text = textOf(value);
    } else if (number != nullptr) {
        if (fits(token, Kind::Float)) *number = floatOf(value);
    } else if (name == "motionKeys") {
        if (fits(token, Kind::Int)) data.motionKeys = intOf(value);
    } else if (name == "debug") {
        if (fits(token, Kind::Int)) data.debug = intOf(value) != 0;
    }
}

}  // namespace

std::string bareParameterName(const char* token) {
    if (token == nullptr) return std::string();
    const char* name = token;
    for (const char* at = token; *at != '\0'; ++at)
        if (*at == ' ' || *at == '\t') name = at + 1;
    return name;
}

ProceduralData parseParameterList(RtInt count, RtToken const tokens[], RtPointer const values[]) {
    ProceduralData data;
    if (count <= 0 || tokens == nullptr || values == nullptr) return data;
    // The data string first, so that the named parameters override it.
    for (RtInt i = 0; i < count; ++i)
        if (tokens[i] && values[i] && bareParameterName(tokens[i]) == "data" && fits(tokens[i], Kind::Text)) {
            const RtString text = *static_cast<const RtString*>(values[i]);
            if (text) parseDataString(text, data);
        }
    for (RtInt i = 0; i < count; ++i)
        if (tokens[i] && values[i]) setField(tokens[i], values[i], data);
    return data;
}

}  // namespace quorvane::renderman
