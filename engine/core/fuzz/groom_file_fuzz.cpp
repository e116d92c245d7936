// libFuzzer target: any bytes either read as a groom file or fail with
// GroomFileError, the reader's one error. Anything else (a crash, a
// sanitizer report, another exception, the process ended by running out of
// memory) is a bug. The bytes are read as the file reader reads a file's
// text, with a reading folder so relative stored paths are joined.
#include <quorvane/groom/groom_file.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const quorvane::GroomFile file = quorvane::groomFileFromJson(text, "/grooms/shot");
        (void)file;
    } catch (const quorvane::GroomFileError&) {
    }
    return 0;
}
