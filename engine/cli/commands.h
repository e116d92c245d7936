#pragma once

// The console program's commands and the dispatch on its first argument.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorvane {
class GroomScene;
}

namespace quorvane::cli {

extern const char* const kUsageText;

// "quorvane-cli 0.35.2 (TBB on, Alembic on)" and a line feed.
std::string versionLine();

// One curve export run's options (see exportFrames).
struct ExportOptions {
    std::string output;
    double firstFrame = 1.0;
    double lastFrame = 1.0;
    double step = 1.0;
    float density = 1.0f;
    bool timings = false;
    bool stats = false;
    std::string scales = "mesh";
};

struct ExportSummary {
    uint64_t frames = 0;
    uint64_t strands = 0;  // summed over all frames
    double milliseconds = 0.0;
};

bool isUsdOutput(const std::string& path);
bool isVrsceneOutput(const std::string& path);

// Evaluates the scene over the frames and writes one animated file. Bad
// options are std::invalid_argument; evaluation and writer failures pass.
// progress may be null.
ExportSummary exportFrames(GroomScene& scene, const ExportOptions& options, std::ostream* progress);

// The eval command line after the command word, checked; the groom path
// goes to groomPath. std::invalid_argument / std::out_of_range on failure.
ExportOptions parseEvalArguments(const std::vector<std::string>& args, std::string* groomPath);

// "wrote 3 frame(s), 3 strands per frame on average, to out.abc in 12 ms" and a line feed.
std::string summaryLine(const ExportSummary& summary, const std::string& output, int64_t milliseconds);

// The whole argument list (args[0] is "eval"); returns 0 or throws.
int runEvalCommand(const std::vector<std::string>& args, std::ostream& out);

// The scale bake's command line (the maps' settings and the run's inputs).
struct BakeScalesArguments {
    std::string groomPath;
    std::string prefix;
    double frame = 1.0;
    int32_t resolution = 2048;
    float maxHeight = 0.0f;  // 0: the bake measures it
    int32_t padding = 8;
    float background[3] = {0.0f, 0.0f, 0.0f};
};

// std::invalid_argument / std::out_of_range on failure.
BakeScalesArguments parseBakeScalesArguments(const std::vector<std::string>& args);

// The whole argument list (args[0] is "bake-scales"); returns 0 or throws.
int runBakeScalesCommand(const std::vector<std::string>& args, std::ostream& out);

// The program: args[0] is the command word (the program name left out).
// Returns the exit status.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quorvane::cli
