/*
 * Turns a Python object's numeric buffer into a flat vector of doubles. tryReadNumericBuffer
 * requests the buffer, hands it to readBufferValues and releases it whether or not the format was
 * known. readBufferValues picks one reader from the format letter and item size, then applies it
 * along the strides. It clears the caller's vector first, so an unknown format leaves the vector
 * empty, while an object refused before that point leaves it untouched.
 */
#include "buffer_reading.h"

#include <cstring>

namespace quorvane::py_bind {

namespace {

// The element type letter of a native-order format of at most two characters.
char elementLetter(const char* format) {
    // The buffer protocol defines a null format as unsigned bytes.
    if (format == nullptr) return 'B';
    const std::size_t length = std::strlen(format);
    if (length == 0 || length > 2) return '\0';
    // "<d" yields 'd', while ">d" yields '\0', for which elementReader has no reader.
    if (length == 2 && format[0] != '<' && format[0] != '=' && format[0] != '@') return '\0';
    return format[length - 1];
}

template <typename T>
double elementAt(const char* address) {
    T value;
    // Copied rather than dereferenced, since strides may place an element at an address not
    // aligned for T.
    std::memcpy(&value, address, sizeof(T));
    return static_cast<double>(value);
}

// An integer of `size` bytes, signed or not; null for a size no integer has.
double (*integerReader(bool isSigned, Py_ssize_t size))(const char*) {
    switch (size) {
        case 1:
            return isSigned ? &elementAt<int8_t> : &elementAt<uint8_t>;
        case 2:
            return isSigned ? &elementAt<int16_t> : &elementAt<uint16_t>;
        case 4:
            return isSigned ? &elementAt<int32_t> : &elementAt<uint32_t>;
        case 8:
            return isSigned ? &elementAt<int64_t> : &elementAt<uint64_t>;
        default:
            return nullptr;
    }
}

// Integers are read at the buffer's item size: a native 'l' or 'L' (numpy's
// default integer on 64-bit Linux) is 8 bytes, its standard-size form 4.
double (*elementReader(char letter, Py_ssize_t itemSize))(const char*) {
    switch (letter) {
        case 'B':
        case 'H':
        case 'I':
        case 'L':
        case 'Q':
            return integerReader(false, itemSize);
        case 'b':
        case 'h':
        case 'i':
        case 'l':
        case 'q':
            return integerReader(true, itemSize);
        case 'f':
            return itemSize == 4 ? &elementAt<float> : nullptr;
        case 'd':
            return itemSize == 8 ? &elementAt<double> : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

bool readBufferValues(const Py_buffer& buffer, std::vector<double>& values) {
    values.clear();
    const int dims = buffer.ndim;
    // Starting at 1 makes a zero-dimensional buffer count as one element.
    std::size_t count = 1;
    for (int d = 0; d < dims; ++d) count *= static_cast<std::size_t>(buffer.shape[d]);
    if (count == 0) return true;
    double (*read)(const char*) = elementReader(elementLetter(buffer.format), buffer.itemsize);
    if (read == nullptr) return false;
    values.reserve(count);
    // Row-major walk with the last dimension fastest; strides give the bytes.
    std::vector<Py_ssize_t> index(static_cast<std::size_t>(dims), 0);
    const char* base = static_cast<const char*>(buffer.buf);
    const Py_ssize_t innerStride = dims > 0 ? buffer.strides[dims - 1] : 0;
    const Py_ssize_t innerCount = dims > 0 ? buffer.shape[dims - 1] : 1;
    // innerCount is nonzero here because empty buffers have returned, so the loop advances. Shape
    // (2, 3) with strides (24, 8) reads rows at offsets 0 and 24.
    for (std::size_t done = 0; done < count; done += static_cast<std::size_t>(innerCount)) {
        Py_ssize_t offset = 0;
        for (int d = 0; d + 1 < dims; ++d) offset += index[d] * buffer.strides[d];
        const char* row = base + offset;
        for (Py_ssize_t j = 0; j < innerCount; ++j) values.push_back(read(row + j * innerStride));
        // Carries like an odometer: for shape (2, 3, 4) the outer indices run (0, 0), (0, 1), (0,
        // 2), (1, 0).
        for (int d = dims - 2; d >= 0; --d) {
            if (++index[d] < buffer.shape[d]) break;
            index[d] = 0;
        }
    }
    return true;
}

bool tryReadNumericBuffer(pybind11::handle object, std::vector<double>& values, std::vector<uint64_t>* shape) {
    PyObject* raw = object.ptr();
    if (!PyObject_CheckBuffer(raw) || PyBytes_Check(raw) || PyByteArray_Check(raw)) return false;
    Py_buffer buffer;
    if (PyObject_GetBuffer(raw, &buffer, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        return false;
    }
    const bool read = readBufferValues(buffer, values);
    if (read && shape != nullptr) {
        // Copied before the release, after which the buffer's shape array may no longer be read.
        shape->assign(buffer.shape, buffer.shape + buffer.ndim);
    }
    PyBuffer_Release(&buffer);
    return read;
}

}  // namespace quorvane::py_bind
