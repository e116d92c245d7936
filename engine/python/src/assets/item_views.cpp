/*
 * Gives Python objects that stand for a root or a vector stored inside another object, and counts
 * the changes of the lists such items lie in. A view keeps its owner and a locate function, and
 * each use calls target(), which finds the item again and copies it into the view's base value.
 * Code that hands out views notes the list's generation and passes it to requireLive on later use;
 * code that replaces a list calls renewList, which makes the earlier views raise IndexError. Both
 * view classes are registered and then taken off the module.
 */
#include "item_views.h"

#include "core/collector_links.h"
#include "core/float_text.h"
#include "core/vec3_reading.h"

#include <quorvane/foundation/built_once.h>

#include <map>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Touched only with the interpreter lock held.
std::map<ListKey, uint64_t>& generations() {
    // Nothing here removes an entry, so a new owner at a freed address goes on from the old count.
    // A view holds its owner alive, so the address cannot pass to another owner while that view
    // exists.
    static BuiltOnce<std::map<ListKey, uint64_t>> table;
    return table.get([] { return std::map<ListKey, uint64_t>(); });
}

// Accepts -3 to 2, with negative numbers counting from the end as in Python: -1 becomes 2 and
// gives z, -3 becomes 0 and gives x. The result is a reference, so __setitem__ can write through
// it.
float& component(Vec3f& v, int64_t index) {
    if (index < -3 || index > 2) throw py::index_error("Vec3 index out of range");
    if (index < 0) index += 3;
    return index == 0 ? v.x : (index == 1 ? v.y : v.z);
}

std::string rootRepr(const StrandRoot& root) {
    return "StrandRoot(face=" + std::to_string(root.face) + ", u=" + floatText(root.u) + ", v=" + floatText(root.v) +
           ")";
}

// py::cast of a moved value gives a null object, an error set, when it fails.
template <typename View>
py::object checkedCast(View&& view) {
    py::object object = py::cast(std::forward<View>(view));
    if (!object) throw py::error_already_set();
    return object;
}

// Takes a view class off the module; the reference kept keeps the type (and
// the binding library's record of it) alive while instances come and go.
void forget(py::module_& module, const char* name) {
    // The type is fetched before the attribute is deleted. release() then gives up the handle
    // without lowering the count, so the count taken here is never returned.
    py::object type = module.attr(name);
    py::delattr(module, name);
    type.release();
}

}  // namespace

// A list that was never renewed has generation 0, and asking for it adds no entry to the table.
uint64_t listGeneration(const ListKey& key) {
    const auto found = generations().find(key);
    return found == generations().end() ? 0 : found->second;
}

// The first call creates the entry at 0 and raises it to 1, so views taken at generation 0 fail
// from then on.
void renewList(const ListKey& key) { ++generations()[key]; }

// The generation catches a list replaced by one of equal length, which the index cannot show: a
// view of item 2 taken at generation 4 fails at generation 5 even if the new list has three items.
// The index test catches a list that has become shorter without a renewal.
void requireLive(const ListKey& key, uint64_t generation, std::size_t index, std::size_t size, const char* message) {
    if (generation != listGeneration(key) || index >= size) throw py::index_error(message);
}

py::object makeRootView(py::object owner, std::function<StrandRoot&()> locate) {
    RootView view;
    view.owner = std::move(owner);
    view.locate = std::move(locate);
    // Looking the item up once here raises at once if it cannot be found, and fills the base value
    // before Python sees the view.
    view.target();
    return checkedCast(std::move(view));
}

py::object makeVec3View(py::object owner, std::function<Vec3f&()> locate) {
    Vec3View view;
    view.owner = std::move(owner);
    view.locate = std::move(locate);
    view.target();
    return checkedCast(std::move(view));
}

py::sequence requireSequence(py::handle value, const char* list) {
    // Only the container is checked here; its items are left to the caller, for example through
    // requireItem.
    if (!PySequence_Check(value.ptr()) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) {
        throw py::type_error(std::string(list) + " must be a sequence");
    }
    return py::reinterpret_borrow<py::sequence>(value);
}

