#include "strand_set_binding.h"

#include "core/array_view.h"
#include "core/converters.h"

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

const StrandSet& setOf(const py::object& self) { return self.cast<const StrandSet&>(); }
StrandSet& mutableSetOf(const py::object& self) { return self.cast<StrandSet&>(); }

// A view over the whole of storage, holding both the set's Python object and
// the array as it is now.
template <typename T>
ArrayView viewOf(py::object self, const std::shared_ptr<const std::vector<T>>& storage, bool readonly) {
    return makeArrayView(std::move(self), storage->data(), {static_cast<int64_t>(storage->size())}, readonly,
                         storage);
}

ArrayView pointsViewOf(py::object self, const std::shared_ptr<const std::vector<Vec3f>>& storage, bool readonly) {
    return makeArrayView(std::move(self), reinterpret_cast<const float*>(storage->data()),
                         {static_cast<int64_t>(storage->size()), 3}, readonly, storage);
}

ArrayView writable(ArrayView view) {
    noteWritableView(view.storage);
    return view;
}

py::object channelView(py::object self, std::shared_ptr<const std::vector<float>> storage, bool readonly) {
    if (!storage) return py::none();
    ArrayView view = viewOf(std::move(self), storage, readonly);
    return py::cast(readonly ? std::move(view) : writable(std::move(view)));
}

// Sets a channel from a sequence or buffer; a missing channel is added first
// (and stays, filled with zeros, when the values are refused).
template <typename Mutable, typename Add>
void setChannel(StrandSet& set, const std::string& name, py::handle values, const char* label, Mutable mutableOf,
                Add add) {
    if (!(set.*mutableOf)(name)) (set.*add)(name, 0.0f);
    const std::vector<float> read = readFloats(values);
    // Found again: reading runs Python (a sequence's own items), which may
    // have resized the set or dropped the channel.
    std::vector<float>* channel = (set.*mutableOf)(name);
    if (!channel) channel = &(set.*add)(name, 0.0f);
    if (read.size() != channel->size()) {
        throw py::value_error(std::string(label) + ": expected " + std::to_string(channel->size()) +
                              " values, got " + std::to_string(read.size()));
    }
    std::copy(read.begin(), read.end(), channel->begin());
}

}  // namespace

void addStrandSetArrayViews(StrandSetClass& cls) {
    cls.def("ids_view", [](py::object self) { return viewOf(self, setOf(self).idsStorage(), true); },
            "Read-only uint64 view (strand_count,).")
        .def("roots_view", [](py::object self) { return viewOf(self, setOf(self).rootsStorage(), true); },
             "Read-only struct view of the roots (int32 face, float u, float v); indexable, or numpy-readable.")
        .def("offsets_view", [](py::object self) { return viewOf(self, setOf(self).offsetsStorage(), true); },
             "Read-only size_t view (strand_count + 1,).")
        .def("positions_view", [](py::object self) { return pointsViewOf(self, setOf(self).positionsStorage(), true); },
             "Read-only float32 view (point_count, 3).")
        .def("widths_view", [](py::object self) { return viewOf(self, setOf(self).widthsStorage(), true); },
             "Read-only float32 view (point_count,).")
        .def("mutable_ids",
             [](py::object self) {
                 StrandSet& set = mutableSetOf(self);
                 set.mutableIds();
                 return writable(viewOf(self, set.idsStorage(), false));
             },
             "Writable uint64 view of the IDs.")
        .def("mutable_roots",
             [](py::object self) {
                 StrandSet& set = mutableSetOf(self);
                 set.mutableRoots();
                 return writable(viewOf(self, set.rootsStorage(), false));
             },
             "Writable struct view of the roots.")
        .def("mutable_positions",
             [](py::object self) {
                 StrandSet& set = mutableSetOf(self);
                 set.mutablePositions();
                 return writable(pointsViewOf(self, set.positionsStorage(), false));
             },
             "Writable float32 view (point_count, 3).")
        .def("mutable_widths",
             [](py::object self) {
                 StrandSet& set = mutableSetOf(self);
                 set.mutableWidths();
                 return writable(viewOf(self, set.widthsStorage(), false));
             },
             "Writable float32 view (point_count,).");
}

void addStrandSetChannels(StrandSetClass& cls) {
    cls.def(
           "add_strand_channel",
           [](StrandSet& self, const std::string& name, float defaultValue) {
               self.addStrandChannel(name, defaultValue);
           },
           py::arg("name"), py::arg("default") = 0.0f,
           "Adds (or resets) a per-strand float channel filled with `default`.")
        .def(
            "add_point_channel",
            [](StrandSet& self, const std::string& name, float defaultValue) {
                self.addPointChannel(name, defaultValue);
            },
            py::arg("name"), py::arg("default") = 0.0f,
            "Adds (or resets) a per-point float channel filled with `default`.")
        .def(
            "strand_channel",
            [](py::object self, const std::string& name) {
                return channelView(self, setOf(self).strandChannelStorage(name), true);
            },
            py::arg("name"), "Read-only view of a per-strand channel, or None.")
        .def(
            "point_channel",
            [](py::object self, const std::string& name) {
                return channelView(self, setOf(self).pointChannelStorage(name), true);
            },
            py::arg("name"), "Read-only view of a per-point channel, or None.")
        .def(
            "mutable_strand_channel",
            [](py::object self, const std::string& name) {
                StrandSet& set = mutableSetOf(self);
                if (!set.mutableStrandChannel(name)) return py::object(py::none());
                return channelView(self, set.strandChannelStorage(name), false);
            },
            py::arg("name"))
        .def(
            "mutable_point_channel",
            [](py::object self, const std::string& name) {
                StrandSet& set = mutableSetOf(self);
                if (!set.mutablePointChannel(name)) return py::object(py::none());
                return channelView(self, set.pointChannelStorage(name), false);
            },
            py::arg("name"))
        .def(
            "set_strand_channel",
            [](StrandSet& self, const std::string& name, py::object values) {
                setChannel(self, name, values, "strand channel", &StrandSet::mutableStrandChannel,
                           &StrandSet::addStrandChannel);
            },
            py::arg("name"), py::arg("values"),
            "Sets a per-strand channel (added when missing) from a sequence or buffer.")
        .def(
            "set_point_channel",
            [](StrandSet& self, const std::string& name, py::object values) {
                setChannel(self, name, values, "point channel", &StrandSet::mutablePointChannel,
                           &StrandSet::addPointChannel);
            },
            py::arg("name"), py::arg("values"))
        .def(
            "remove_strand_channel", [](StrandSet& self, const std::string& name) { self.removeStrandChannel(name); },
            py::arg("name"))
        .def(
            "remove_point_channel", [](StrandSet& self, const std::string& name) { self.removePointChannel(name); },
            py::arg("name"))
        .def("strand_channel_names", &StrandSet::strandChannelNames)
        .def("point_channel_names", &StrandSet::pointChannelNames);
}

}  // namespace quorvane::py_bind
