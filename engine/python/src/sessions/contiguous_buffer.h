#pragma once

// A Python buffer's bytes in row order: the buffer is asked to be
// C-contiguous, so a strided slice is refused by its exporter (numpy's
// ValueError) instead of being read as if it were packed.

#include <pybind11/pybind11.h>

#include <cstddef>

namespace quorvane::py_bind {

class ContiguousBytes {
public:
    // Raises the exporter's error when the object refuses the request, and
    // TypeError when it has no buffer protocol.
    explicit ContiguousBytes(pybind11::handle object);
    ~ContiguousBytes();
    ContiguousBytes(const ContiguousBytes&) = delete;
    ContiguousBytes& operator=(const ContiguousBytes&) = delete;

    const unsigned char* data() const { return static_cast<const unsigned char*>(buffer_.buf); }
    // Item size times element count.
    std::size_t size() const { return static_cast<std::size_t>(buffer_.len); }

private:
    Py_buffer buffer_{};
};

}  // namespace quorvane::py_bind
