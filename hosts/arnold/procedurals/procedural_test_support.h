#pragma once

// A clean stand-in universe with the procedural's library loaded and one
// procedural node /obj/groom, per test.

#include "procedural.h"

#include <builder_test_support.h>

#include <ai.h>
#include <aistandin/universe.h>

#include <gtest/gtest.h>

#include <string>

namespace quorvane::arnold::testing {

class ProceduralTest : public BuilderTest {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        nodes.clear();
        ASSERT_TRUE(aistandin::loadNodeLoader(&NodeLoader));
        procedural = node("quorvane_procedural", "/obj/groom");
        ASSERT_NE(procedural, nullptr);
    }

    static std::size_t messages(aistandin::Severity severity, const std::string& text) {
        std::size_t count = 0;
        for (const aistandin::Message& m : aistandin::log())
            if (m.severity == severity && m.text == text) ++count;
        return count;
    }
    static std::size_t warnings() { return aistandin::countMessages(aistandin::Severity::Warning, ""); }

    AtNode* procedural = nullptr;
    NodeList nodes;
};

inline std::vector<AtNode*> nodesOf(const AtArray* a) {
    std::vector<AtNode*> out(AiArrayGetNumElements(a));
    for (uint32_t i = 0; i < out.size(); ++i) out[i] = static_cast<AtNode*>(AiArrayGetPtr(a, i));
    return out;
}

}  // namespace quorvane::arnold::testing
