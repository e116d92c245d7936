/*
 * Takes an OGSFX effect apart and puts its stages together again as standalone GLSL. parseOgsfx
 * scans the text once and files uniforms, attribute blocks, shader bodies and passes in an
 * OgsfxEffect; passStages and geometryStage then look up the names held in a pass and join the
 * pieces behind a version line. glslangAccepts writes such a stage to disk and runs the validator
 * on it. Call glslangAvailable first, since a missing tool otherwise looks like a rejected shader.
 */
#pragma once

// Test support: the GLSL stages of an OGSFX effect as plain GLSL 4.30
// shaders (uniforms without semantics, attribute blocks as in/out
// variables), checked by glslangValidator when it is installed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

// Holds names only: the In and Out fields are keys into OgsfxEffect::attributes and the Shader
// fields are keys into OgsfxEffect::shaders.
struct OgsfxPass {
    std::string technique, vertexIn, vertexOut, vertexShader, pixelIn, pixelOut, pixelShader;
    std::string geometryOut, geometryShader;  // empty without a geometry stage
};

struct OgsfxEffect {
    // Finished declarations, one to a line, placed ahead of every stage whether or not the stage
    // uses them.
    std::string uniforms;
    std::map<std::string, std::vector<std::string>> attributes;  // "type name" members
    std::map<std::string, std::string> shaders;
    std::vector<OgsfxPass> passes;
};

// The text of the block opened by the brace at `open` (exclusive), with
// `end` set after its closing brace.
inline std::string blockBody(const std::string& text, std::size_t open, std::size_t& end) {
    // Counting starts on the opening brace itself, so `open` must point at it. For "{a{b}c}" with
    // open at 0 the result is "a{b}c" and end is 7. Without a closing brace the rest of the text
    // is returned. Braces inside comments count as well.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) {
            end = i + 1;
            return text.substr(open + 1, i - open - 1);
        }
    }
    end = text.size();
    return text.substr(open + 1);
}

// Works on one top-level line at a time and decides by its first word. A block moves the position
// past its closing brace, so its inner lines are never taken for top-level ones; lines starting
// with an unknown word are skipped.
inline OgsfxEffect parseOgsfx(const std::string& text) {
    OgsfxEffect fx;
    std::size_t at = 0;
    // Matches the semantic at the end of a uniform, so "uniform mat4 m : World;" is kept as
    // "uniform mat4 m;".
    const std::regex semantic(R"(\s*:\s*\w+\s*;)");
    const std::regex passLine(R"((Vertex|Geometry|Pixel)Shader\s*\(in (\w+), out (\w+)\)\s*=\s*(\w+);)");
    while (at < text.size()) {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = text.substr(at, lineEnd - at);
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string first, second, third;
        words >> first >> second >> third;
        // The brace may stand on a later line than the keyword, so the search is not limited to
        // this line.
        const std::size_t open = text.find('{', at);
        // By default the scan goes on at the next line; the block branches below replace this
        // value.
        std::size_t end = lineEnd + 1;
        if (first == "attribute" || first == "GLSLShader" || first == "technique") {
            const std::string body = blockBody(text, open, end);
            if (first == "attribute") {
                std::istringstream members(body);
                members.imbue(std::locale::classic());
                std::string member;
                while (std::getline(members, member, ';')) {
                    std::istringstream w(member);
                    w.imbue(std::locale::classic());
                    std::string type, name;
                    // Keeps the first two words and so drops a semantic, provided a space stands
                    // before its colon. The blank piece after the last semicolon has no words and
                    // adds nothing.
                    if (w >> type >> name) fx.attributes[second].push_back(type + " " + name);
                }
            } else if (first == "GLSLShader") {
                fx.shaders[second] = body;
            } else {
                // One pass is recorded for each technique block; a later line for the same stage
                // would replace the names from an earlier one.
                OgsfxPass pass;
                pass.technique = second;
                for (std::sregex_iterator m(body.begin(), body.end(), passLine), e; m != e; ++m) {
                    if ((*m)[1] == "Vertex") {
                        pass.vertexIn = (*m)[2];
                        pass.vertexOut = (*m)[3];
                        pass.vertexShader = (*m)[4];
                    } else if ((*m)[1] == "Geometry") {
                        // The input block is not stored, because geometryStage declares its inputs
                        // from the vertex output.
                        pass.geometryOut = (*m)[3];
                        pass.geometryShader = (*m)[4];
                    } else {
                        pass.pixelIn = (*m)[2];
                        pass.pixelOut = (*m)[3];
                        pass.pixelShader = (*m)[4];
                    }
                }
                fx.passes.push_back(pass);
            }
        } else if (first == "uniform") {
            // rfind with position 0 is a prefix test, so every texture type is dropped here.
            if (second.rfind("texture", 0) == 0) {
                // Textures are named by their samplers' state in plain GLSL.
            } else if (line.find("sampler_state") != std::string::npos) {
                // Called only for where the block ends; the state inside is not needed. The step
                // to the next newline then passes the semicolon after the brace.
                blockBody(text, open, end);
                end = text.find('\n', end) + 1;
                fx.uniforms += "uniform " + second + " " + third + ";\n";
            } else {
                fx.uniforms += std::regex_replace(line, semantic, ";") + "\n";
            }
        }
        at = end;
    }
    return fx;
}

