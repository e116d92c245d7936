#pragma once

// Writers of one target move onto it one after another. Each holds its own
// file locked (see createExclusiveFile) until its move is done and checked,
// and the temporary's name is free again from the moment of its rename: a
// later writer could otherwise rename over the file just moved, and the
// first writer would find a file not its own at the target, which it can
// only take for one swapped in at the temporary's name. So before its
// rename a writer waits for the file at the target to be unlocked, and,
// where locks do not show, for no live writer's note to name it.

#include <sys/stat.h>

#include <filesystem>

namespace quorvane::detail {

class TargetTurn {
public:
    // Waits, within the writers' bound (detail::writerWaitMilliseconds), for
    // no writer to hold the regular file at `target`, and holds it locked
    // itself until destroyed, so that writers of their own temporaries'
    // names also rename one after another. `own` is the writer's own file: it does
    // not wait for itself. A target that is missing, a link, unreadable by
    // this process, or still held when the bound runs out is moved onto
    // without a turn: the lock only orders writers, and a program of
    // another kind holding it stops no save.
    TargetTurn(const std::filesystem::path& target, const struct stat& own);
    ~TargetTurn();
    // Nothing stood at the target when the turn was taken: no file's lock
    // orders the writers that make it, so the move must not replace one
    // made since.
    bool foundNothing() const { return missing_; }
    TargetTurn(const TargetTurn&) = delete;
    TargetTurn& operator=(const TargetTurn&) = delete;

private:
    int fd_ = -1;
    bool missing_ = false;
};

}  // namespace quorvane::detail
