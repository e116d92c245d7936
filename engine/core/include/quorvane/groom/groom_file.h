#pragma once

// What a .groom file holds: a groom's data plus what belongs to the file
// (cache references, simulation bakes, the card bake, instance prototypes,
// frame rate, units, up axis, search paths and a few host texts), and the
// reader and writer of the file.

#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>

#include <quorvane/session/groom_data.h>
#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/scalp/transfer_markers.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The one error of groom files; its message is the whole report. Most
// messages begin "groom file: "; a file read by path has the path and ": "
// in front.
class GroomFileError : public std::runtime_error {
public:
    explicit GroomFileError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit GroomFileError(const char* message) : std::runtime_error(message) {}
};

// An Alembic cache: relative to the groom file when stored, joined to the
// reading folder when read. No file: no cache.
struct CacheRef {
    std::string file;
    std::string object;
    bool empty() const { return file.empty(); }
};

// The last card bake: its files are prefix + "Depth.tga" and the others.
struct CardBakeRef {
    std::string prefix;
    std::string strands;  // stamp of the strands the cards were made from
    bool empty() const { return prefix.empty(); }
};

// A Simulate node's bake.
struct SimCacheRef {
    std::string file;
    std::string object;
    uint64_t stamp = 0;  // the settings it was made with; 0: none recorded
};

// The Simulate nodes' bakes as hosts keep them in one text, {node: {file,
// object, stamp}}, relative files joined to the base when it is not empty.
// A blank text gives none; GroomFileError "simCaches: not an object of
// Simulate nodes' bakes" for another JSON value, else "simCaches: " and the
// reason.
std::map<std::string, SimCacheRef> readSimCaches(const std::string& text, const std::string& base);

// A groom's folder held open, and the directory text it was held for: a
// groom whose directory is set to another text is no longer read through it.
// Messages that quote a file read through it name it by that directory.
// A groom found through another's held folder (a Reference's, its name an
// anchor) holds that folder too, by a descriptor of its own that its
// directory names: it may be kept after the groom that found it is gone,
// and the descriptor that one held by may then name another folder.
struct HeldGroomFolder {
    HeldGroomFolder(HeldFolder held, std::string heldDirectory, HeldFolder foundThrough = HeldFolder(),
                    const std::string& foundThroughShown = std::string())
        : through_(std::move(foundThrough)),
          throughShown_(through_, foundThroughShown),
          folder(std::move(held)),
          directory(std::move(heldDirectory)),
          shown_(folder, directory) {}

private:
    HeldFolder through_;
    AnchorShownAs throughShown_;

public:
    HeldFolder folder;
    const std::string directory;

private:
    AnchorShownAs shown_;
};

struct GroomFile {
    GroomData data;
    CacheRef scalpCache;
    CacheRef guideCache;
    CardBakeRef cardBake;
    std::map<std::string, SimCacheRef> simCaches;         // by Simulate node name
    std::map<std::string, InstancePrototype> prototypes;  // by prototype name
    double framesPerSecond = 24.0;
    std::string units = "cm";              // kept and written as it is
    std::string upAxis = "Y";              // "Y" or "Z"
    std::string source;                    // a free text of the writing host
    std::vector<std::string> searchPaths;  // a relative one counts from the groom's folder
    std::vector<TransferMarker> transferMarkers;
    std::string referencePhotos;   // the reference photo editor's JSON array
    std::string guideGroupColors;  // 'name:#rrggbb ...' (sRGB)
    std::string hiddenGuideGroups;
    std::string directory;  // the folder the file was read from; never stored
    // That folder as it was when the file was read, held open: a publish
    // that exchanges version folders or renames a "current" link over the
    // old one meanwhile leaves every file the groom names relative to its
    // folder the version the groom itself came from. Never stored; none for
    // a groom made from text or in memory.
    std::shared_ptr<const HeldGroomFolder> heldFolder;
    // Why the groom was read by its names with no folder held, where one
    // could not be had for want of descriptors or no /proc is mounted to
    // reach one through: a publish during its reads
    // may mix versions, and its session says so under kHeldFolderNote.
    // Never stored.
    std::string heldFolderNote;
};

// The name a session's note of a groom read without its folder held is
// under (GroomSession::setInputNote).
inline constexpr const char* kHeldFolderNote = "groomFolder";

// The held folder of grooms read from the folder `held` is (its device and
// inode) for the directory text given: one descriptor for every groom of a
// folder open at once, let go with the last of them. `held` is closed when
// such a one is held already.
std::shared_ptr<const HeldGroomFolder> sharedGroomFolder(HeldFolder held, const std::string& directory);

