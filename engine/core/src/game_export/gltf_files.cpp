#include "gltf_json.h"

#include <quorvane/foundation/file_replace.h>
#include <quorvane/export/output_allocation.h>

#include "files/replacing_set.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Spans = std::vector<std::pair<const uint8_t*, std::size_t>>;

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fills the temporary of path with the spans, created afresh (never through
// a link or into a pipe planted at its name) and flushed, so that every file
// of a set is whole before the first one moves; the returned write moves it
// onto path on commit and removes it when dropped uncommitted.
std::unique_ptr<ReplacingWrite> writeTemporary(const std::string& path, const Spans& spans) {
    auto write = std::make_unique<ReplacingWrite>(fs::path(path));
    std::ostream* stream = nullptr;
    try {
        stream = &write->open();
    } catch (const std::runtime_error&) {
        throw std::runtime_error("can't write " + write->temporary().string());
    }
    // Where it was made: a name of its own when another writer's stood at the first.
    const std::string temporary = write->temporary().string();
    for (const auto& span : spans)
        if (span.second > 0) stream->write(reinterpret_cast<const char*>(span.first), std::streamsize(span.second));
    stream->flush();
    if (stream->fail()) {
        write->abandon();
        throw std::runtime_error("can't write " + temporary);
    }
    return write;
}

// A file name as a relative URI reference: every ASCII byte a path segment
// cannot hold as itself ("%", " ", "#", "?", ":" and the like) is
// percent-encoded; UTF-8 bytes stay as they are (an IRI).
std::string uriOf(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool keep = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::strchr("-._~!$&'()*+,;=@", c) != nullptr;
        if (keep && c != '\0') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// File names of images: every byte outside [A-Za-z0-9._-] becomes '_'.
std::string safeName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

}  // namespace

std::array<std::vector<uint8_t>, 3> glbChunks(const GltfDocument& document) {
    gltf::GltfBuffer buffer;
    nlohmann::json json = gltf::toGltfJson(document, buffer, true);
    if (!buffer.data.empty()) json["buffers"] = nlohmann::json::array({{{"byteLength", buffer.data.size()}}});
    std::string text = dumpJson(json, -1);
    text.resize((text.size() + 3) / 4 * 4, ' ');

    const uint64_t binLength = buffer.data.empty() ? 0 : uint64_t(buffer.data.size()) + 8;
    const uint64_t total = uint64_t(text.size()) + binLength + 20;
    if (total > 0xFFFFFFFFull) throw std::invalid_argument("glTF: the file would be over 4 GB");

    std::array<std::vector<uint8_t>, 3> pieces;
    std::vector<uint8_t>& head = pieces[0];
    head.reserve(20 + text.size());
    putU32(head, 0x46546C67u);
    putU32(head, 2);
    putU32(head, uint32_t(total));
    putU32(head, uint32_t(text.size()));
    putU32(head, 0x4E4F534Au);
    head.insert(head.end(), text.begin(), text.end());
    if (!buffer.data.empty()) {
        putU32(pieces[1], uint32_t(buffer.data.size()));
        putU32(pieces[1], 0x004E4942u);
    }
    pieces[2] = std::move(buffer.data);
    return pieces;
}

std::vector<uint8_t> glbBytes(const GltfDocument& document) {
    auto pieces = glbChunks(document);
    // The data's own storage has room in front for the two headers and the
    // JSON: moving it up is cheaper than copying it into a new allocation.
    std::vector<uint8_t> out = std::move(pieces[2]);
    pieces[0].insert(pieces[0].end(), pieces[1].begin(), pieces[1].end());
    out.insert(out.begin(), pieces[0].begin(), pieces[0].end());
    return out;
}

void writeFileReplacing(const std::string& path, const Spans& spans) { writeTemporary(path, spans)->commit(); }

std::vector<std::string> writeGltf(const std::string& path, const GltfDocument& document, bool binary) {
    outputAllocation("glTF file");
    if (binary) {
        const auto pieces = glbChunks(document);
        writeFileReplacing(path, {{pieces[0].data(), pieces[0].size()},
                                  {pieces[1].data(), pieces[1].size()},
                                  {pieces[2].data(), pieces[2].size()}});
        return {path};
    }

    gltf::GltfBuffer buffer;
    nlohmann::json json = gltf::toGltfJson(document, buffer, false);
    const fs::path target(path);
    const std::string stem = target.stem().string();
    const fs::path folder = target.parent_path();

    // Two images whose names differ only in replaced bytes would share one
    // file, as would a buffer named as the document itself (the buffer of
    // "a.bin" is "a.bin"): refused before any file is touched.
    const std::string leaf = target.filename().string();
    if (!buffer.data.empty() && stem + ".bin" == leaf)
        throw std::invalid_argument("glTF: the buffer would be written to the document's own file " + path);
    std::map<std::string, const std::string*> imageFiles;
    for (const GltfImage& image : document.images) {
        const auto [entry, added] = imageFiles.emplace(stem + "_" + safeName(image.name) + ".png", &image.name);
        if (!added)
            throw std::invalid_argument("glTF: textures '" + *entry->second + "' and '" + image.name +
                                        "' would both be written to " + entry->first);
    }

    std::vector<std::string> written{path};
    std::vector<std::pair<std::string, Spans>> queue;
    if (!buffer.data.empty()) {
        const std::string name = stem + ".bin";
        json["buffers"] = nlohmann::json::array({{{"byteLength", buffer.data.size()}, {"uri", uriOf(name)}}});
        queue.push_back({(folder / name).string(), {{buffer.data.data(), buffer.data.size()}}});
    }
    for (std::size_t i = 0; i < document.images.size(); ++i) {
        const std::string name = stem + "_" + safeName(document.images[i].name) + ".png";
        json["images"][i]["uri"] = uriOf(name);
        const auto& bytes = document.images[i].bytes;
        queue.push_back({(folder / name).string(), {{bytes.data(), bytes.size()}}});
    }
    const std::string text = dumpJson(json, 2);

    // Every file goes to its temporary before any is moved, the JSON last
    // of all, so an old set is never left naming a buffer of another layout.
    std::vector<std::unique_ptr<ReplacingWrite>> writes;
    for (const auto& [file, spans] : queue) writes.push_back(writeTemporary(file, spans));
    writes.push_back(writeTemporary(path, {{reinterpret_cast<const uint8_t*>(text.data()), text.size()}}));
    // A failed move puts back the files moved before it: never a new buffer
    // under an old JSON whose byteLength no longer matches.
    std::vector<ReplacingWrite*> order;
    for (const auto& write : writes) order.push_back(write.get());
    detail::commitAllOrNone(order);
    for (const auto& entry : queue) written.push_back(entry.first);
    return written;
}

}  // namespace quorvane
