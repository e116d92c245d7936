/*
 * Keeps one shared callback, which setFileReadHook replaces and fileReadDone calls with the path
 * it is given.
 */
#include <quorvane/foundation/file_read_hook.h>

#include <quorvane/foundation/built_once.h>

#include <utility>

namespace quorvane {

namespace {

std::function<void(const std::string&)>& fileReadHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

}  // namespace

void setFileReadHook(std::function<void(const std::string& path)> hook) { fileReadHook() = std::move(hook); }

void fileReadDone(const std::string& path) {
    // An empty std::function tests false, so until a hook is set, or once an empty one is, this
    // does nothing.
    if (const auto& hook = fileReadHook()) hook(path);
}

}  // namespace quorvane