StrandRoot readRoot(py::handle object) {
    // Views must be tested first. A RootView is also a StrandRoot, so the second test would accept
    // it and the cast would return the value it last saw instead of the one its owner holds now.
    if (py::isinstance<RootView>(object)) return object.cast<RootView&>().target();
    if (!py::isinstance<StrandRoot>(object)) {
        throw py::type_error("expected a StrandRoot, not " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    return object.cast<StrandRoot>();
}

void bindItemViews(py::module_& module) {
    py::class_<RootView, StrandRoot>(module, "StrandRootView", collectorLinks<RootView, &visitViewOwner<RootView>>(),
                                     "A StrandRoot inside its owner.")
        .def_property(
            "face", [](RootView& self) { return self.target().face; },
            [](RootView& self, int32_t face) {
                // target() refreshes the view's base value before the write, so the second call is
                // needed to bring the base up to date. With face 3 stored and 7 assigned, the
                // first call leaves 3 in the base and the second puts 7 there. The other setters
                // below follow the same pattern.
                self.target().face = face;
                self.target();
            })
        .def_property(
            "u", [](RootView& self) { return self.target().u; },
            [](RootView& self, float u) {
                self.target().u = u;
                self.target();
            })
        .def_property(
            "v", [](RootView& self) { return self.target().v; },
            [](RootView& self, float v) {
                self.target().v = v;
                self.target();
            })
        .def_property_readonly("rooted", [](RootView& self) { return self.target().face >= 0; })
        .def("__eq__",
             [](RootView& self, py::object other) {
                 if (!py::isinstance<StrandRoot>(other)) return false;
                 const StrandRoot mine = self.target();
                 return mine == readRoot(other);
             })
        .def("__repr__", [](RootView& self) { return rootRepr(self.target()); })
        // Pickled and copied as the plain value it shows now.
        .def("__reduce__", [](RootView& self) {
            const StrandRoot root = self.target();
            // The tuple names the plain class and its three numbers, so the copy has no owner and
            // no locate function.
            return py::make_tuple(py::type::of<StrandRoot>(), py::make_tuple(root.face, root.u, root.v));
        });
    // __eq__ without __hash__ leaves the class unhashable, as StrandRoot is.
    forget(module, "StrandRootView");

    py::class_<Vec3View, Vec3f>(module, "Vec3View", collectorLinks<Vec3View, &visitViewOwner<Vec3View>>(),
                                "A Vec3 inside its owner.")
        .def_property(
            "x", [](Vec3View& self) { return self.target().x; },
            [](Vec3View& self, float x) {
                self.target().x = x;
                self.target();
            })
        .def_property(
            "y", [](Vec3View& self) { return self.target().y; },
            [](Vec3View& self, float y) {
                self.target().y = y;
                self.target();
            })
        .def_property(
            "z", [](Vec3View& self) { return self.target().z; },
            [](Vec3View& self, float z) {
                self.target().z = z;
                self.target();
            })
        .def("__getitem__", [](Vec3View& self, int64_t index) { return component(self.target(), index); })
        .def("__setitem__",
             [](Vec3View& self, int64_t index, float value) {
                 component(self.target(), index) = value;
                 self.target();
             })
        .def("__iter__",
             [](Vec3View& self) {
                 // Iteration runs over a tuple made now, so changing the item during a loop does
                 // not change what the loop yields.
                 const Vec3f v = self.target();
                 return py::iter(py::make_tuple(v.x, v.y, v.z));
             })
        .def("__eq__",
             [](Vec3View& self, py::object other) {
                 Vec3f value;
                 const Vec3f mine = self.target();
                 // An object that cannot be read as a vector compares unequal and raises no error.
                 // __ne__ below is the exact negation of this test.
                 return tryReadVec3(other, value) && mine == value;
             })
        .def("__ne__",
             [](Vec3View& self, py::object other) {
                 Vec3f value;
                 const Vec3f mine = self.target();
                 return !(tryReadVec3(other, value) && mine == value);
             })
        .def("__hash__",
             [](Vec3View& self) {
                 // The hash is that of the tuple of current components, so it changes whenever the
                 // owner's item does.
                 const Vec3f v = self.target();
                 return py::hash(py::make_tuple(v.x, v.y, v.z));
             })
        .def("length", [](Vec3View& self) { return self.target().length(); })
        .def("normalized", [](Vec3View& self) { return self.target().normalized(); })
        .def("to_tuple",
             [](Vec3View& self) {
                 const Vec3f v = self.target();
                 return py::make_tuple(v.x, v.y, v.z);
             })
        .def("__repr__",
             [](Vec3View& self) {
                 const Vec3f v = self.target();
                 return "Vec3(" + floatText(v.x) + ", " + floatText(v.y) + ", " + floatText(v.z) + ")";
             })
        .def("__reduce__", [](Vec3View& self) {
            const Vec3f v = self.target();
            return py::make_tuple(py::type::of<Vec3f>(), py::make_tuple(v.x, v.y, v.z));
        });
    forget(module, "Vec3View");
}

}  // namespace quorvane::py_bind