// With `located`, locations count up from 0 in member order, so reordering an attribute block
// changes them.
inline std::string declarations(const std::vector<std::string>& members, const char* qualifier, bool located) {
    std::string out;
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (located ? "layout(location = " + std::to_string(i) + ") " : std::string()) + qualifier + " " +
               members[i] + ";\n";
    return out;
}

// The two stages of one pass as plain GLSL.
inline std::pair<std::string, std::string> passStages(const OgsfxEffect& fx, const OgsfxPass& pass) {
    // Locations go only on the outer ends, vertex inputs and pixel outputs; the variables between
    // the stages carry none. at() throws std::out_of_range when a pass names a block or shader
    // that was not parsed.
    const std::string head = "#version 430\n" + fx.uniforms;
    const std::string vertex = head + declarations(fx.attributes.at(pass.vertexIn), "in", true) +
                               declarations(fx.attributes.at(pass.vertexOut), "out", false) +
                               fx.shaders.at(pass.vertexShader);
    const std::string pixel = head + declarations(fx.attributes.at(pass.pixelIn), "in", false) +
                              declarations(fx.attributes.at(pass.pixelOut), "out", true) +
                              fx.shaders.at(pass.pixelShader);
    return {vertex, pixel};
}

// The geometry stage of a pass: the vertex outputs arrive as arrays.
inline std::string geometryStage(const OgsfxEffect& fx, const OgsfxPass& pass) {
    // A geometry shader sees one value per vertex of its primitive, hence the unsized arrays.
    std::string inputs;
    for (const std::string& member : fx.attributes.at(pass.vertexOut)) inputs += "in " + member + "[];\n";
    return "#version 430\n" + fx.uniforms + inputs + declarations(fx.attributes.at(pass.geometryOut), "out", false) +
           fx.shaders.at(pass.geometryShader);
}

inline bool glslangAvailable() { return std::system("glslangValidator --version > /dev/null 2>&1") == 0; }

// glslangValidator's verdict on one stage ("vert" or "frag"); log gets its output.
inline bool glslangAccepts(const std::string& source, const std::string& stage, const std::string& file,
                           std::string& log) {
    {
        // The inner scope closes the stream, so the source is fully written before the validator
        // opens the file.
        std::ofstream out(file);
        out << source;
    }
    const std::string logFile = file + ".log";
    // The stage is given with -S, so the file name needs no particular extension. Both output
    // streams go to the log.
    const int rc = std::system(("glslangValidator -S " + stage + " " + file + " > " + logFile + " 2>&1").c_str());
    std::ifstream in(logFile);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return rc == 0;
}

}  // namespace quorvane::maya::testing
