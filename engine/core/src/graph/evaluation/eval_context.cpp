/*
 * Holds the named inputs handed to a graph from outside, the hash of the evaluation settings and
 * the collecting of notes. Names are looked up through a chain of parents, and the nearest level
 * wins.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>

#include <algorithm>

namespace quorvane {

const ExternalInputs::Entry* ExternalInputs::find(const std::string& name) const {
    for (const ExternalInputs* inputs = this; inputs; inputs = inputs->parent) {
        auto it = inputs->entries.find(name);
        if (it != inputs->entries.end()) return &it->second;
    }
    return nullptr;
}

void ExternalInputs::set(const std::string& name, NodeValue value, uint64_t hash) {
    Entry& entry = entries[name];
    entry.value = std::move(value);
    entry.hash = hash;
}

// Combines names and stored hashes, never the values, so whoever calls set must pass a hash that
// changes with the value.
uint64_t hashExternalInputs(const ExternalInputs& inputs) {
    uint64_t h = 0xcf294d6e7526d148ull;
    for (const auto& entry : inputs.entries) {
        h = hashCombineString(h, entry.first);
        h = hashCombine(h, entry.second.hash);
    }
    return h;
}

uint64_t EvalContext::hash() const {
    uint64_t h = hashBytes(0, &previewDensity, sizeof previewDensity);
    h = hashBytes(h, &maxPoints, sizeof maxPoints);
    // The default scale adds nothing, so it hashes the same as density and point limit alone.
    if (!(groomScale == 1.0)) h = hashBytes(h, &groomScale, sizeof groomScale);
    return h;
}

void EvalContext::note(const std::string& text) const {
    if (!notesSink || text.empty()) return;
    std::lock_guard<std::mutex> lock(notesSink->mutex);
    std::vector<std::string>& texts = notesSink->texts;
    // A repeated note is kept once, at its first place.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
}

}  // namespace quorvane
