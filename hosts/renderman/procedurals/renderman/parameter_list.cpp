#include "parameter_list.h"

#include "data_string.h"

namespace quorvane::renderman {
namespace {

std::string textOf(RtPointer value) {
    const RtString text = *static_cast<const RtString*>(value);
    return text ? std::string(text) : std::string();
}

float floatOf(RtPointer value) { return *static_cast<const RtFloat*>(value); }

RtInt intOf(RtPointer value) { return *static_cast<const RtInt*>(value); }

void setField(const std::string& name, RtPointer value, ProceduralData& data) {
    if (name == "filename")
        data.fileName = textOf(value);
    else if (name == "searchPaths")
        data.searchPaths = textOf(value);
    else if (name == "name")
        data.name = textOf(value);
    else if (name == "frame")
        data.frame = floatOf(value);
    else if (name == "fps")
        data.fps = floatOf(value);
    else if (name == "density")
        data.density = floatOf(value);
    else if (name == "widthScale")
        data.widthScale = floatOf(value);
    else if (name == "lengthScale")
        data.lengthScale = floatOf(value);
    else if (name == "motionStart")
        data.motionStart = floatOf(value);
    else if (name == "motionEnd")
        data.motionEnd = floatOf(value);
    else if (name == "motionKeys")
        data.motionKeys = intOf(value);
    else if (name == "debug")
        data.debug = intOf(value) != 0;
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
        if (tokens[i] && values[i] && bareParameterName(tokens[i]) == "data") {
            const RtString text = *static_cast<const RtString*>(values[i]);
            if (text) parseDataString(text, data);
        }
    for (RtInt i = 0; i < count; ++i)
        if (tokens[i] && values[i]) setField(bareParameterName(tokens[i]), values[i], data);
    return data;
}

}  // namespace quorvane::renderman
