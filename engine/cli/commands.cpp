#include "commands.h"

#include "cli_options.h"
#include "descriptor_streams.h"
#include "info_commands.h"
#include "mcp_server.h"
#include "terminal_text.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/stored_prototypes.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quorvane::cli {

const char* const kUsageText =
    "usage: quorvane-cli --version\n"
    "       quorvane-cli --list-operators\n"
    "       quorvane-cli info <file.groom>\n"
    "       quorvane-cli eval <file.groom> -o <out.abc|out.usda|out.vrscene> [-f <frame>|<start>-<end>]\n"
    "                    [--step <frames>] [--density <0-1>] [--timings] [--stats]\n"
    "                    [--scales mesh|instancer|both|none]\n"
    "       quorvane-cli bake-scales <file.groom> -o <prefix> [-f <frame>] [--resolution <16-8192>]\n"
    "                    [--max-height <h>] [--padding <texels>] [--background r,g,b]\n"
    "       quorvane-cli abc-info <file.abc> [object]\n"
    "       quorvane-cli hash <file.abc> [object]\n"
    "       quorvane-cli mcp [--root <dir>]   (an MCP server on stdin/stdout for AI agents)\n";

std::string versionLine() {
    return std::string("quorvane-cli ") + "0.35.2" + " (TBB " + "on" + ", Alembic " + "on" + ")\n";
}

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isScalesWord(const std::string& word) {
    return word == "mesh" || word == "instancer" || word == "both" || word == "none";
}

const std::string& valueOf(const std::vector<std::string>& args, std::size_t* i) {
    if (*i + 1 >= args.size()) throw std::invalid_argument(args[*i] + " needs a value");
    ++*i;
    return args[*i];
}

// The first frame's notes and, when asked, its statistics.
void reportFirstFrame(const GroomSession& session, bool stats, std::ostream& progress) {
    for (const auto& [node, note] : session.nodeNotes())
        progress << "  note: " << shown(node) << ": " << shown(note) << '\n';
    if (stats) progress << "stats: " << session.stats().toJson() << '\n';
    progress << std::flush;
}

// The last evaluation's node times, slowest first.
void reportTimings(const GroomSession& session, std::ostream& progress) {
    std::vector<std::pair<std::string, double>> times = session.nodeTimes();
    std::stable_sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [node, ms] : times) progress << "  " << shown(node) << ": " << ms << " ms\n";
    progress << std::flush;
}

}  // namespace

bool isUsdOutput(const std::string& path) { return endsWith(path, ".usda") || endsWith(path, ".usd"); }

bool isVrsceneOutput(const std::string& path) { return endsWith(path, ".vrscene"); }

ExportOptions parseEvalArguments(const std::vector<std::string>& args, std::string* groomPath) {
    if (args.size() < 2) throw std::invalid_argument("eval needs a groom file and -o <output>");
    ExportOptions options;
    std::string groom;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--out") {
            options.output = valueOf(args, &i);
        } else if (arg == "-f" || arg == "--frames") {
            if (!parseFrameRange(valueOf(args, &i), &options.firstFrame, &options.lastFrame))
                throw std::invalid_argument("bad frame range");
        } else if (arg == "--step") {
            options.step = toDouble(valueOf(args, &i));
        } else if (arg == "--density") {
            options.density = toFloat(valueOf(args, &i));
        } else if (arg == "--timings") {
            options.timings = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--scales") {
            options.scales = valueOf(args, &i);
            if (!isScalesWord(options.scales))
                throw std::invalid_argument("--scales must be mesh, instancer, both or none");
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else if (groom.empty()) {
            groom = arg;
        } else {
            throw std::invalid_argument("unexpected argument " + arg);
        }
    }
    if (groom.empty() || options.output.empty()) throw std::invalid_argument("eval needs a groom file and -o <output>");
    // NaN passes here and fails in the run, once the groom file is open; an
    // infinite step is refused before, as the run refuses it.
    if (options.step <= 0.0) throw std::invalid_argument("--step must be positive");
    if (std::isinf(options.step)) throw std::invalid_argument("--step must be a finite number");
    if (options.firstFrame > options.lastFrame) throw std::invalid_argument("the end frame is before the start frame");
    if (options.density < 0.0f || options.density > 1.0f)
        throw std::invalid_argument("--density must be between 0 and 1");
    const bool usd = isUsdOutput(options.output);
    if (!usd && !isVrsceneOutput(options.output) && !endsWith(options.output, ".abc"))
        throw std::invalid_argument("the output must be .abc, .usda or .vrscene");
    if (!usd && (options.scales == "instancer" || options.scales == "both"))
        throw std::invalid_argument("an instancer goes to USD");
    // Refused before the groom file is opened: a tiny step would never end.
    checkFrameCount(options.firstFrame, options.lastFrame, options.step, false);
    *groomPath = groom;
    return options;
}

