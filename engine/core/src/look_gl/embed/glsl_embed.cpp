// Joins each look kernel's GLSL file with the shared parts it names and
// writes the texts, with CR LF lines, into a C++ source as string data.
//
//   glsl_embed <output.cpp> <glsl folder> <kernel name>...
//
// In a kernel file, "#buffer <name>" declares a storage buffer read-only
// and "#buffer <name> rw" read-write, both under the fixed binding of the
// name and with HAS_<name> defined; "#image gOutTexture" declares the point
// texture; '#include "<file>"' joins a shared file once.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::map<std::string, int> kBindings = {
    {"gOffsets", 1}, {"gStrandData", 2}, {"gIn", 3},   {"gOut", 4},   {"gOut2", 5},  {"gOut3", 6},
    {"gRamps", 7},   {"gFields", 8},     {"gAux0", 9}, {"gAux1", 10}, {"gAux2", 12}, {"gPointStrands", 13}};

bool readLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

bool expand(const std::string& folder, const std::string& file, std::set<std::string>& joined,
            std::vector<std::string>& out, std::string& error) {
    std::vector<std::string> lines;
    if (!readLines(folder + "/" + file, lines)) {
        error = "cannot read " + folder + "/" + file;
        return false;
    }
    for (const std::string& line : lines) {
        if (line.rfind("#include \"", 0) == 0) {
            const std::string name = line.substr(10, line.find('"', 10) - 10);
            if (joined.insert(name).second && !expand(folder, name, joined, out, error)) return false;
        } else if (line.rfind("#buffer ", 0) == 0) {
            std::istringstream words(line.substr(8));
            std::string name, access;
            words >> name >> access;
            auto it = kBindings.find(name);
            if (it == kBindings.end()) {
                error = file + ": no buffer " + name;
                return false;
            }
            out.push_back("#define HAS_" + name + " 1");
            out.push_back("layout(std430, binding = " + std::to_string(it->second) + ") " +
                          (access == "rw" ? "" : "readonly ") + "buffer StructuredBuffer_" + name + "_0 {");
            out.push_back("    uint _data[];");
            out.push_back("} " + name + "_0;");
        } else if (line == "#image gOutTexture") {
            out.push_back("#define HAS_gOutTexture 1");
            out.push_back("layout(rgba32f, binding = 0) writeonly uniform image2D gOutTexture_0;");
        } else {
            out.push_back(line);
        }
    }
    return true;
}

std::string quoted(const std::string& line) {
    std::string s = "\"";
    for (char c : line) {
        if (c == '\\' || c == '"') s += '\\';
        s += c;
    }
    return s + "\\r\\n\"";
}

}  // namespace

// A kernel's file: <name>.comp in the folder or in one of its subfolders
// (kernels sit in subfolders by concern, the shared files in the folder).
std::string kernelFile(const std::string& folder, const std::string& name) {
    const std::string file = name + ".comp";
    if (std::filesystem::is_regular_file(folder + "/" + file)) return file;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_directory()) continue;
        const std::string inner = entry.path().filename().string() + "/" + file;
        if (std::filesystem::is_regular_file(folder + "/" + inner)) return inner;
    }
    return "";
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: glsl_embed <output.cpp> <glsl folder> <kernel name>...\n";
        return 2;
    }
    const std::string folder = argv[2];
    std::ostringstream cpp;
    cpp << "// Written by glsl_embed from the glsl folder; do not edit.\n\n"
        << "namespace quorvane::gl {\n\n";
    std::vector<std::string> entries;
    for (int k = 3; k < argc; ++k) {
        const std::string name = argv[k];
        const std::string file = kernelFile(folder, name);
        if (file.empty()) {
            entries.push_back("nullptr");
            continue;
        }
        std::vector<std::string> lines = {"#version 450", "layout(row_major) uniform;", "layout(row_major) buffer;"};
        std::set<std::string> joined = {"look.glsl"};
        std::string error;
        if (!expand(folder, "look.glsl", joined, lines, error) ||
            !expand(folder, file, joined, lines, error)) {
            std::cerr << "glsl_embed: " << error << "\n";
            return 1;
        }
        const std::string symbol = "k" + name + "Text";
        cpp << "static const char " << symbol << "[] =\n";
        for (const std::string& line : lines) cpp << "    " << quoted(line) << "\n";
        cpp << "    ;\n\n";
        entries.push_back(symbol);
    }
    // The vector helpers alone, for kernels assembled elsewhere.
    std::vector<std::string> vectors;
    std::set<std::string> none;
    std::string error;
    if (!expand(folder, "vectors.glsl", none, vectors, error)) {
        std::cerr << "glsl_embed: " << error << "\n";
        return 1;
    }
    cpp << "extern const char* const kEmbeddedVectorsText;\n";
    cpp << "const char* const kEmbeddedVectorsText =\n";
    for (const std::string& line : vectors) cpp << "    " << quoted(line) << "\n";
    cpp << "    ;\n\n";
    cpp << "extern const char* const kEmbeddedKernelTexts[" << entries.size() << "];\n";
    cpp << "const char* const kEmbeddedKernelTexts[" << entries.size() << "] = {\n";
    for (const std::string& e : entries) cpp << "    " << e << ",\n";
    cpp << "};\n\n}  // namespace quorvane::gl\n";
    const std::string text = cpp.str();
    // Leave an unchanged output alone so that nothing rebuilds.
    std::ifstream old(argv[1], std::ios::binary);
    std::stringstream was;
    was << old.rdbuf();
    if (old && was.str() == text) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    return out ? 0 : 1;
}
