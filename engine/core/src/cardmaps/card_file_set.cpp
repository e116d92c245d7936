#include "card_file_set.h"

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/path_nul.h>

#include "files/replacing_set.h"
#include "foundation/text/path_text.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>


namespace quorvane::detail {

namespace {

// The system's reason in a replacing write's "... '<target>': <reason>".
std::string reasonIn(const std::string& what) {
    const std::size_t colon = what.rfind("': ");
    return colon == std::string::npos ? std::string() : what.substr(colon + 3);
}

}  // namespace

void CardFileSet::fail(const File& file, const std::string& reason) {
    const std::string path = file.path;
    const Words words = file.words;
    // Every temporary goes, the ones written before this file too.
    files_.clear();
    if (words == Words::Plain) throw std::runtime_error("can't write " + path + (reason.empty() ? "" : ": " + reason));
    throw std::runtime_error("cannot write " + quotedPath(path) + (reason.empty() ? "" : ": " + reason));
}

void CardFileSet::add(const std::string& path, const std::vector<uint8_t>& bytes, Words words) {
    // Two files of one set at one path would leave one of them, answered
    // twice: the writers name which files collide before they get here.
    const std::string named = targetKey(toPlatformPath(path));
    for (const File& file : files_)
        if (targetKey(toPlatformPath(file.path)) == named)
            fail(file, "two files of the set have this name");
    files_.push_back({path, words, nullptr});
    File& file = files_.back();
    std::string reason;
    bool failed = false;
    try {
        // A folder at the target is refused here, before anything is made.
        file.write = std::make_unique<ReplacingWrite>(toPlatformPath(path));
        std::ostream& out = file.write->open();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            failed = true;
            const auto* stream = dynamic_cast<const ExclusiveFileStream*>(&out);
            if (stream) reason = stream->reason();
        }
    } catch (const std::runtime_error& error) {
        failed = true;
        reason = reasonIn(error.what());
    }
    if (failed) fail(file, reason);
}

void CardFileSet::commit() {
    // The one failure of a move known beforehand: a folder in a file's place.
    for (const File& file : files_)
        if (namesFolder(file.write->target())) fail(file, std::strerror(EISDIR));
    // One move refused (a file of another user in a sticky folder, an
    // immutable file) must not leave new maps beside old ones.
    std::vector<ReplacingWrite*> writes;
    for (const File& file : files_) writes.push_back(file.write.get());
    std::size_t failed = 0;
    try {
        commitAllOrNone(writes, &failed);
    } catch (const std::runtime_error& error) {
        fail(files_[failed], reasonIn(error.what()));
    }
    files_.clear();
}

}  // namespace quorvane::detail
