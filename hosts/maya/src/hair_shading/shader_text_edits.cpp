/*
 * Edits effect source as plain text: names are swapped by a word search, technique blocks are cut
 * by counting braces, and light uniforms are printed from a format. The two renaming functions run
 * a table of pairs through replaceIdentifier, one pass per pair. Nothing is kept between calls;
 * each function returns a new string and leaves its input as it was.
 */
#include "shader_text_edits.h"

#include <cctype>
#include <cstdio>

namespace quorvane::maya {
namespace {

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::string replaceIdentifier(const std::string& text, const std::string& word, const std::string& replacement) {
    if (word.empty()) return text;
    std::string out = text;
    std::size_t at = out.find(word);
    while (at != std::string::npos) {
        const std::size_t end = at + word.size();
        const bool before = at > 0 && identifierChar(out[at - 1]);
        const bool after = end < out.size() && identifierChar(out[end]);
        if (before || after) {
            // A rejected hit moves the search on by one character, not by the word's length, so an
            // overlapping occurrence is still tested.
            at = out.find(word, at + 1);
            continue;
        }
        out.replace(at, word.size(), replacement);
        // Resuming after the inserted text keeps a replacement that contains the word from
        // matching again: vec3 to vec3vec3 ends after one step.
        at = out.find(word, at + replacement.size());
    }
    return out;
}

std::string hlslFromGlsl(const std::string& text) {
    static const char* const pairs[][2] = {{"vec2", "float2"}, {"vec3", "float3"}, {"vec4", "float4"},
                                           {"uvec2", "uint2"}, {"uvec3", "uint3"}, {"uvec4", "uint4"}};
    std::string out = text;
    // The order of the pairs does not matter: vec2 is not matched inside uvec2, since the u before
    // it is an identifier character.
    for (const auto& p : pairs) out = replaceIdentifier(out, p[0], p[1]);
    return out;
}

std::string glslFromHlsl(const std::string& text) {
    static const char* const pairs[][2] = {{"float2", "vec2"}, {"float3", "vec3"}, {"float4", "vec4"}};
    std::string out = text;
    for (const auto& p : pairs) out = replaceIdentifier(out, p[0], p[1]);
    return out;
}

std::string keepTechnique(const std::string& text, const std::string& name) {
    // The newline is part of the marker, so a block counts where its keyword starts a line after
    // another; technique11 matches as well.
    static const std::string marker = "\ntechnique";
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t hit = text.find(marker, from);
        if (hit == std::string::npos) break;
        const std::size_t line = hit + 1;
        out.append(text, from, line - from);  // the text before the block, its newline included
        const std::size_t open = text.find('{', line);
        if (open == std::string::npos) {
            // A technique line with no block: nothing to cut, keep the rest.
            from = line;
            break;
        }
        std::size_t close = open;
        int depth = 0;
        for (; close < text.size(); ++close) {
            if (text[close] == '{') ++depth;
            if (text[close] == '}' && --depth == 0) break;
        }
        const std::size_t lineEnd = text.find('\n', line);
        const std::size_t space = text.find(' ', line);
        std::string blockName;
        if (space != std::string::npos && space < lineEnd) {
            // The name also ends at the line's end: "technique11 Hair" with its brace below.
            const std::size_t nameEnd = text.find_first_of(" \t\r\n{", space + 1);
            // For "technique11 Hair\n{" the space is at offset 11 and the name ends at 16, so 16 -
            // 11 - 1 = 4 characters are taken.
            blockName = text.substr(space + 1, (nameEnd == std::string::npos ? text.size() : nameEnd) - space - 1);
        }
        const std::size_t blockEnd = close < text.size() ? close + 1 : text.size();
        if (blockName == name) out.append(text, line, blockEnd - line);
        // Stopping right after the brace leaves the following newline in the text, where it can
        // begin the next marker.
        from = blockEnd;
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string lightUniformDeclarations(ShaderLanguage language) {
    // These names and the eight indices must match the ones writeLightUniforms builds.
    static const char* const names[] = {"gLightPos", "gLightDir", "gLightColor", "gLightCone"};
    const char* format = language == ShaderLanguage::Glsl ? "uniform vec4 %s%d = {0.0, 0.0, 0.0, 0.0};\n"
                                                          : "float4 %s%d = float4(0.0, 0.0, 0.0, 0.0);\n";
    std::string out;
    for (int i = 0; i < 8; ++i)
        for (const char* name : names) {
            // The longest line, the one for gLightColor0, is 50 characters in either language, so
            // it fits with its terminator.
            char line[96];
            std::snprintf(line, sizeof line, format, name, i);
            out += line;
        }
    return out;
}

}  // namespace quorvane::maya
