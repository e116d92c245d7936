/*
 * Stamps image files by path and modification time, so that a change on disk can be noticed
 * without reading pixels. imageFileStamp computes a stamp on each call unless an
 * ImageStampMemoScope is open on the calling thread, in which case the first answer for a path is
 * kept until that scope ends. loadTexture has no reader behind it and throws in each case, with a
 * message that tells a missing file from an unreadable one.
 */
#include <quorvane/texture.h>

#include <quorvane/hash.h>

#include <filesystem>
#include <memory>
#include <unordered_map>

namespace quorvane {

namespace {

thread_local std::unique_ptr<std::unordered_map<std::string, uint64_t>> stampMemo;

// Hash of a file's path and modification time; false when it does not exist.
bool stampFile(const std::filesystem::path& path, uint64_t& h) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return false;
    // Reached only when the time could be read, so a missing file leaves h as it was.
    h = hashCombineString(h, path.string());
    h = hashCombine(h, static_cast<uint64_t>(time.time_since_epoch().count()));
    return true;
}

uint64_t computeStamp(const std::string& path) {
    uint64_t h = hashCombineString(0x51a3f0e2c4d5b697ull, path);
    static const std::string token = "<UDIM>";
    const std::size_t at = path.find(token);
    bool any = false;
    if (at == std::string::npos) {
        any = stampFile(path, h);
    } else {
        // Tries the 100 tile numbers 1001 to 1100 in place of the token. Missing tiles are
        // skipped, and as each found path goes into the hash, adding or removing a tile changes
        // the stamp too.
        for (int tile = 1001; tile <= 1100; ++tile) {
            std::string candidate = path;
            candidate.replace(at, token.size(), std::to_string(tile));
            if (stampFile(candidate, h)) any = true;
        }
    }
    // 0 is reserved for no file found, so a real hash that happens to be 0 is returned as 1.
    return any ? (h == 0 ? 1 : h) : 0;
}

}  // namespace

std::shared_ptr<const Texture> loadTexture(const std::string& resolvedPath) {
    std::error_code error;
    if (resolvedPath.empty() || !std::filesystem::exists(resolvedPath, error))
        throw TextureError("texture: the image file '" + resolvedPath + "' was not found");
    throw TextureError("texture: cannot read '" + resolvedPath + "': this build has no image reader");
}

uint64_t imageFileStamp(const std::string& resolvedPath) {
    if (!stampMemo) return computeStamp(resolvedPath);
    auto it = stampMemo->find(resolvedPath);
    if (it != stampMemo->end()) return it->second;
    const uint64_t stamp = computeStamp(resolvedPath);
    // A stamp of 0 is kept as well, so a file created while the scope is open is not noticed until
    // it closes.
    stampMemo->emplace(resolvedPath, stamp);
    return stamp;
}

ImageStampMemoScope::ImageStampMemoScope() {
    if (!stampMemo) {
        stampMemo = std::make_unique<std::unordered_map<std::string, uint64_t>>();
        // Only the scope that created the memo clears it; a nested one finds it in place and
        // leaves it to the outer scope.
        opened_ = true;
    }
}

ImageStampMemoScope::~ImageStampMemoScope() {
    if (opened_) stampMemo.reset();
}

}  // namespace quorvane