// The folder the file at the path is found in, held open (the links on its
// way followed, once), with the path the file is read by through it in
// `readPath`; a closed folder, and the path as given, where the text names
// no file in a folder (empty, a bare "." or "..", a name a backslash would
// split, a NUL) or the folder cannot be opened or reached through its
// descriptor (no /proc mounted): the file is then read by
// its name and refused as that read refuses it.
// `holdError`, when given, is the errno of a folder that could not be
// opened (EMFILE where the descriptors ran out), kNoAnchorReaches where it
// was opened but no name reaches it through its descriptor, 0 otherwise.
inline constexpr int kNoAnchorReaches = -1;
HeldFolder holdGroomFolder(const std::string& path, std::string* readPath, int* holdError = nullptr);

// The path a file the groom names is read by: one inside the groom's folder
// (the text `directory` and a relative name make) reached through the held
// folder, any other as given. Valid while the groom (a copy of its held
// folder) lives; for messages, the path as given names the file.
std::string groomReadPath(const GroomFile& file, const std::string& path);

// The folders a session of the groom resolves its relative names in: those
// of groomFileFolders, the groom's own folder (and the search paths that
// count from it) reached through the held folder.
std::vector<std::string> groomReadFolders(const GroomFile& file);

// The folders a groom looks in for the files it names by relative paths:
// the folder, or when it is empty the file's directory, or for a groom with
// no directory (read by a bare name or from text, or made in memory) the
// working folder "."; then the file's search paths, each one that is
// relative once its variables are expanded counted from that first folder,
// an absolute one as written.
std::vector<std::string> groomFileFolders(const GroomFile& file, const std::string& folder = std::string());
// The same list for a groom whose folder is `folder` (empty: the working
// folder) and whose search paths are these.
std::vector<std::string> groomFileFolders(const std::string& folder, const std::vector<std::string>& searchPaths);

// The groom as what opens it keeps it: one with no directory (read by a
// bare name or from text, or made in memory) takes the working folder of
// this moment, made absolute, as its directory, and its relative scalp and
// guide cache, simulation bake and card bake paths (variables expanded) are
// joined to it, so that a later change of working folder still reads the
// same files. A groom with a directory, or opened where the working folder
// cannot be found, is kept as given.
GroomFile openedGroomFile(GroomFile file);

// The working folder of this moment, absolute and plain; empty when it
// cannot be found. An opener takes it once, before it reads anything, and
// names every relative file through it, so that another thread's change of
// folder (even one changed back by the end) never splits what it opens.
std::string workingFolder();

// A relative path joined to that working folder (its ".." steps taken as
// opening the path takes them), so that it names the same file whatever the
// working folder is later; an empty or absolute path, or any path when the
// folder is empty, as given.
std::string fromWorkingFolder(const std::string& workingFolder, const std::string& path);

// The groom at the path, a relative one read through the working folder
// given (fromWorkingFolder), and opened in it: its folder, and so every
// relative file it names, is that folder's. Messages name the path as given;
// readGroomFile's errors, and GroomFileError "'<path>' is relative and the
// working folder cannot be found" for a relative path with no folder given.
GroomFile openGroomFileIn(const std::string& path, const std::string& workingFolder);

// openGroomFileIn with the working folder of this moment, taken once before
// the read.
GroomFile openGroomFile(const std::string& path);

// Where a file the groom names is found: the path resolved through
// groomFileFolders. An empty path gives the empty text.
std::string resolveGroomFilePath(const GroomFile& file, const std::string& path, const std::string& folder);

// The resolver a session of the groom reads its relative names through:
// groomReadFolders for a name inside the groom's folder, groomFileFolders
// for one that steps out of it ("../lib/look.groom" leads where its text
// does). It keeps the groom's held folder open for as long as it lives.
PathResolver groomReadResolver(const GroomFile& file);

// The axis when it is exactly "Y" or "Z"; otherwise GroomFileError
// groom file: upAxis is "Y" or "Z", not "<axis>".
const std::string& checkUpAxis(const std::string& axis);

// The file at the UTF-8 path, its folder part the reading folder (made
// absolute). A bare name has none: its directory is empty and its relative
// cache and bake paths are as stored, to be taken from the working folder by
// what opens the groom (openedGroomFile). GroomFileError "cannot read
// '<path>'" when it cannot be opened; a fault of its content is "<path>: " +
// the message.
GroomFile readGroomFile(const std::string& path);

// The document text; relative paths are resolved against the folder (a
// relative one made absolute from the working folder first), which becomes
// the result's directory (empty: none). Bad input gets its message
// and no partial result.
GroomFile groomFileFromJson(const std::string& text, const std::string& folder);

// One line of compact JSON, keys in byte order. Errors of the graph document
// (GraphError) and text that is not UTF-8 pass as they are.
std::string groomFileToJson(const GroomFile& file);

// The whole text is made before any file is touched; the target is replaced
// in one step and is left as it was on any failure.
void writeGroomFile(const std::string& path, const GroomFile& file);

// The second step of writeGroomFile: a text groomFileToJson made, written as
// it writes it (GroomFileError on failure). For a caller that can hold its
// file still only while the text is made: the write may wait for another
// writer of the path.
void writeGroomFileText(const std::string& path, const std::string& text);

}  // namespace quorvane
