#include <quorvane/graph/out_of_memory_error.h>

#include <cstdio>

namespace quorvane {

OutOfMemoryError::OutOfMemoryError(const char* message) noexcept {
    // The message is an argument and not the format, so a percent sign in a node name stays as
    // written. Null becomes an empty text.
    std::snprintf(text_, sizeof text_, "%s", message ? message : "");
}

OutOfMemoryError OutOfMemoryError::inNode(const std::string& name, const std::string& type) noexcept {
    char text[256];
    const char* tail = ": not enough memory to evaluate this node: fewer strands or points, or more memory";
    if (name.empty() || name == type)
        std::snprintf(text, sizeof text, "%s%s", type.c_str(), tail);
    else
        std::snprintf(text, sizeof text, "%s (%s)%s", name.c_str(), type.c_str(), tail);
    return OutOfMemoryError(text);
}

OutOfMemoryError OutOfMemoryError::toDo(const std::string& what) noexcept {
    char text[256];
    std::snprintf(text, sizeof text, "not enough memory to %s: fewer strands or points, or more memory", what.c_str());
    return OutOfMemoryError(text);
}

}  // namespace quorvane
