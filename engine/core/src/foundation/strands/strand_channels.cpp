/*
 * Keeps named float arrays on a strand set, one map for values per strand and one for values per
 * point, each entry with a default value beside its array. The two maps are independent, so one
 * name may stand in both. Small helpers do the map lookups for both kinds, and the public methods
 * choose the map and the matching count. Readers get const access to the stored array, while
 * writers go through mutableVector with detachMutex_, so that an array shared with a copied set is
 * detached before it is changed.
 */
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

namespace {

std::vector<std::string> namesOf(const StrandSet::ChannelMap& map) {
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& entry : map) names.push_back(entry.first);
    return names;
}

// Null means that the name is missing; a channel of an empty set still yields a pointer, to an
// empty vector.
const std::vector<float>* find(const StrandSet::ChannelMap& map, const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second.values.get();
}

std::shared_ptr<const std::vector<float>> storageOf(const StrandSet::ChannelMap& map, const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.values.shared();
}

// An absent name gives nullopt, which keeps it apart from a channel whose default is 0.
std::optional<float> defaultOf(const StrandSet::ChannelMap& map, const std::string& name) {
    const auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second.defaultValue;
}

}  // namespace

// Adding a name that already exists reuses its entry: the old values and the old default are both
// replaced, and the array is sized to the current strand count.
std::vector<float>& StrandSet::addStrandChannel(const std::string& name, float defaultValue) {
    Channel& channel = strandChannels_[name];
    channel.defaultValue = defaultValue;
    return channel.values.resetFilled(strandCount(), defaultValue, false);
}

std::vector<float>& StrandSet::addPointChannel(const std::string& name, float defaultValue) {
    Channel& channel = pointChannels_[name];
    channel.defaultValue = defaultValue;
    return channel.values.resetFilled(pointCount(), defaultValue, false);
}

const std::vector<float>* StrandSet::strandChannel(const std::string& name) const {
    return find(strandChannels_, name);
}

const std::vector<float>* StrandSet::pointChannel(const std::string& name) const { return find(pointChannels_, name); }

std::shared_ptr<const std::vector<float>> StrandSet::strandChannelStorage(const std::string& name) const {
    return storageOf(strandChannels_, name);
}

std::shared_ptr<const std::vector<float>> StrandSet::pointChannelStorage(const std::string& name) const {
    return storageOf(pointChannels_, name);
}

// Looks up with find and not operator[], so asking for an unknown name never creates a channel.
std::vector<float>* StrandSet::mutableStrandChannel(const std::string& name) {
    const auto it = strandChannels_.find(name);
    if (it == strandChannels_.end()) return nullptr;
    return &it->second.values.mutableVector(detachMutex_);
}

std::vector<float>* StrandSet::mutablePointChannel(const std::string& name) {
    const auto it = pointChannels_.find(name);
    if (it == pointChannels_.end()) return nullptr;
    return &it->second.values.mutableVector(detachMutex_);
}

std::optional<float> StrandSet::strandChannelDefault(const std::string& name) const {
    return defaultOf(strandChannels_, name);
}

std::optional<float> StrandSet::pointChannelDefault(const std::string& name) const {
    return defaultOf(pointChannels_, name);
}

std::vector<std::string> StrandSet::strandChannelNames() const { return namesOf(strandChannels_); }

std::vector<std::string> StrandSet::pointChannelNames() const { return namesOf(pointChannels_); }

std::size_t StrandSet::removeStrandChannel(const std::string& name) { return strandChannels_.erase(name); }

std::size_t StrandSet::removePointChannel(const std::string& name) { return pointChannels_.erase(name); }

std::vector<float>* StrandSet::copyStrandChannelFrom(const std::string& name, const StrandSet& other) {
    const auto it = other.strandChannels_.find(name);
    // Both refusals come before operator[] touches this set's map, so a failed copy leaves no
    // empty channel behind and keeps an existing one as it was.
    if (it == other.strandChannels_.end() || it->second.values.get().size() != strandCount()) return nullptr;
    const Channel& source = it->second;
    Channel& channel = strandChannels_[name];
    channel.defaultValue = source.defaultValue;
    return &channel.values.copyFrom(source.values);
}

std::vector<float>* StrandSet::copyPointChannelFrom(const std::string& name, const StrandSet& other) {
    const auto it = other.pointChannels_.find(name);
    // Just the total point count must agree: strands of 1 and 2 points accept a channel from
    // strands of 3 and 0.
    if (it == other.pointChannels_.end() || it->second.values.get().size() != pointCount()) return nullptr;
    const Channel& source = it->second;
    Channel& channel = pointChannels_[name];
    channel.defaultValue = source.defaultValue;
    return &channel.values.copyFrom(source.values);
}

}  // namespace quorvane