ExportSummary exportFrames(GroomScene& scene, const ExportOptions& options, std::ostream* progress) {
    if (options.output.empty()) throw std::invalid_argument("no output file");
    if (!(options.step > 0.0)) throw std::invalid_argument("the frame step must be positive");
    // The one frame of an infinite step would be first + 0 x infinity, no
    // number, and an Alembic file's frame time would be infinite.
    if (std::isinf(options.step)) throw std::invalid_argument("the frame step must be a finite number");
    if (options.firstFrame > options.lastFrame) throw std::invalid_argument("the end frame is before the start frame");
    if (!(options.density >= 0.0f && options.density <= 1.0f))
        throw std::invalid_argument("the density must be between 0 and 1");
    const bool usd = isUsdOutput(options.output);
    const bool vray = isVrsceneOutput(options.output);
    if (!usd && !vray && !endsWith(options.output, ".abc"))
        throw std::invalid_argument("the output must be .abc, .usda, .usd or .vrscene");
    if (!isScalesWord(options.scales)) throw std::invalid_argument("scales must be mesh, instancer, both or none");
    if (!usd && (options.scales == "instancer" || options.scales == "both"))
        throw std::invalid_argument("an instancer goes to USD");
    checkFrameCount(options.firstFrame, options.lastFrame, options.step, true);

    const auto start = std::chrono::steady_clock::now();
    // One valid rate for every output: 0, a negative rate or NaN counts as 24.
    const double fps = validFramesPerSecond(scene.file.framesPerSecond);
    const uint64_t count = static_cast<uint64_t>(frameCountOf(options.firstFrame, options.lastFrame, options.step));
    const double metersPerUnit = metersPerUnitOfUnits(scene.file.units);
    const std::string upAxis = scene.file.upAxis == "Z" ? "Z" : "Y";

    std::unique_ptr<VrsceneWriter> vrayWriter;
    std::unique_ptr<AlembicCurvesWriter> abcWriter;
    std::unique_ptr<UsdCurvesWriter> usdWriter;
    if (vray) {
        VrsceneWriter::Options vo;
        vo.framesPerSecond = fps;
        vo.metersPerUnit = metersPerUnit;
        vo.upAxis = upAxis;
        vo.comment = scene.file.source;
        vrayWriter = std::make_unique<VrsceneWriter>(options.output, "groom", vo);
    } else if (!usd) {
        abcWriter = std::make_unique<AlembicCurvesWriter>(
            options.output, "groom", frameToSeconds(options.firstFrame, fps), frameToSeconds(options.step, fps));
    } else {
        UsdCurvesWriter::Options uo;
        uo.framesPerSecond = fps;
        uo.metersPerUnit = metersPerUnit;
        uo.upAxis = upAxis;
        uo.comment = scene.file.source;
        uo.scales = options.scales == "mesh"        ? UsdCurvesWriter::ScalesOutput::mesh
                    : options.scales == "instancer" ? UsdCurvesWriter::ScalesOutput::instancer
                    : options.scales == "both"      ? UsdCurvesWriter::ScalesOutput::both
                                                    : UsdCurvesWriter::ScalesOutput::none;
        uo.prototypes = storedPrototypes(scene);
        usdWriter = std::make_unique<UsdCurvesWriter>(options.output, "groom", uo);
    }
    // One cache for the run: unchanged scales are not rebuilt frame to frame.
    ScaleMeshCache scaleCache;
    const PrototypeLookup stored = storedPrototypes(scene);

    ExportSummary summary;
    std::shared_ptr<const StrandSet> firstStrands;
    const auto empty = std::make_shared<const StrandSet>();
    uint64_t written = 0;
    std::shared_ptr<const ScalpMesh> lastScalp;
    bool animated = false;
    try {
        // Inside the try: a probe that fails must not publish an empty archive.
        animated = scene.animated();
        VersionHold versions;
        double heldFrame = std::numeric_limits<double>::quiet_NaN();
        for (uint64_t i = 0; i < count; ++i) {
            const double t = options.firstFrame + static_cast<double>(i) * options.step;
            const double s = frameToSeconds(t, fps);
            // Every sample of one whole frame (a step below 1), its strands
            // and scalp alike, is of one version of each file the scene reads.
            const double whole = wholeFrameOf(t);
            if (!(whole == heldFrame)) {
                versions.release();
                versions = scene.holdVersions();
                heldFrame = whole;
            }
            std::shared_ptr<const StrandSet> strands;
            if (animated || i == 0) {
                strands = scene.strandsAt(s, options.density);
                if (!strands) strands = empty;
                // Points that are not numbers would be written as they are
                // (or as zeros): the run stops with the view's own message.
                if (!strands->extent().finite) {
                    const std::string message =
                        checkFiniteStrands(scene.session ? scene.session->evaluationGraph() : nullptr);
                    throw std::runtime_error(written == 0 ? message + "; nothing written" : message);
                }
                if (i == 0) firstStrands = strands;
            } else {
                strands = firstStrands;
            }
            const std::shared_ptr<const ScalpMesh> scalp = scene.scalpAt(s);
            // The graph's own shortage names its node; past it, the curve
            // data and the writer's buffers say which frame ran out.
            std::ostringstream frame;
            frame.imbue(std::locale::classic());
            frame << "write frame " << t << " to '" << options.output << "'";
            sayingWhatRanOut(frame.str(), [&] {
                std::shared_ptr<const ScaleMesh> scales;
                if (!vrayWriter && options.scales != "none" && strands->instances() &&
                    strands->instances()->hasMeshedInstances())
                    scales = scaleCache.build(*strands, scalp, stored, ScaleMeshOptions());
                if (vrayWriter) {
                    if (i == 0 && scene.session) vrayWriter->setLook(renderShadingOf(scene.session->hairLook()));
                    // The first frame's strands again: nothing to encode again.
                    if (i > 0 && strands == firstStrands && scalp == lastScalp)
                        vrayWriter->repeatFrame(t);
                    else
                        vrayWriter->writeFrame(t, *strands, scalp.get());
                } else if (usdWriter) {
                    usdWriter->writeFrame(t, *strands, scalp.get(), scales.get());
                } else {
                    abcWriter->writeFrame(*strands, scalp.get(), scales.get());
                }
            });
            lastScalp = scalp;
            summary.strands += strands->strandCount();
            if (progress) {
                // Each frame line is the run's progress: flushed at once.
                *progress << "frame " << t << ": " << strands->strandCount() << " strands" << std::endl;
                if (i == 0 && scene.session) reportFirstFrame(*scene.session, options.stats, *progress);
                if (options.timings && scene.session) {
                    // A frame that reused the first frame's strands ran no node.
                    if (animated || i == 0)
                        reportTimings(*scene.session, *progress);
                    else
                        *progress << "  nothing evaluated: the first frame's strands written again" << std::endl;
                }
            }
            ++written;
        }
    } catch (const std::exception& failure) {
        // A run that wrote nothing leaves the old target (or none) as it was.
        if (written == 0) {
            if (vrayWriter) vrayWriter->abandon();
            if (usdWriter) usdWriter->abandon();
            if (abcWriter) abcWriter->abandon();
            throw;
        }
        // Otherwise the target keeps the frames written, and says so.
        std::string saved =
            std::to_string(written) + " of " + std::to_string(count) + " frames written to '" + options.output + "'";
        try {
            if (vrayWriter) vrayWriter->close();
            if (usdWriter) usdWriter->close();
            if (abcWriter) abcWriter->close();
        } catch (const std::exception& closing) {
            saved = "the " + std::to_string(written) + " frames written were not saved: " + closing.what();
        }
        throw std::runtime_error(std::string(failure.what()) + "; " + saved);
    }
    sayingWhatRanOut("write '" + options.output + "'", [&] {
        if (vrayWriter) vrayWriter->close();
        if (usdWriter) usdWriter->close();
        if (abcWriter) abcWriter->close();
    });
    summary.frames = count;
    summary.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

std::string summaryLine(const ExportSummary& summary, const std::string& output, int64_t milliseconds) {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "wrote " << summary.frames << " frame(s), " << (summary.frames ? summary.strands / summary.frames : 0)
         << " strands per frame on average, to " << output << " in " << milliseconds << " ms\n";
    return line.str();
}

int runEvalCommand(const std::vector<std::string>& args, std::ostream& out) {
    std::string groomPath;
    const ExportOptions options = parseEvalArguments(args, &groomPath);
    const auto start = std::chrono::steady_clock::now();
    GroomScene scene(groomPath);
    const ExportSummary summary = exportFrames(scene, options, &out);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out << summaryLine(summary, options.output, static_cast<int64_t>(ms.count())) << std::flush;
    return 0;
}

BakeScalesArguments parseBakeScalesArguments(const std::vector<std::string>& args) {
    BakeScalesArguments parsed;
    const char* const needs = "bake-scales needs a groom file and -o <prefix>";
    if (args.size() < 2) throw std::invalid_argument(needs);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--out") {
            parsed.prefix = valueOf(args, &i);
        } else if (arg == "-f" || arg == "--frame") {
            // No time to evaluate at: a groom driven by time would bake empty maps.
            parsed.frame = toFrame(valueOf(args, &i), arg);
        } else if (arg == "--resolution") {
            parsed.resolution = toInt(valueOf(args, &i));
        } else if (arg == "--max-height") {
            parsed.maxHeight = toFloat(valueOf(args, &i));
        } else if (arg == "--padding") {
            parsed.padding = toInt(valueOf(args, &i));
        } else if (arg == "--background") {
            std::string text = valueOf(args, &i);
            for (char& c : text)
                if (c == ',') c = ' ';
            std::istringstream in(text);
            in.imbue(std::locale::classic());
            float rgb[3];
            if (!(in >> rgb[0] >> rgb[1] >> rgb[2])) throw std::invalid_argument("--background needs r,g,b");
            for (int c = 0; c < 3; ++c) parsed.background[c] = rgb[c];
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("unknown option " + arg);
        } else if (parsed.groomPath.empty()) {
            parsed.groomPath = arg;
        } else {
            throw std::invalid_argument("unexpected argument " + arg);
        }
    }
    if (parsed.groomPath.empty() || parsed.prefix.empty()) throw std::invalid_argument(needs);
    // An infinite height maps no height at all: its rays start at infinity
    // and the bake would write empty maps as if they were the scales. NaN and
    // a height not above 0 ask the bake to measure it.
    if (std::isinf(parsed.maxHeight) && parsed.maxHeight > 0.0f)
        throw std::invalid_argument("--max-height must be a finite number");
    return parsed;
}

