#pragma once

// The Python view of one engine array without a copy, and the item access,
// list and text forms of its class.

#include <quorvane/foundation/strand_root.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

// The elements lie contiguously in row-major order: element (i, j) of a view
// of extents (n, k) is flat element i * k + j.
struct ArrayView {
    pybind11::object owner;  // kept alive while the view lives
    void* data = nullptr;
    int64_t itemsize = 0;
    std::string format;
    std::vector<int64_t> shape;
    bool readonly = true;
    // A share of the viewed storage when its owner holds it shared: the view
    // keeps reading and writing that array after the owner has replaced it.
    std::shared_ptr<const void> storage;
};

inline constexpr const char* kStrandRootFormat = "T{i:face:f:u:f:v:}";

template <typename T>
const char* viewFormatOf() {
    if constexpr (std::is_same_v<T, float>) return "f";
    else if constexpr (std::is_same_v<T, double>) return "d";
    else if constexpr (std::is_same_v<T, int32_t>) return "i";
    else if constexpr (std::is_same_v<T, uint32_t>) return "I";
    else if constexpr (std::is_same_v<T, int64_t>) return "q";
    else if constexpr (std::is_same_v<T, uint64_t>) return "Q";
    else if constexpr (std::is_same_v<T, uint8_t>) return "B";
    else if constexpr (std::is_same_v<T, StrandRoot>) return kStrandRootFormat;
    else static_assert(sizeof(T) == 0, "no view format for this element type");
}

// A view of `T` elements; `storage` is the shared owner of the array when
// there is one.
template <typename T>
ArrayView makeArrayView(pybind11::object owner, T* data, std::vector<int64_t> shape, bool readonly,
                        std::shared_ptr<const void> storage = nullptr) {
    ArrayView view;
    view.owner = std::move(owner);
    view.data = const_cast<void*>(static_cast<const void*>(data));
    view.itemsize = static_cast<int64_t>(sizeof(T));
    view.format = viewFormatOf<std::remove_const_t<T>>();
    view.shape = std::move(shape);
    view.readonly = readonly;
    view.storage = std::move(storage);
    return view;
}

pybind11::object viewItem(const ArrayView& view, int64_t index);
pybind11::object viewElement(const ArrayView& view, int64_t flat);
void setViewItem(ArrayView& view, int64_t index, pybind11::object value);
void setViewElement(ArrayView& view, int64_t flat, pybind11::handle value);
pybind11::list viewToList(const ArrayView& view);
std::string viewRepr(const ArrayView& view);
pybind11::buffer_info viewBufferInfo(const ArrayView& view);

}  // namespace quorvane::py_bind
