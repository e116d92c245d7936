#pragma once
// The one exception of the archive layer.
#include <stdexcept>
#include <string>

namespace quorvane {

// Every failure of the archive layer. Messages start with "Alembic: " and
// name the file (or the object and property) they concern.
class AlembicError : public std::runtime_error {
public:
    explicit AlembicError(const std::string& message) : std::runtime_error(message) {}
    explicit AlembicError(const char* message) : std::runtime_error(message) {}
};

}  // namespace quorvane
