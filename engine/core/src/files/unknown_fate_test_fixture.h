#pragma once

// Files that a writer whose fate this machine cannot tell lists in its note:
// one on another machine or in another pid namespace, which may be writing
// them still or may have died there, leaving them for good. Tests plant them
// beside a target, and may hold them locked as that writer would.

#include "writer_mark.h"
#include "writer_notes.h"
#include "foundation/text/test_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::testing {

// What each planted file holds: a later write must leave it so.
inline std::string plantedText(const std::string& name) { return "another machine's " + name; }

// Writes `text` at `path` in place, as another program writes its files: a
// replacing write of ours would take part in the very notes a test plants.
// Throws when the file is not written whole.
inline void writeInPlace(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write '" + path.string() + "' in place");
}

// A writer whose fate this machine cannot tell: one of another machine and
// boot, or one of this machine and boot in another pid namespace (a
// container beside this one on the host).
enum class OtherWriter { OnAnotherMachine, InAnotherPidNamespace };

inline const char* nameOf(OtherWriter writer) {
    return writer == OtherWriter::OnAnotherMachine ? "another machine's writer" : "another pid namespace's writer";
}

// The mark that writer's note is named by.
inline std::string markOf(OtherWriter writer) {
    if (writer == OtherWriter::OnAnotherMachine)
        return "00000000000000ab-" + std::string(32, 'e') + "-4026531836-4242-777";
    char mark[detail::kWriterMarkBytes];
    if (!detail::thisWritersMark(mark)) throw std::runtime_error("this process cannot name itself");
    // This machine, its boot and a pid namespace no process of it is in.
    const std::string own = mark;
    const std::size_t boot = own.find('-'), space = own.find('-', boot + 1);
    return own.substr(0, space + 1) + "1-4242-777";
}

// Writes `names` in `folder`, owned by this user, and the note that lists
// them as made by `writer`.
inline void plantFilesOfAnotherWriter(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                      OtherWriter writer) {
    const std::filesystem::path notes = folder / detail::notesFolderName(::geteuid());
    std::filesystem::create_directories(notes);
    std::filesystem::permissions(notes, std::filesystem::perms(0755));
    std::string text = "quorvane writes in flight 2\n";
    // Written in place, as the other writer made them.
    for (const std::string& name : names) {
        writeInPlace(folder / name, plantedText(name));
        struct stat made;
        if (::stat((folder / name).c_str(), &made) != 0) continue;
        text += "+ " + std::to_string(made.st_dev) + " " + std::to_string(made.st_ino) + " " +
                std::to_string(name.size()) + ":" + name + "\n";
    }
    const std::filesystem::path note = notes / (markOf(writer) + "-1");
    writeInPlace(note, text);
    std::filesystem::permissions(note, std::filesystem::perms(0644));
}

inline void plantFilesOfAnotherMachine(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    plantFilesOfAnotherWriter(folder, names, OtherWriter::OnAnotherMachine);
}

// Holds planted files locked, as their writer does while it writes: where
// that writer shares this machine's kernel (another container on the same
// host), its locks show here. Released as it goes.
class PlantedLocks {
public:
    PlantedLocks() = default;
    PlantedLocks(const std::filesystem::path& folder, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (fd >= 0) ::close(fd);
                throw std::runtime_error("cannot lock the planted " + name);
            }
            fds_.push_back(fd);
        }
    }
    ~PlantedLocks() {
        for (const int fd : fds_) ::close(fd);
    }
    PlantedLocks(const PlantedLocks&) = delete;
    PlantedLocks& operator=(const PlantedLocks&) = delete;

private:
    std::vector<int> fds_;
};

// Each way a writer of unknown fate holds its files: by its note alone, as
// where locks do not show, or by its note and a lock this machine shows.
struct UnknownFate {
    OtherWriter writer;
    bool locked;
};

inline const std::vector<UnknownFate>& everyUnknownFate() {
    static const std::vector<UnknownFate> fates = {{OtherWriter::OnAnotherMachine, false},
                                                   {OtherWriter::InAnotherPidNamespace, false},
                                                   {OtherWriter::OnAnotherMachine, true},
                                                   {OtherWriter::InAnotherPidNamespace, true}};
    return fates;
}

inline std::string nameOf(const UnknownFate& fate) {
    return std::string(nameOf(fate.writer)) + (fate.locked ? ", its files locked" : ", its files unlocked");
}

inline std::string fileText(const std::filesystem::path& path) { return readTestFile(path); }

}  // namespace quorvane::testing
