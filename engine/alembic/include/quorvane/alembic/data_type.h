#pragma once
// Plain data types of properties, numbered as the file format stores them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::alembic {

enum class Pod : uint8_t {
    Boolean = 0,
    Uint8 = 1,
    Int8 = 2,
    Uint16 = 3,
    Int16 = 4,
    Uint32 = 5,
    Int32 = 6,
    Uint64 = 7,
    Int64 = 8,
    Float16 = 9,
    Float32 = 10,
    Float64 = 11,
    String = 12,
    Wstring = 13,
    Unknown = 127,
};

// Bytes of one element; strings report the size of their handle, not text.
size_t podSize(Pod pod);
// The format's own spelling: "bool_t", "float32_t", "string", ...
const char* podName(Pod pod);
bool isValidPod(uint8_t value);

// One element type: a pod and how many of it make one value (3 for a point).
struct DataType {
    Pod pod = Pod::Unknown;
    uint8_t extent = 1;

    size_t byteSize() const { return podSize(pod) * extent; }
    bool isString() const { return pod == Pod::String || pod == Pod::Wstring; }
    bool operator==(const DataType& other) const { return pod == other.pod && extent == other.extent; }
    bool operator!=(const DataType& other) const { return !(*this == other); }
};

// "float32_t[3]", or the pod name alone for an extent of 1.
std::string toString(const DataType& type);

}  // namespace quorvane::alembic
