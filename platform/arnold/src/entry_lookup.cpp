// Node types by name and parameter defaults, as the SDK's plug-in hosts read
// them to mirror Arnold parameters as host attributes.

#include "model.h"

const AtNodeEntry* AiNodeEntryLookUp(const AtString name) {
    return name.empty() ? nullptr : aistandin::findEntry(name.c_str());
}

const AtParamValue* AiParamGetDefault(const AtParamEntry* pentry) {
    if (pentry == nullptr) return nullptr;
    const aistandin::Scalar& d = pentry->defaultValue;
    AtParamValue& out = pentry->publicDefault;
    out.b = d.b;
    out.byte = d.byte;
    out.i = d.i;
    out.u = d.u;
    out.f = d.f;
    return &out;
}
