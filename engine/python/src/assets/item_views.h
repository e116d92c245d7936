#pragma once

// Views of items that live inside an owner's list (a part of a PartSet, a
// root of a Part, a pin of a FlowSet). A view keeps its owner's Python
// object alive and finds its item again on every use, so a list the owner
// reallocated is never reached through a stale pointer; once the list was
// replaced or lost items, the view raises IndexError.

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace quorvane::py_bind {

// A list's identity: its owner's address and a slot inside that owner.
using ListKey = std::pair<const void*, std::size_t>;

// How often the list was replaced or lost items through the bindings; views
// taken before the latest change refuse to work.
uint64_t listGeneration(const ListKey& key);
void renewList(const ListKey& key);

// Raises IndexError with the message unless the view's generation is still
// the list's and its index lies inside the list.
void requireLive(const ListKey& key, uint64_t generation, std::size_t index, std::size_t size, const char* message);

// A StrandRoot inside an owner; its base value is refreshed on every use, so
// engine calls given the view read what it last saw.
struct RootView : StrandRoot {
    pybind11::object owner;
    std::function<StrandRoot&()> locate;

    StrandRoot& target() {
        StrandRoot& found = locate();
        static_cast<StrandRoot&>(*this) = found;
        return found;
    }
};

// A Vec3 inside an owner, refreshed as RootView.
struct Vec3View : Vec3f {
    pybind11::object owner;
    std::function<Vec3f&()> locate;

    Vec3f& target() {
        Vec3f& found = locate();
        static_cast<Vec3f&>(*this) = found;
        return found;
    }
};

pybind11::object makeRootView(pybind11::object owner, std::function<StrandRoot&()> locate);
pybind11::object makeVec3View(pybind11::object owner, std::function<Vec3f&()> locate);

// The value of a StrandRoot argument, a view's current one included;
// TypeError for any other object.
StrandRoot readRoot(pybind11::handle object);

// The value assigned to a list property: any sequence but str and bytes;
// TypeError naming the list otherwise.
pybind11::sequence requireSequence(pybind11::handle value, const char* list);

// An item of a list being assigned, TypeError naming the list, the class it
// takes and what was given when it is not of that class.
template <typename T>
const T& requireItem(pybind11::handle item, const char* list, const char* className) {
    if (!pybind11::isinstance<T>(item)) {
        throw pybind11::type_error(std::string(list) + ": expected " + className + " items, not " +
                                   pybind11::str(pybind11::type::handle_of(item).attr("__name__")).cast<std::string>());
    }
    return item.cast<const T&>();
}

// Registers the two view classes (subclasses of StrandRoot and Vec3 that
// scripts never name); the module keeps no attribute for them.
void bindItemViews(pybind11::module_& module);

}  // namespace quorvane::py_bind
