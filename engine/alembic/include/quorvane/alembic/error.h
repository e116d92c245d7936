#pragma once
// The exceptions of the archive layer.
#include <quorvane/foundation/path_nul.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane {

// Every failure of the archive layer. Messages start with "Alembic: " and
// name the file (or the object and property) they concern.
class AlembicError : public std::runtime_error {
public:
    explicit AlembicError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit AlembicError(const char* message) : std::runtime_error(message) {}
};

// An archive whose file could not be made; reason() says why without the
// path ("No such file or directory"), for callers that name the path once.
class ArchiveCreateError : public AlembicError {
public:
    ArchiveCreateError(const std::string& path, std::string reason)
        : AlembicError("Alembic: cannot create " + quotedPath(path) + ": " + reason), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

}  // namespace quorvane
