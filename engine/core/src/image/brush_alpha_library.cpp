/*
 * Finds the folders that hold brush alphas, lists the images in them, and copies a new image into
 * the user's folder. brushAlphaDirs sets the order of the folders, and listBrushAlphas relies on
 * it to decide which of two alphas with the same name is shown. addBrushAlpha uses both: the
 * folders to see whether the source is already in the library, the listing to pick a free name.
 * The shipped folder is the one piece of shared state, set by the host and read under a lock.
 */
#include <quorvane/image/brush_alpha.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/image/texture.h>

#include <quorvane/foundation/file_replace.h>

#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"
#include "image/image_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace quorvane {

namespace {

namespace fs = std::filesystem;

std::mutex& shippedMutex() {
    static BuiltOnce<std::mutex> mutex;
    return mutex.getAllocated([] {
        auto* made = new std::mutex;
        // A forked child keeps the folder; the lock is held only over the text.
        detail::keepAcrossFork(*made);
        return made;
    });
}

// Hands out a bare reference, so callers must hold shippedMutex() for as long as they use it.
std::string& shippedFolder() {
    static BuiltOnce<std::string> folder;
    return folder.get([] { return std::string(); });
}

// Changes A to Z only and leaves other bytes alone, so UTF-8 text stays whole and the result does
// not depend on the locale. Names that differ in the case of an accented letter therefore count as
// different.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

fs::path joinPath(const std::string& folder, const std::string& relative) {
    return detail::toPlatformPath(folder) / detail::toPlatformPath(relative);
}

// Asks the file system rather than comparing text, so two spellings of a folder, or a link to it,
// count as the same. A folder that cannot be looked up matches nothing.
bool sameDirectory(const std::string& a, const std::string& b) {
    std::error_code error;
    const bool same = fs::equivalent(detail::toPlatformPath(a), detail::toPlatformPath(b), error);
    return !error && same;
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only: "a.b.png" gives "a.b", and a name without a dot is returned whole.
std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// Parts that are empty or blank are dropped, while spaces inside a kept part stay: "a; ;b c" gives
// "a" and "b c".
std::vector<std::string> splitSearchPath(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.find_first_not_of(" \t") != std::string::npos) parts.push_back(part);
        // Without a further ';' the end is text.size(), so this steps past it and ends the loop.
        start = end + 1;
    }
    return parts;
}

std::string brushAlphaUserDir() {
    const std::optional<std::string> user = environmentVariable("QUORVANE_USER_ALPHAS");
    // A variable that is set but empty counts as not set, and the profile folder is tried next.
    if (user && !user->empty()) return *user;
    const std::optional<std::string> profile = profileFolder();
    if (profile && !profile->empty())
        return slashes(detail::toSlashText(joinPath(*profile, "Documents/Quorvane/alphas")));
    return std::string();
}

void setShippedBrushAlphaDir(const std::string& folder) {
    const std::lock_guard<std::mutex> lock(shippedMutex());
    shippedFolder() = folder;
}

// Returns a copy made under the lock, so a later change of the folder cannot alter the caller's
// text.
std::string shippedBrushAlphaDir() {
    const std::lock_guard<std::mutex> lock(shippedMutex());
    return shippedFolder();
}

// The order is the precedence: the search path first, then the user's folder, then the shipped
// one, so a user can replace a shipped alpha by giving a file the same name.
std::vector<std::string> brushAlphaDirs() {
    std::vector<std::string> folders;
    if (const std::optional<std::string> path = environmentVariable("QUORVANE_ALPHA_PATH"))
        folders = splitSearchPath(*path);
    const std::string user = brushAlphaUserDir();
    if (!user.empty()) folders.push_back(user);
    const std::string shipped = shippedBrushAlphaDir();
    if (!shipped.empty()) folders.push_back(shipped);
    return folders;
}

std::vector<BrushAlphaEntry> listBrushAlphas() {
    const std::string shipped = shippedBrushAlphaDir();
    std::set<std::string> taken;
    std::vector<BrushAlphaEntry> library, shippedList;
    for (const std::string& folder : brushAlphaDirs()) {
        // The shipped folder may also be named in the search path, perhaps spelled another way;
        // its alphas are still marked as shipped then.
        const bool isShipped = !shipped.empty() && (folder == shipped || sameDirectory(folder, shipped));
        std::vector<fs::path> files;
        const fs::path listed = detail::toPlatformPath(folder);
        std::vector<std::string> names;
        listFolder(listed.string(), names);
        for (const std::string& name : names) {
            // Every path text takes a backslash for a separator: the path
            // listed for a name holding one would load another file.
            if (name.find('\\') != std::string::npos) continue;
            fs::path path = listed / name;
            std::error_code kindError;
            if (!fs::is_regular_file(path, kindError) || kindError) continue;
            const std::string text = detail::toSlashText(path);
            // A tile set is left out, since a brush alpha is built from one image.
            if (!isTexturePath(text) || text.find("<UDIM>") != std::string::npos) continue;
            files.push_back(std::move(path));
        }
        for (const fs::path& file : files) {
            // Named and placed as shown: a file name that is not UTF-8 would
            // fail the whole listing in Python, and loadBrushAlpha takes the
            // alpha by the path shown.
            const std::string name = shownName(stemOf(detail::toSlashText(file.filename())));
            const std::string shownFile = shownName(slashes(detail::toSlashText(file)));
            // A path shown escaped that leads to a file as it is (its escapes
            // read as folders) would load that file, not this one.
            if (shownFile != slashes(detail::toSlashText(file)) &&
                lookAtFile(detail::toPlatformPath(shownFile).string()).found())
                continue;
            // The first folder to offer a name keeps it, whatever the case or extension:
            // "Leaf.png" in the user's folder hides a shipped "leaf.tif". This comes after the
            // skips above, so a file that is passed over does not use up its name.
            if (!taken.insert(lowerAscii(name)).second) continue;
            BrushAlphaEntry entry{name, shownFile, isShipped};
            (isShipped ? shippedList : library).push_back(std::move(entry));
        }
    }
    const auto byName = [](const BrushAlphaEntry& a, const BrushAlphaEntry& b) {
        return lowerAscii(a.name) < lowerAscii(b.name);
    };
    std::stable_sort(library.begin(), library.end(), byName);
    std::stable_sort(shippedList.begin(), shippedList.end(), byName);
    // Sorted apart and then joined, so the shipped alphas follow all the others.
    library.insert(library.end(), shippedList.begin(), shippedList.end());
    return library;
}

