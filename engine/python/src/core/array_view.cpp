/*
 * Implements indexing, assignment, listing and buffer export for a typed view over raw memory. The
 * public functions turn a row index into a flat element index, and the element functions then
 * choose the C++ type from the last character of the view's format. Bounds and the read-only flag
 * are checked at the item level, so viewElement and setViewElement rely on their caller for both.
 */
#include "array_view.h"

#include "required_object.h"
#include "vec3_reading.h"

#include <quorvane/foundation/vec.h>

#include <cstring>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Looking at the last character skips a byte-order prefix: "<f" and "f" are both read as float, in
// native order. An empty format gives '\0', which matches no case.
char lastFormatCharacter(const ArrayView& view) { return view.format.empty() ? '\0' : view.format.back(); }

// Copying bytes avoids any demand on the alignment of `data`. The step is the view's itemsize but
// sizeof(T) bytes are read, so the format has to describe items of at least that size.
template <typename T>
T readAt(const ArrayView& view, int64_t flat) {
    T value;
    std::memcpy(&value, static_cast<const char*>(view.data) + flat * view.itemsize, sizeof(T));
    return value;
}

template <typename T>
void writeAt(ArrayView& view, int64_t flat, const T& value) {
    std::memcpy(static_cast<char*>(view.data) + flat * view.itemsize, &value, sizeof(T));
}

// The index after one wrap of a negative value, checked against the first extent.
int64_t rowIndex(const ArrayView& view, int64_t index) {
    if (view.shape.empty()) throw py::index_error("empty view");
    const int64_t rows = view.shape[0];
    if (index < 0) index += rows;
    if (index < 0 || index >= rows) throw py::index_error("view index out of range");
    return index;
}

// Despite the name, true for sequences that are neither str nor bytes.
bool isStrSequence(py::handle value) {
    PyObject* raw = value.ptr();
    return PySequence_Check(raw) && !PyUnicode_Check(raw) && !PyBytes_Check(raw);
}

}  // namespace

py::object viewElement(const ArrayView& view, int64_t flat) {
    switch (lastFormatCharacter(view)) {
        case 'f': return py::float_(readAt<float>(view, flat));
        case 'd': return py::float_(readAt<double>(view, flat));
        case 'i':
        case 'l': return py::int_(readAt<int32_t>(view, flat));
        case 'I':
        case 'L': return py::int_(readAt<uint32_t>(view, flat));
        case 'q': return py::int_(readAt<int64_t>(view, flat));
        case 'Q': return py::int_(readAt<uint64_t>(view, flat));
        case 'b': return py::int_(readAt<int8_t>(view, flat));
        case 'B': return py::int_(readAt<uint8_t>(view, flat));
        default: break;
    }
    // Reached only when the last character matched no case, so the strand root format must not end
    // in one of the letters above.
    if (view.format == kStrandRootFormat) return py::cast(readAt<StrandRoot>(view, flat));
    throw py::type_error("cannot index a view with format " + view.format);
}

py::object viewItem(const ArrayView& view, int64_t index) {
    index = rowIndex(view, index);
    // With one axis the item is a plain value; otherwise it is a tuple of k values. In a (10, 3)
    // view index -1 wraps to 9 and reads flat elements 27, 28 and 29.
    if (view.shape.size() == 1) return viewElement(view, index);
    const int64_t k = view.shape[1];
    py::tuple row(static_cast<std::size_t>(k));
    for (int64_t j = 0; j < k; ++j) row[static_cast<std::size_t>(j)] = viewElement(view, index * k + j);
    return std::move(row);
}

// The Python value is converted before writeAt runs, so a value that does not convert throws and
// leaves the element untouched.
void setViewElement(ArrayView& view, int64_t flat, py::handle value) {
    switch (lastFormatCharacter(view)) {
        case 'f': writeAt(view, flat, value.cast<float>()); return;
        case 'd': writeAt(view, flat, value.cast<double>()); return;
        case 'i': writeAt(view, flat, value.cast<int32_t>()); return;
        case 'q': writeAt(view, flat, value.cast<int64_t>()); return;
        case 'I': writeAt(view, flat, value.cast<uint32_t>()); return;
        case 'Q': writeAt(view, flat, value.cast<uint64_t>()); return;
        case 'B': writeAt(view, flat, value.cast<uint8_t>()); return;
        default: break;
    }
    if (view.format == kStrandRootFormat) {
        writeAt(view, flat, requiredValue<StrandRoot>(value));
        return;
    }
    throw py::type_error("cannot assign into a view with format " + view.format);
}

void setViewItem(ArrayView& view, int64_t index, py::object value) {
    // Tested before the index, so a read-only view raises TypeError even when the index is out of
    // range too.
    if (view.readonly) throw py::type_error("the view is read-only; use the mutable_* accessor");
    index = rowIndex(view, index);
    if (view.shape.size() == 1) {
        setViewElement(view, index, value);
        return;
    }
    const int64_t k = view.shape[1];
    Vec3f point;
    // Rows of three floats also accept whatever tryReadVec3 can read, and are written in one copy.
    // With 4-byte items, row 2 starts at byte 24. Other values fall through to the general path.
    if (k == 3 && lastFormatCharacter(view) == 'f' && tryReadVec3(value, point)) {
        const float row[3] = {point.x, point.y, point.z};
        std::memcpy(static_cast<char*>(view.data) + index * 3 * view.itemsize, row, sizeof(row));
        return;
    }
    // The sequence test comes first so that py::len is asked only of a sequence, and the length
    // must equal k before the first element is written.
    if (!isStrSequence(value) || py::len(value) != static_cast<std::size_t>(k)) {
        throw py::value_error("expected a sequence of " + std::to_string(k) + " values");
    }
    // Elements are stored one at a time: if the third fails to convert, the first two already hold
    // their new values.
    for (int64_t j = 0; j < k; ++j) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), j));
        if (!item) throw py::error_already_set();
        setViewElement(view, index * k + j, item);
    }
}

py::list viewToList(const ArrayView& view) {
    // A view without a shape counts as 0 rows and gives an empty list, where viewItem would raise
    // IndexError.
    const int64_t rows = view.shape.empty() ? 0 : view.shape[0];
    py::list list;
    for (int64_t i = 0; i < rows; ++i) list.append(viewItem(view, i));
    return list;
}

// A writable 4 x 3 float view reads "<ArrayView format=f shape=(4, 3) writable>".
std::string viewRepr(const ArrayView& view) {
    std::string text = "<ArrayView format=" + view.format + " shape=(";
    for (std::size_t i = 0; i < view.shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(view.shape[i]);
    }
    text += view.readonly ? ") readonly>" : ") writable>";
    return text;
}

py::buffer_info viewBufferInfo(const ArrayView& view) {
    std::vector<py::ssize_t> shape(view.shape.begin(), view.shape.end());
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = view.itemsize;
    // Runs from the last axis to the first, each stride being the byte size of all axes after it:
    // shape (4, 3) with 4-byte items gives strides (12, 4). Testing before the decrement lets the
    // unsigned index stop after 0 without wrapping.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= shape[i];
    }
    // Taken before the call below, whose arguments move `shape` away.
    const auto dims = static_cast<py::ssize_t>(shape.size());
    // The buffer points at the view's memory without copying it, and passing on `readonly` makes
    // consumers see the same restriction as setViewItem.
    return py::buffer_info(view.data, view.itemsize, view.format, dims, std::move(shape), std::move(strides),
                           view.readonly);
}

}  // namespace quorvane::py_bind
