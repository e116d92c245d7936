#pragma once

// Scratch files and small strand sets of the Alembic tests.

#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/geom_param.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace quorvane::abctest {

// A fresh path in a folder of this test process; the folder goes with it.
inline std::string scratch(const std::string& name) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("qv_abcio_" + std::to_string(::getpid()));
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p);
        return p;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup;
    const std::filesystem::path p = folder / name;
    std::filesystem::remove(p);
    return p.string();
}

inline std::string fixture(const std::string& name) { return std::string(QUORVANE_FIXTURES_DIR) + "/alembic/" + name; }

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The message of the exception of type E the call throws, or "no error".
template <typename E = std::exception>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

inline bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Two strands of 3 points, ids 7 and 9, widths per point.
inline StrandSet twoStrands(float z = 0.0f) {
    StrandSet set;
    set.addStrand(7, {Vec3f(0, 0, z), Vec3f(0, 1, z), Vec3f(0, 2, z)}, {0.3f, 0.2f, 0.1f});
    set.addStrand(9, {Vec3f(1, 0, z), Vec3f(1, 1, z), Vec3f(1, 2, z)}, {0.6f, 0.5f, 0.4f});
    return set;
}

template <typename T>
std::vector<T> paramValues(const alembic::CompoundReader& arb, const std::string& name, uint64_t sample = 0) {
    const alembic::GeomParamReader p(arb, name);
    EXPECT_TRUE(p.valid()) << name;
    return p.valid() ? p.expandedAs<T>(sample) : std::vector<T>();
}

}  // namespace quorvane::abctest
