/*
 * Holds a 16-byte identifier that starts as all zeros, with inequality defined through equality.
 */
#pragma once

#include <maya/MString.h>

#include <cstdint>

class MUuid {
public:
    MUuid() = default;
    MUuid(const MString& text);
    MString asString() const;
    bool valid() const;
    void generate();
    bool operator==(const MUuid& o) const;
    bool operator!=(const MUuid& o) const { return !(*this == o); }
    /* The caller must provide room for 16 bytes. */
    void get(unsigned char out[16]) const;

private:
    unsigned char bytes_[16] = {};
};
