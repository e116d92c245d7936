#pragma once

// A clean stand-in universe per test, and readers of array contents.

#include <ai.h>
#include <aistandin/universe.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::arnold::testing {

class BuilderTest : public ::testing::Test {
protected:
    // Reset on both sides, so that nodes and messages neither come in from an earlier test nor
    // stay for a later one.
    void SetUp() override { aistandin::reset(); }
    void TearDown() override { aistandin::reset(); }

    // A null universe means Arnold's default one.
    static AtNode* node(const char* type, const char* name) { return AiNode(nullptr, type, name); }
    // Counts both severities, so a test expecting zero notices a refused declaration whichever way
    // it is reported.
    static std::size_t failedDeclarations() {
        return aistandin::countMessages(aistandin::Severity::Warning, "AiNodeDeclare") +
               aistandin::countMessages(aistandin::Severity::Error, "AiNodeDeclare");
    }
    static std::size_t errors() { return aistandin::countMessages(aistandin::Severity::Error, ""); }
};

// Reads all keys into one flat list, key after key: with 6 elements and 2 keys, entries 6 to 11
// are the second key.
inline std::vector<float> floatsOf(const AtArray* a) {
    std::vector<float> out(AiArrayGetNumElements(a) * AiArrayGetNumKeys(a));
    for (uint32_t i = 0; i < out.size(); ++i) out[i] = AiArrayGetFlt(a, i);
    return out;
}
inline std::vector<uint32_t> uintsOf(const AtArray* a) {
    std::vector<uint32_t> out(AiArrayGetNumElements(a) * AiArrayGetNumKeys(a));
    for (uint32_t i = 0; i < out.size(); ++i) out[i] = AiArrayGetUInt(a, i);
    return out;
}
inline std::vector<Vec3f> vectorsOf(const AtArray* a, bool rgb = false) {
    std::vector<Vec3f> out(AiArrayGetNumElements(a) * AiArrayGetNumKeys(a));
    for (uint32_t i = 0; i < out.size(); ++i) {
        // The flag must match the array's element type, as Arnold's getters are typed: colours are
        // read as RGB, points as vectors.
        if (rgb) {
            const AtRGB c = AiArrayGetRGB(a, i);
            out[i] = Vec3f(c.r, c.g, c.b);
        } else {
            const AtVector v = AiArrayGetVec(a, i);
            out[i] = Vec3f(v.x, v.y, v.z);
        }
    }
    return out;
}
inline AtArray* userArray(const AtNode* node, const char* name) {
    // Asks for the user parameter first, so an undeclared name, or one built into the node's type,
    // gives null.
    return AiNodeLookUpUserParameter(node, name) != nullptr ? AiNodeGetArray(node, name) : nullptr;
}
// The bytes of one element of an array of this type, for comparing arrays
// bit for bit; 0 for nodes, pointers and strings, whose bytes are addresses.
inline std::size_t elementBytes(uint8_t type) {
    switch (type) {
        case AI_TYPE_BYTE:
        case AI_TYPE_BOOLEAN:
            return 1;
        case AI_TYPE_INT:
        case AI_TYPE_UINT:
        case AI_TYPE_FLOAT:
            return 4;
        case AI_TYPE_VECTOR2:
            return 8;
        case AI_TYPE_RGB:
        case AI_TYPE_VECTOR:
            return 12;
        case AI_TYPE_RGBA:
            return 16;
        case AI_TYPE_MATRIX:
            return 64;
        default:
            return 0;
    }
}

// Strands along +y from x = index, `points` points each, ids 1, 2, ...
inline StrandSet straightStrands(std::size_t count, std::size_t points) {
    StrandSet set;
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<Vec3f> p;
        for (std::size_t k = 0; k < points; ++k) p.emplace_back(float(s), float(k), 0.0f);
        // Ids start at 1 while x starts at 0: in straightStrands(2, 3) the second strand has id 2
        // and points (1,0,0), (1,1,0), (1,2,0).
        set.addStrand(s + 1, p);
    }
    return set;
}

}  // namespace quorvane::arnold::testing
