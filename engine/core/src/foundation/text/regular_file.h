#pragma once

// Reading a whole file that must be a regular one: a FIFO would block the
// reader and a device (/dev/zero) would be read without end, so both are
// refused on the open descriptor before a byte is read.

#include <quorvane/foundation/file_look.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::detail {

// Missing: nothing stood at the path when it was opened (ENOENT), which a
// listing takes as a file gone since its folder was listed, whatever stands
// there by the time it could look again. Open: anything else that kept the
// open from succeeding.
enum class FileReadFault { None, Open, NotRegular, TooLarge, Read, Changing, Missing };

// Fills `bytes` with the file, opened without blocking (links followed);
// a file of more than `maxBytes` is refused before anything is allocated.
// The file's stamp is taken before it is opened and again after the last
// read, on the open file and on its name: when another program rewrote or
// replaced it meanwhile, the bytes may be of neither version, and it is read
// again; Changing when it changed on each of kWholeReadAttempts reads. A
// read that finds nothing is Missing at once: it is not tried again.
FileReadFault readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& bytes);

// What a refusal for Changing says after "cannot read '<path>': ".
std::string changingWhileReadText();

// The same check for a reader that wants a stream: the file opened for
// binary reading (blocking again once it is known to be regular), or null
// with the fault in `fault`.
std::FILE* openRegularFile(const std::filesystem::path& path, FileReadFault& fault);

}  // namespace quorvane::detail
