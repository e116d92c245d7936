#include "strand_set_binding.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace {

using WritableViews = std::vector<std::weak_ptr<const void>>;

// Storages of the writable views made so far; expired entries are dropped
// as new ones arrive. Kept in pybind11's shared data so that every module
// built from these units sees one list; touched only with the interpreter
// lock held.
WritableViews& writableViews() {
    static WritableViews* views = nullptr;
    if (!views) {
        constexpr const char* kKey = "quorvane_writable_strand_views";
        views = static_cast<WritableViews*>(pybind11::get_shared_data(kKey));
        if (!views) views = static_cast<WritableViews*>(pybind11::set_shared_data(kKey, new WritableViews()));
    }
    return *views;
}

bool sameStorage(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

bool writablyViewed(const std::shared_ptr<const void>& storage) {
    if (!storage) return false;
    for (const auto& view : writableViews()) {
        if (!view.expired() && sameStorage(view, storage)) return true;
    }
    return false;
}

}  // namespace

void noteWritableView(const std::shared_ptr<const void>& storage) {
    auto& views = writableViews();
    views.erase(std::remove_if(views.begin(), views.end(), [](const auto& view) { return view.expired(); }),
                views.end());
    views.push_back(storage);
}

std::shared_ptr<StrandSet> copyStrandSet(const StrandSet& source) {
    auto copy = std::make_shared<StrandSet>(source);
    if (writableViews().empty()) return copy;
    // The copy shares every array; a write access on it detaches the shared one.
    if (writablyViewed(source.idsStorage())) copy->mutableIds();
    if (writablyViewed(source.rootsStorage())) copy->mutableRoots();
    if (writablyViewed(source.widthsStorage())) copy->mutableWidths();
    if (writablyViewed(source.positionsStorage())) copy->copyPositionsFrom(source);
    for (const std::string& name : source.strandChannelNames()) {
        if (writablyViewed(source.strandChannelStorage(name))) copy->mutableStrandChannel(name);
    }
    for (const std::string& name : source.pointChannelNames()) {
        if (writablyViewed(source.pointChannelStorage(name))) copy->mutablePointChannel(name);
    }
    return copy;
}

}  // namespace quorvane::py_bind
