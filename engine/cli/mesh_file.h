#pragma once

// Scalp meshes from files: Wavefront OBJ text (our own reader) and polygon
// meshes in Alembic archives.

#include <quorvane/foundation/path_nul.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {
class ScalpMesh;
}

namespace quorvane::cli {

// Every failure of the readers; the message starts with the file's name
// (or, for a file that cannot be opened, says which).
class MeshFileError : public std::runtime_error {
public:
    explicit MeshFileError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
};

// By extension, in any letter case: ".obj" or ".abc". objectName serves
// Alembic files only (empty: the first polygon mesh).
std::shared_ptr<const ScalpMesh> loadScalpMeshFile(const std::string& path, const std::string& objectName);

// The whole text of an OBJ file; fileName labels the messages.
std::shared_ptr<const ScalpMesh> readObjMesh(const std::string& text, const std::string& fileName);

// The path's extension in lower-case ASCII ("" when none); a ":" in the file
// name ends the name.
std::string meshFileExtension(const std::string& path);

// "<file name>:<line>".
std::string objLineLabel(const std::string& fileName, uint64_t line);

struct ObjCorner {
    int32_t vertex = 0;
    int32_t texture = 0;  // 0: none
};

// "v", "v/vt", "v/", "v//vn", "v/vt/vn". An index beyond 32 bits is out of range.
ObjCorner parseObjFaceCorner(const std::string& word, const std::string& label);

// 1-based or negative (from the end) OBJ index to 0-based, against the
// count read so far; kind is "vertex" or "texture coordinate".
int32_t resolveObjIndex(int32_t index, uint64_t count, const char* kind, const std::string& label);

}  // namespace quorvane::cli