int runBakeScalesCommand(const std::vector<std::string>& args, std::ostream& out) {
    const BakeScalesArguments parsed = parseBakeScalesArguments(args);
    // Checked before the work: the maps are written only at its end.
    const std::filesystem::path folder = std::filesystem::u8path(parsed.prefix).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("can't write " + parsed.prefix + "*: the folder '" + folder.u8string() +
                                 "' does not exist");
    const std::filesystem::path into = folder.empty() ? std::filesystem::path(".") : folder;
    if (::access(into.c_str(), W_OK | X_OK) != 0)
        throw std::runtime_error("can't write " + parsed.prefix + "*: the folder '" + into.u8string() +
                                 "' is not writable");
    const auto start = std::chrono::steady_clock::now();
    GroomScene scene(parsed.groomPath);
    const double seconds = frameToSeconds(parsed.frame, scene.file.framesPerSecond);
    // The skin and the strands baked on it are of one version of each cache.
    VersionHold versions = scene.holdVersions();
    const std::shared_ptr<const ScalpMesh> skin = scene.scalpAt(seconds);
    // A folder at a map's name is refused before the strands and the bake:
    // the skin's UVs name every tile the bake writes.
    if (skin) requireScaleMapTargets(*skin, parsed.prefix);
    const std::shared_ptr<const StrandSet> strands = scene.strandsAt(seconds, 1.0f);
    // The scales stand on strands made without what the groom could not
    // read (a bake, a guide cache): said as eval says its first frame's.
    if (scene.session) reportFirstFrame(*scene.session, false, out);
    const PrototypeLookup stored = storedPrototypes(scene);
    const std::shared_ptr<const ScaleMesh> scales =
        strands ? buildScaleMesh(*strands, skin, stored, ScaleMeshOptions()) : nullptr;
    versions.release();
    if (!scales || !skin) {
        std::ostringstream frame;
        frame.imbue(std::locale::classic());
        frame << parsed.frame;  // as eval writes its frames: "1", "2.5"
        throw std::runtime_error("the groom has no scales at frame " + frame.str());
    }
    ScaleMapSettings settings;
    settings.resolution = parsed.resolution;
    settings.maxHeight = parsed.maxHeight;
    settings.padding = parsed.padding;
    settings.background = Vec3f(parsed.background[0], parsed.background[1], parsed.background[2]);
    // Each line is the bake's progress, as eval's frame lines are: flushed at once.
    settings.progress = [&out](uint64_t done, uint64_t total) {
        out << "baked " << done << " of " << total << " rows" << std::endl;
    };
    const ScaleMapsResult result = bakeScaleMaps(*skin, *scales, settings);
    for (const std::string& path : writeScaleMaps(result, parsed.prefix)) out << "wrote " << path << '\n';
    const uint64_t covered = result.skinTexels == 0 ? 0 : result.scaleTexels * 100 / result.skinTexels;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out << scales->scales.size() << " scales, max height " << result.maxHeight << ", " << covered
        << "% of the skin covered, in " << static_cast<int64_t>(ms.count()) << " ms\n"
        << std::flush;
    return 0;
}

