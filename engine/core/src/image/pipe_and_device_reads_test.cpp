#include <quorvane/image/brush_alpha.h>
#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/image/texture.h>

#include "foundation/text/regular_file.h"
#include "image/image_reader.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::ScratchDir;

std::string refusalOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Every reader of a picture the user names, given a pipe (no writer ever
// comes) or a device in the picture's place: each must refuse at once. The
// walk runs in a child whose alarm turns a hang into a failure, so a reader
// that waits fails the test instead of stalling the run.
TEST(ImageReadersTest, APipeOrADeviceIsRefusedNotWaitedOn) {
    ScratchDir dir;
    const std::string pipe = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.ptx").c_str(), 0600), 0);
    writePngFile(dir.file("tex.1001.png"), 1, 1, 4, {255, 0, 0, 255});
    ASSERT_EQ(::mkfifo(dir.file("tex.1002.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.png"));
    const std::string notRegular = "': not a regular file";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        int failures = 0;
        const auto expect = [&failures](const std::string& what, const std::string& got, const std::string& wanted) {
            if (got.find(wanted) != std::string::npos) return;
            std::fprintf(stderr, "%s: '%s' holds no '%s'\n", what.c_str(), got.c_str(), wanted.c_str());
            ++failures;
        };
        for (const std::string& path : {pipe, dir.file("zero.png")}) {
            expect("decodeImage", refusalOf([&] { decodeImage(path); }), "cannot read '" + path + notRegular);
            expect("loadBrushAlpha", refusalOf([&] { loadBrushAlpha(path); }), "cannot read '" + path + "'");
            expect("addBrushAlpha", refusalOf([&] { addBrushAlpha(path); }), "cannot read '" + path + "'");
            expect("loadTexture", refusalOf([&] { loadTexture(path); }), path);
        }
        expect("readPtex", refusalOf([&] { readPtex(dir.file("pipe.ptx")); }), notRegular);

        // A pipe among the tiles of a set is a tile that cannot be read; the
        // tiles beside it still sample.
        const std::shared_ptr<const Texture> tiles = loadTexture(dir.file("tex.1001.png"));
        expect("first tile", std::to_string(tiles->sample(0.5f, 0.5f).r), "1.0");
        expect("pipe tile", std::to_string(tiles->sample(1.5f, 0.5f).a), "0.0");
        expect("pipe tile error", tiles->error(), "cannot read '" + dir.file("tex.1002.png") + notRegular);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a reader waited on a pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file larger than any picture within the pixel cap can need is refused by
// its size, before it is read (a sparse file costs nothing to make).
TEST(ImageReadersTest, AFileLargerThanAnyPictureIsRefusedUnread) {
    ScratchDir dir;
    const std::string huge = dir.file("huge.png");
    writePngFile(huge, 1, 1, 1, {7});
    std::filesystem::resize_file(huge, detail::imageFileByteCap(detail::kImagePixelCap) + 1);
    EXPECT_EQ(refusalOf([&] { decodeImage(huge); }), "cannot read '" + huge + "': file too large");
    const std::string small = dir.file("small.png");
    writePngFile(small, 1, 1, 1, {7});
    std::filesystem::resize_file(small, detail::imageFileByteCap(4) + 1);
    const auto open = [&small] {
        detail::FileReadFault fault = detail::FileReadFault::None;
        return detail::openRegularFile(small, fault);
    };
    EXPECT_EQ(refusalOf([&] { detail::decodeImageFrom(small, open, 4); }),
              "cannot read '" + small + "': file too large");
    EXPECT_EQ(refusalOf([&] { addBrushAlpha(huge); }), "cannot read '" + huge + "': file too large");
}

}  // namespace
}  // namespace quorvane
