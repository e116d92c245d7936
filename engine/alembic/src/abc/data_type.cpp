/*
 * Describes the element types of stored values: their size in memory, their printed name, and
 * whether a raw number names one at all.
 */
#include <quorvane/alembic/data_type.h>

#include <string>

namespace quorvane::alembic {

size_t podSize(Pod pod) {
    switch (pod) {
        case Pod::Boolean:
        case Pod::Uint8:
        case Pod::Int8:
            return 1;
        case Pod::Uint16:
        case Pod::Int16:
        case Pod::Float16:
            return 2;
        case Pod::Uint32:
        case Pod::Int32:
        case Pod::Float32:
            return 4;
        case Pod::Uint64:
        case Pod::Int64:
        case Pod::Float64:
            return 8;
        // The size of the string object, not of its text, so it can't give the stored size; sample
        // writing flattens strings and measures the result instead.
        case Pod::String:
            return sizeof(std::string);
        case Pod::Wstring:
            return sizeof(std::wstring);
        default:
            // Zero marks a type without a size, which callers must test before dividing by it.
            return 0;
    }
}

const char* podName(Pod pod) {
    switch (pod) {
        case Pod::Boolean:
            return "bool_t";
        case Pod::Uint8:
            return "uint8_t";
        case Pod::Int8:
            return "int8_t";
        case Pod::Uint16:
            return "uint16_t";
        case Pod::Int16:
            return "int16_t";
        case Pod::Uint32:
            return "uint32_t";
        case Pod::Int32:
            return "int32_t";
        case Pod::Uint64:
            return "uint64_t";
        case Pod::Int64:
            return "int64_t";
        case Pod::Float16:
            return "float16_t";
        case Pod::Float32:
            return "float32_t";
        case Pod::Float64:
            return "float64_t";
        case Pod::String:
            return "string";
        case Pod::Wstring:
            return "wstring";
        default:
            return "UNKNOWN";
    }
}

// Holds only while Wstring has the highest value in Pod and the values below it have no gaps.
bool isValidPod(uint8_t value) { return value <= static_cast<uint8_t>(Pod::Wstring); }

std::string toString(const DataType& type) {
    std::string out = podName(type.pod);
    // Float32 with extent 3 prints as "float32_t[3]", with extent 1 as plain "float32_t".
    if (type.extent > 1) out += "[" + std::to_string(type.extent) + "]";
    return out;
}

}  // namespace quorvane::alembic