namespace {

int dispatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    OperatorRegistry& registry = OperatorRegistry::builtin();
    registerAlembicOperators(registry);
    if (args.empty()) {
        out << kUsageText;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "--version") {
        out << versionLine();
        return 0;
    }
    if (command == "--list-operators") {
        for (const std::string& name : registry.typeNames()) out << name << '\n';
        return 0;
    }
    if (command == "info" && args.size() >= 2) return runInfoCommand(args[1], out, err);
    if ((command == "abc-info" || command == "hash") && args.size() >= 2) {
        const std::string object = args.size() >= 3 ? args[2] : std::string();
        return command == "hash" ? runHashCommand(args[1], object, out, err)
                                 : runAbcInfoCommand(args[1], object, out, err);
    }
    if (command == "mcp") return runMcpServer(args);
    if (command == "eval" || command == "bake-scales") {
        try {
            return command == "eval" ? runEvalCommand(args, out) : runBakeScalesCommand(args, out);
        } catch (const std::bad_alloc&) {
            throw;  // said by runCommand, which names what could not be done
        } catch (const std::invalid_argument& e) {
            err << "error: " << shown(anchorsShown(e.what())) << std::endl;
            out << kUsageText;
            return 2;
        } catch (const std::exception& e) {
            // Its words name what the groom file holds, escaped as its notes are.
            err << "error: " << shown(anchorsShown(e.what())) << std::endl;
            return 1;
        }
    }
    out << kUsageText;
    return 1;
}

