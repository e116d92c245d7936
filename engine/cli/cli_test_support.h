#pragma once

// A scratch folder and small grooms for the console program's tests.

#include "groom/groom_test_support.h"
#include "session/session_test_operators.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvane::cli::testing {

// Hands its strands on and fails from the frame "failFrom" on (0: never);
// its result depends on time, so the groom counts as animated.
class TestFrameGateOp : public Operator {
public:
    std::string typeName() const override { return "TestFrameGate"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("failFrom", ParamValue{0.0})}; }
    uint64_t contextHash(const EvalContext& context) const override {
        uint64_t bits = 0;
        std::memcpy(&bits, &context.time, sizeof bits);
        return hash64(bits);
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        const double failFrom = params().getNumber("failFrom", 0.0);
        const double frame = context.time * context.framesPerSecond;
        if (failFrom > 0.0 && frame >= failFrom - 1e-6)
            throw std::runtime_error("node 'gate': frame " + std::to_string(static_cast<int>(std::lround(frame))));
        return in[0];
    }
};

// Hands its strands on and leaves the note "text" on every evaluation.
class TestNoteOp : public Operator {
public:
    std::string typeName() const override { return "TestNote"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("text", ParamValue{std::string("a note")})};
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        context.note(params().getText("text", "a note"));
        return in[0];
    }
};

inline void registerCliTestOperators() {
    session_testing::registerSessionTestOperators();
    OperatorRegistry::builtin().add("TestFrameGate", OperatorInfo{},
                                    [] { return std::unique_ptr<Operator>(new TestFrameGateOp); });
    OperatorRegistry::builtin().add("TestNote", OperatorInfo{},
                                    [] { return std::unique_ptr<Operator>(new TestNoteOp); });
}

// count strands from a test source through a TestNote node named "noted".
inline std::string notedGraph(int count, const std::string& note) {
    return "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " +
           std::to_string(count) + "}}, {\"name\": \"noted\", \"type\": \"TestNote\", \"params\": {\"text\": \"" +
           note + "\"}}], \"connections\": [{\"from\": \"src\", \"to\": \"noted\", \"input\": \"strands\"}], " +
           "\"output\": \"noted\"}";
}

// count strands from a test source; with failFrom a gate that fails from that frame.
inline std::string sourceGraph(int count, double failFrom = -1.0) {
    std::string nodes =
        "{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " + std::to_string(count) + "}}";
    if (failFrom < 0.0) return "{\"version\": 1, \"nodes\": [" + nodes + "], \"connections\": [], \"output\": \"src\"}";
    nodes +=
        ", {\"name\": \"gate\", \"type\": \"TestFrameGate\", \"params\": {\"failFrom\": " + std::to_string(failFrom) +
        "}}";
    return "{\"version\": 1, \"nodes\": [" + nodes +
           "], \"connections\": [{\"from\": \"src\", \"to\": \"gate\", \"input\": \"strands\"}], \"output\": \"gate\"}";
}

// A scratch folder per test, with the CLI's test operators registered.
class CliScratch : public quorvane::testing::ScratchFolder {
protected:
    static void SetUpTestSuite() { registerCliTestOperators(); }
    std::string writeGroom(const std::string& name, const std::string& graph) {
        GroomFile groom;
        groom.data.scalp = std::make_shared<const ScalpMesh>(
            ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}));
        groom.data.graphJson = graph;
        const std::string target = path(name);
        writeGroomFile(target, groom);
        return target;
    }
};

// The text's lines, without their newlines.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace quorvane::cli::testing
