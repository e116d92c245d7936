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

AtString AiParamGetName(const AtParamEntry* pentry) { return pentry == nullptr ? AtString() : pentry->name; }

// Entries never lose parameters once registered: the walk holds their addresses.
AtParamIterator* AiNodeEntryGetParamIterator(const AtNodeEntry* nentry) {
    auto* it = new AtParamIterator;
    if (nentry != nullptr)
        for (const AtParamEntry& p : nentry->params) it->entries.push_back(&p);
    return it;
}

const AtParamEntry* AiParamIteratorGetNext(AtParamIterator* iter) {
    if (iter == nullptr || iter->next >= iter->entries.size()) return nullptr;
    return iter->entries[iter->next++];
}

bool AiParamIteratorFinished(const AtParamIterator* iter) {
    return iter == nullptr || iter->next >= iter->entries.size();
}

void AiParamIteratorDestroy(AtParamIterator* iter) { delete iter; }