// What a command could not do, for the words of its shortage: the verb and
// the file it names, taken from the arguments as they are (no allocation).
const char* verbOf(const std::vector<std::string>& args) {
    if (args.empty()) return "start";
    const std::string& command = args[0];
    if (command == "eval") return "evaluate";
    if (command == "bake-scales") return "bake the scale maps of";
    if (command == "info" || command == "abc-info") return "read";
    if (command == "hash") return "hash";
    if (command == "mcp") return "serve";
    if (command == "--list-operators") return "list the operators";
    if (command == "--version") return "tell the version";
    return "start";
}

const std::string* fileOf(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0] == "mcp" || args[0].rfind("--", 0) == 0) return nullptr;
    if (args[0] == "eval" || args[0] == "bake-scales") {
        for (std::size_t i = 1; i < args.size(); ++i)
            if (endsWith(args[i], ".groom")) return &args[i];
    }
    return &args[1];
}

// Every command, the operators' registration before it included: a failed
// allocation is the command's error, said as "cannot <what>: out of memory"
// (or in the words of a shortage that names its node or step), never an
// abort. The words are written from what is already there: the allocation
// that failed may be the last one to be had.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // A shortage after the command's files were written fails its report
    // only: the files are done, and the words say so.
    const std::uint64_t writesBefore = writesDone();
    try {
        return dispatchCommand(args, out, err);
    } catch (const std::bad_alloc& e) {
        try {
            out << std::flush;
            if (writesDone() != writesBefore && args[0] != "mcp") {
                err << "error: the output is written, but its report ran out of memory" << std::endl;
                return 1;
            }
            if (const OutOfMemoryError* named = dynamic_cast<const OutOfMemoryError*>(&e)) {
                err << "error: " << named->what() << std::endl;
                return 1;
            }
            err << "error: cannot " << verbOf(args);
            if (const std::string* file = fileOf(args)) err << " '" << *file << "'";
            err << ": out of memory" << std::endl;
        } catch (...) {
            // Nothing more can be said: the status says it.
        }
        return 1;
    }
}

// A report nobody received is no success: output that could not be written
// (a full disk, a reader that has gone) is told and fails the command. An
// eval's archive is written by then; its own report is what failed.
int deliveredStatus(int status, std::ostream& out, std::ostream& err) {
    out.flush();
    if (!out.fail()) return status;
    const auto* descriptor = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
    const std::string reason =
        descriptor && descriptor->failure() != 0 ? reasonOf(descriptor->failure()) : "the stream failed";
    err << "error: cannot write to standard output: " << reason << std::endl;
    return status == 0 ? 1 : status;
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return deliveredStatus(runCommand(args, out, err), out, err);
}

}  // namespace quorvane::cli