// Returns the path of the alpha to use: the source itself when it already lies in a library
// folder, otherwise its copy in the user's folder. Each refusal is thrown as std::runtime_error.
std::string addBrushAlpha(const std::string& source) {
    // Its refusals are read as C strings (Python's, a host's log): each NUL
    // of the texts they name is shown, so that they reach the caller whole.
    const std::string shownSource = withNulShown(source);
    const std::string fileName = fileNameOf(source);
    if (!isTexturePath(fileName)) throw std::runtime_error("not an image Quorvane reads: " + shownSource);
    try {
        // Loaded once before any folder is made or file written, so an image that cannot serve as
        // an alpha leaves nothing behind.
        loadBrushAlpha(source);
    } catch (const std::exception& error) {
        // Thrown again as one type: the loader may also throw std::invalid_argument, for instance
        // for a tile set.
        throw std::runtime_error(error.what());
    }
    std::string folder = source.substr(0, source.size() - fileName.size());
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    // The source's folder is compared with every library folder, so adding an alpha twice by its
    // library path makes no second copy. A bare file name has no folder part and is taken from the
    // current one.
    for (const std::string& libraryFolder : brushAlphaDirs())
        if (sameDirectory(folder.empty() ? "." : folder, libraryFolder))
            return slashes(detail::toSlashText(detail::toPlatformPath(source)));

    const std::string user = brushAlphaUserDir();
    if (user.empty()) throw std::runtime_error("no folder for alphas (set QUORVANE_USER_ALPHAS)");
    const std::string shownUser = withNulShown(user);
    std::error_code ignored;
    fs::create_directories(detail::toPlatformPath(user), ignored);

    std::set<std::string> taken;
    // Names from every library folder count, not just the user's: a copy whose name an earlier
    // folder already has would be hidden from the listing.
    for (const BrushAlphaEntry& entry : listBrushAlphas()) taken.insert(lowerAscii(entry.name));
    const std::string stem = stemOf(fileName);
    // Takes the dot along: "leaf.png" splits into "leaf" and ".png", and a name without an
    // extension leaves this empty.
    const std::string ext = fileName.substr(stem.size());
    for (long counter = 1;; ++counter) {
        // The names tried are "leaf", then "leaf 2", then "leaf 3", and so on until one is free.
        const std::string candidate = counter == 1 ? stem : stem + " " + std::to_string(counter);
        const fs::path target = joinPath(user, candidate + ext);
        // Any entry takes the name, a dangling link too: the copy would not
        // go through it.
        std::error_code existsError;
        // The listing ignores extensions, so a listed "leaf.tif" blocks "leaf.png" too. The look
        // at the disk adds what the listing leaves out, such as a folder of that name.
        if (taken.count(lowerAscii(candidate)) || fs::exists(fs::symlink_status(target, existsError))) continue;
        // The copy is made beside the name and moved onto it only when
        // whole, so a copy cut short (a full disk) never lists as an alpha.
        std::vector<uint8_t> bytes;
        // Reached once only, as each way on from here returns or throws. The size cap bounds how
        // much of the source is read into memory.
        switch (detail::readRegularFile(detail::toPlatformPath(source),
                                        detail::imageFileByteCap(detail::kImagePixelCap), bytes)) {
            case detail::FileReadFault::None:
                break;
            case detail::FileReadFault::NotRegular:
                throw std::runtime_error("cannot copy " + shownSource + " to " + shownUser + ": not a regular file");
            case detail::FileReadFault::TooLarge:
                throw std::runtime_error("cannot copy " + shownSource + " to " + shownUser + ": file too large");
            case detail::FileReadFault::Changing:
                throw std::runtime_error("cannot copy " + shownSource + " to " + shownUser + ": " +
                                         detail::changingWhileReadText());
            default:
                throw std::runtime_error("cannot copy " + shownSource + " to " + shownUser + ": " +
                                         std::strerror(errno));
        }
        ReplacingWrite write(target);
        try {
            write.open().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            write.commit();
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            // Keeps only the reason, since the new message names the files itself: a text ending
            // in "': disk full" is cut to "disk full". The last match is used, so a path that
            // holds the same marks does not cut it short.
            const std::size_t colon = what.rfind("': ");
            throw std::runtime_error("cannot copy " + shownSource + " to " + shownUser + ": " +
                                     (colon == std::string::npos ? what : what.substr(colon + 3)));
        }
        return slashes(detail::toSlashText(target));
    }
}

}  // namespace quorvane
