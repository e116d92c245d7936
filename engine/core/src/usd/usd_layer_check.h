/*
 * Loads a layer as raw bytes, breaks it into prims, blocks and array elements, and compares their
 * counts. checkLayer is the main entry: it looks at the header and the braces, has parseLayer
 * build the map of prims, then walks that map one time entry at a time. parseLayer goes line by
 * line and relies on fixed indentation and line endings, not on a USD grammar, so a change in the
 * writer's layout has to be followed here. Most mismatches are reported as non-fatal gtest
 * failures, and the prims are returned so that a test can look further.
 */
#pragma once

// A small reader of the layers the USD writer produces, for the tests: it
// parses the time-sample blocks of every prim and checks that each block has
// one entry per frame and that the arrays of an entry agree in size (points
// against vertex counts, one uniform value per curve or triangle).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::usdtest {

inline std::string readText(const std::string& path) {
    // Binary mode keeps line endings as they are, which matters when the text is hashed. A file
    // that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Block {
    std::string interpolation;  // empty, "vertex" or "uniform"
    // Runs parallel to values: index i in both comes from the same line of the layer.
    std::vector<std::string> times;
    std::vector<std::vector<std::string>> values;  // per entry, the top-level elements
};

struct Prim {
    std::string type;
    std::map<std::string, Block> blocks;  // by attribute name
};

// The top-level elements of an array text, split at ", " outside parentheses.
inline std::vector<std::string> splitElements(const std::string& text) {
    std::vector<std::string> out;
    // An empty array has to count as 0 elements; the final push_back would otherwise report one
    // empty element.
    if (text.empty()) return out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        // Commas inside a tuple are skipped because depth is 1 there, so "(1, 2, 3), (4, 5, 6)"
        // gives two elements, not six.
        if (depth == 0 && text[i] == ',' && i + 1 < text.size() && text[i + 1] == ' ') {
            out.push_back(text.substr(start, i - start));
            start = i + 2;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

// Prims of the root Xform by name ("strands", "instances", "scales", ...).
inline std::map<std::string, Prim> parseLayer(const std::string& text) {
    std::map<std::string, Prim> prims;
    std::istringstream in(text);
    std::string line, prim, pendingInterpolation, pendingDecl;
    // Points into the prims map while a block is open. Map nodes do not move when others are
    // added, so the pointer stays valid.
    Block* block = nullptr;
    while (std::getline(in, line)) {
        if (block) {
            if (line == "        }") {
                block = nullptr;
                continue;
            }
            // For "1: [3, 4]," after eight spaces, colon is 9, the time is "1" and the array text
            // is the 4 characters from position 12. An empty array, "1: [],", has exactly colon +
            // 5 characters and still passes.
            const std::size_t colon = line.find(": [");
            if (line.compare(0, 8, "        ") != 0 || colon == std::string::npos || line.size() < colon + 5 ||
                line.compare(line.size() - 2, 2, "],") != 0) {
                // A bad line adds to neither list, so times and values keep equal lengths and
                // parsing goes on.
                ADD_FAILURE() << "bad entry: " << line;
                continue;
            }
            block->times.push_back(line.substr(8, colon - 8));
            block->values.push_back(splitElements(line.substr(colon + 3, line.size() - colon - 5)));
            continue;
        }
        if (line.compare(0, 8, "    def ") == 0) {
            // For a line holding def Mesh "scales" after four spaces, q is 13, so the type is the
            // 4 characters from position 8 and the name is what stands between the quotes.
            const std::size_t q = line.find('"');
            prim = line.substr(q + 1, line.rfind('"') - q - 1);
            prims[prim].type = line.substr(8, q - 9);
            continue;
        }
        const std::string suffix = ".timeSamples = {";
        if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string decl = line.substr(8, line.size() - suffix.size() - 8);
            // The declaration is a type, one space and a name: "point3f[] points" gives "points".
            const std::string name = decl.substr(decl.find(' ') + 1);
            block = &prims[prim].blocks[name];
            if (decl == pendingDecl) block->interpolation = pendingInterpolation;
            pendingDecl.clear();
            continue;
        }
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " (") == 0 && line.compare(0, 9, "        ") == 0 &&
            line[8] != ' ') {
            pendingDecl = line.substr(8, line.size() - 10);
            continue;
        }
        const std::size_t interp = line.find("interpolation = \"");
        if (!pendingDecl.empty() && interp != std::string::npos) {
            pendingInterpolation = line.substr(interp + 17, line.rfind('"') - interp - 17);
        }
    }
    EXPECT_EQ(block, nullptr) << "unterminated block";
    return prims;
}

// Checks a layer written with the given frame times (as written) and returns
// its prims.
inline std::map<std::string, Prim> checkLayer(const std::string& text, const std::vector<std::string>& times) {
    EXPECT_EQ(text.compare(0, 10, "#usda 1.0\n"), 0);
    // Counts braces over the raw text, quoted strings included. The test inside the loop catches a
    // closing brace that comes too early, which the final total alone would miss.
    int depth = 0;
    for (const char c : text) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    std::map<std::string, Prim> prims = parseLayer(text);
    for (const auto& entry : prims) {
        const std::string& name = entry.first;
        const Prim& prim = entry.second;
        for (const auto& [attribute, block] : prim.blocks) {
            EXPECT_EQ(block.times, times) << name << "." << attribute;
        }
        // Gives -1 for a missing attribute, so that it differs from an array that is present but
        // empty.
        auto size = [&](const char* attribute, std::size_t entry) -> long {
            auto it = prim.blocks.find(attribute);
            return it == prim.blocks.end() ? -1 : static_cast<long>(it->second.values[entry].size());
        };
        for (std::size_t e = 0; e < times.size(); ++e) {
            long vertices = -1, uniforms = -1;
            if (prim.type == "BasisCurves") {
                // Counts of 3 and 4 mean 7 vertices and 2 uniforms, so points must hold 7
                // elements. A curve prim without curveVertexCounts makes at() throw.
                vertices = 0;
                for (const std::string& v : prim.blocks.at("curveVertexCounts").values[e]) vertices += std::stol(v);
                uniforms = size("curveVertexCounts", e);
                EXPECT_EQ(size("points", e), vertices) << name << " entry " << e;
            } else if (prim.type == "Mesh") {
                vertices = size("points", e);
                uniforms = size("faceVertexCounts", e);
                // If both arrays are missing this still fails, as -1 is compared with -3.
                EXPECT_EQ(size("faceVertexIndices", e), 3 * uniforms) << name;
            } else if (prim.type == "PointInstancer") {
                vertices = size("protoIndices", e);
                uniforms = vertices;
                // An instancer has one element per instance in each of its sampled arrays, so
                // protoIndices sets the length for them all.
                for (const auto& [attribute, block] : prim.blocks) {
                    EXPECT_EQ(static_cast<long>(block.values[e].size()), vertices) << name << "." << attribute;
                }
            }
            for (const auto& [attribute, block] : prim.blocks) {
                const long n = static_cast<long>(block.values[e].size());
                if (block.interpolation == "vertex") {
                    EXPECT_EQ(n, vertices) << name << "." << attribute;
                }
                if (block.interpolation == "uniform") {
                    EXPECT_EQ(n, uniforms) << name << "." << attribute;
                }
            }
        }
    }
    return prims;
}

}  // namespace quorvane::usdtest
