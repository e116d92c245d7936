// The call compiler: argument checks, the substitutions that give one name
// several forms, curves with keys fixed at compile time and map reads.

#include "parser.h"

#include <quorvane/expr/expression_builtins.h>
#include <quorvane/expr/script.h>
#include <quorvane/platform/c_number.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane {
namespace detail {

namespace {

// Compiles a function call whose name and opening parenthesis have been read. compileCall appends
// each argument's code to the target list, records where it lies, settles which builtin the
// argument count and constants select, and then fits numbers and vectors to the parameters by
// inserting instructions. Curves go on to compileCurve, which takes the keys' code out again and
// stores their values in a table. Map reads branch off before any argument is parsed, because
// their first argument is a quoted name. Recorded ranges hold only while the code before them is
// unchanged, so edits run from the last argument to the first.
constexpr const char* kNoiseMessage = "noise takes a point, noise(p), or 2 to 4 numbers, noise(x, y, z, w)";
constexpr const char* kCurveKeysMessage =
    " takes (t, position, value, interpolation, ...): keys of three, the interpolation 0 (none), 1 (linear), 2 "
    "(smooth), 3 (spline) or 4 (monotone spline)";
constexpr const char* kCurveChoiceMessage =
    "curve takes (t, position, value, interpolation, ...) as SeExpr: keys of three, the interpolation 0 (none), 1 "
    "(linear), 2 (smooth), 3 (spline) or 4 (monotone spline)";

bool anyVector(const std::vector<CallArgument>& arguments) {
    for (const CallArgument& a : arguments)
        if (a.isVector) return true;
    return false;
}

// Exact comparison also turns away NaN and fractions such as 1.5, so the later cast to an integer
// loses nothing.
bool isWholeInterpolation(float v) { return v == 0.0f || v == 1.0f || v == 2.0f || v == 3.0f || v == 4.0f; }

// Sorts the keys and fixes their slopes once, at compile time. The first and last keys keep slope
// zero; the ones between get the slope of the line through their two neighbours. Segments that
// start at a key of interpolation 4 then limit the slopes at both their ends.
void prepareKeys(std::vector<CurveKey>& keys) {
    // The sort is stable, so keys at the same position keep the order in which they were written.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const CurveKey& a, const CurveKey& b) { return a.position < b.position; });
    const std::size_t n = keys.size();
    for (std::size_t k = 0; k < n; ++k) {
        keys[k].slope = Vec3f();
        if (k == 0 || k + 1 == n) continue;
        const float span = keys[k + 1].position - keys[k - 1].position;
        // Three keys at one position give a span of zero; the slope then stays zero instead of
        // dividing by it.
        if (span > 0.0f) keys[k].slope = (keys[k + 1].value - keys[k - 1].value) / span;
    }
    // Limits each end slope to between 0 and 3 times the segment's own slope, component by
    // component. With values 0, 1, 1 at positions 0, 1, 2 the middle key starts at slope 0.5; the
    // first segment (slope 1) leaves it, and the flat second one sets it to 0. The change is made
    // in the key itself, so a neighbouring segment of another interpolation sees it too.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (keys[k].interpolation != 4) continue;
        const float d = keys[k + 1].position - keys[k].position;
        // Written as a negation so that a NaN distance is skipped along with a zero one.
        if (!(d > 0.0f)) continue;
        float* sk[3] = {&keys[k].slope.x, &keys[k].slope.y, &keys[k].slope.z};
        float* sk1[3] = {&keys[k + 1].slope.x, &keys[k + 1].slope.y, &keys[k + 1].slope.z};
        const float vk[3] = {keys[k].value.x, keys[k].value.y, keys[k].value.z};
        const float vk1[3] = {keys[k + 1].value.x, keys[k + 1].value.y, keys[k + 1].value.z};
        for (int c = 0; c < 3; ++c) {
            const float s = (vk1[c] - vk[c]) / d;
            // A flat segment needs flat ends, and testing for it here also keeps the divisions
            // below from dividing by zero.
            if (s == 0.0f) {
                *sk[c] = 0.0f;
                *sk1[c] = 0.0f;
            } else {
                *sk[c] = s * std::min(std::max(*sk[c] / s, 0.0f), 3.0f);
                *sk1[c] = s * std::min(std::max(*sk1[c] / s, 0.0f), 3.0f);
            }
        }
    }
}

}  // namespace

// The position must be just past the opening parenthesis; on return it is past the closing one.
// Code of a receiver is already at the end of the target and becomes argument 0, so x->f(2) and
// f(x, 2) leave the same code and ranges. Messages use the name as written, while the lookup uses
// its alias.
ExpressionKind ExpressionParser::compileCall(const std::string& written, const Receiver* receiver) {
    if (script) {
        // A script's own functions are tried first and so take precedence over builtins of the
        // same name.
        ExpressionKind kind;
        if (callScriptFunction(written, receiver, kind)) return kind;
    }
    const std::string name = functionAlias(written.c_str());
    if (const char* refusal = refusedFunction(name)) fail(refusal);
    int id = findBuiltin(name);
    if (id < 0) fail("unknown function '" + written + "'");
    // Must come before the argument loop: parsePrimary refuses text in quotes, so a map's name
    // can't be parsed as an expression.
    if (builtinById(id).kind == BuiltinKind::MapRead) {
        if (receiver) fail(written + " takes a map's name in quotes; -> can't give it one");
        return compileMapRead(id, written);
    }

    std::vector<CallArgument> arguments;
    // The receiver's code ends where the target ends now, because nothing has been appended since
    // it was compiled.
    if (receiver) arguments.push_back({receiver->first, target->size(), receiver->kind == ExpressionKind::Vector});
    skipBlanks();
    if (current() != ')') {
        for (;;) {
            // The argument's code is the half-open range from here to the size of the target after
            // parsing; ranges follow one another without gaps.
            const std::size_t first = target->size();
            const ExpressionKind kind = parseExpression();
            arguments.push_back({first, target->size(), kind == ExpressionKind::Vector});
            skipBlanks();
            if (current() == ',' && !atEnd()) {
                ++position;
                continue;
            }
            break;
        }
    }
    if (current() != ')' || atEnd()) fail("expected ')' after the arguments of " + written);
    ++position;
    int n = static_cast<int>(arguments.size());

    switch (id) {
        // One argument turns to builtin 82 and takes the common path. Two numbers get a third, 0,
        // so noise(x, y) compiles as x, y, 0 and a call of 24 with three slots; four numbers call
        // 66. These forms return here and skip the count check below.
        case 24:
            if (n == 1) {
                id = 82;
            } else if (n >= 2 && n <= 4 && !anyVector(arguments)) {
                if (n == 2) {
                    emit(makeInstruction(OpCode::PushConstant));
                    n = 3;
                }
                emit(makeInstruction(OpCode::CallBuiltin, n == 4 ? 66 : 24, n, 1));
                return ExpressionKind::Number;
            } else {
                fail(kNoiseMessage);
            }
            break;
        // The count picks the form: no argument loads variable slot 8 with no call at all, two or
        // three go to builtin 65, and one stays with 20.
        case 20:
            if (n == 0) {
                emit(makeInstruction(OpCode::LoadVariable, 8));
                return ExpressionKind::Number;
            }
            if (n == 2 || n == 3) id = 65;
            break;
        // Seven arguments fit both two keys of three and three pairs, so the values at places 3,
        // 6, ... decide. With 1 at both places the call has keys of three; with 0.5 at place 3 it
        // can't, and becomes 106 with pairs. Arguments that fit both readings are taken as keys of
        // three. Four arguments that fail the test are an error, since pairs need an odd count.
        case 104: {
            bool keysOfThree = n > 1 && (n - 1) % 3 == 0;
            for (int i = 3; keysOfThree && i < n; i += 3) {
                float v = 0.0f;
                keysOfThree = !arguments[static_cast<std::size_t>(i)].isVector &&
                              constantValue(arguments[static_cast<std::size_t>(i)].first,
                                            arguments[static_cast<std::size_t>(i)].end, &v, 1) &&
                              isWholeInterpolation(v);
            }
            if (!keysOfThree) {
                if (n % 2 == 1 && n >= 3) {
                    id = 106;
                } else {
                    fail(kCurveChoiceMessage);
                }
            }
            break;
        }
        case 60:
            // The first argument plus whole pairs makes an odd count, so an even one means a value
            // without its weight.
            if (n % 2 == 0) fail("wchoose takes (t, value, weight, value, weight, ...)");
            break;
        default:
            break;
    }

    // Looked up only now, because the cases above may have changed the id.
    const BuiltinFunction& record = builtinById(id);
    if (n < record.min_args || n > record.max_args) {
        const std::string count = record.min_args == record.max_args
                                      ? std::to_string(record.min_args)
                                      : std::to_string(record.min_args) + " to " + std::to_string(record.max_args);
        fail(written + " takes " + count + " argument(s), got " + std::to_string(n));
    }

    // Done while the recorded ranges still match the code; the insertions below shift it.
    if ((id == 23 || id == 33) && n == 3) rotateArguments(arguments.data());

    switch (record.kind) {
        // With numbers alone this is a plain call. One vector makes the whole call a vector call:
        // each number is splatted to three slots, so a vector and a number pass 6 slots and leave
        // 3.
        case BuiltinKind::Componentwise: {
            if (!anyVector(arguments)) {
                emit(makeInstruction(OpCode::CallBuiltin, id, n, 1));
                return ExpressionKind::Number;
            }
            // Refused before the arguments are widened, since every one of them will hold three
            // slots at once.
            if (3 * n > kExpressionStackSize) fail(written + " takes too many vectors");
            // Going backwards, each insertion moves only code whose range has already been used;
            // forwards, the end of every later argument would be wrong.
            for (int i = n - 1; i >= 0; --i)
                if (!arguments[static_cast<std::size_t>(i)].isVector)
                    insertInstruction(arguments[static_cast<std::size_t>(i)].end, makeInstruction(OpCode::Splat));
            emit(makeInstruction(OpCode::CallPerComponent, id, 3 * n, 3));
            return ExpressionKind::Vector;
        }
        case BuiltinKind::NumbersOnly:
            if (anyVector(arguments)) fail(written + "'s arguments are numbers");
            emit(makeInstruction(OpCode::CallBuiltin, id, n, 1));
            return ExpressionKind::Number;
        // The signature has one letter for each of max_args parameters: 's' takes only a number,
        // 'v' spreads a number over three components, and 'p' makes the number x the point (x, 0,
        // 0). Parameters left out get their defaults, so the call always receives its full set of
        // slots.
        case BuiltinKind::Typed: {
            const std::string signature = record.signature;
            for (int i = n - 1; i >= 0; --i) {
                const CallArgument& a = arguments[static_cast<std::size_t>(i)];
                const char c = signature[static_cast<std::size_t>(i)];
                if (c == 's' && a.isVector)
                    fail("argument " + std::to_string(i + 1) + " of " + written + " is a number, not a vector");
                if (!a.isVector && c == 'v') insertInstruction(a.end, makeInstruction(OpCode::Splat));
                if (!a.isVector && c == 'p') {
                    // Both zeros go in at the same place, right after the argument's own code, as
                    // y and z.
                    insertInstruction(a.end, makeInstruction(OpCode::PushConstant));
                    insertInstruction(a.end, makeInstruction(OpCode::PushConstant));
                }
            }
            // Defaults are appended after the last given argument, so only trailing parameters can
            // be left out. One that isn't 's' gets its single default three times.
            for (int i = n; i < record.max_args; ++i) {
                const float d = record.defaults[static_cast<std::size_t>(i)];
                const int copies = signature[static_cast<std::size_t>(i)] == 's' ? 1 : 3;
                for (int k = 0; k < copies; ++k) emit(pushConstant(d));
            }
            int slots = 0;
            // Counts every parameter and not just the written ones, since the defaults are on the
            // stack too: one 'p', one 's' and one 'v' make 3 + 1 + 3 = 7.
            for (int i = 0; i < record.max_args; ++i) slots += signature[static_cast<std::size_t>(i)] == 's' ? 1 : 3;
            emit(makeInstruction(OpCode::CallBuiltin, id, slots, record.resultSlots));
            return record.resultSlots == 3 ? ExpressionKind::Vector : ExpressionKind::Number;
        }
        case BuiltinKind::CurveKeys:
            return compileCurve(id, written, arguments);
        default:
            fail("unknown function '" + written + "'");
    }
}

// Leaves only the first argument as code to run; the keys are worked out now, removed from the
// target and stored in a table that the call names by index. Needs at least one argument, since
// arguments[0] is read before the count is looked at.
ExpressionKind ExpressionParser::compileCurve(int id, const std::string& written,
                                              std::vector<CallArgument>& arguments) {
    const std::size_t n = arguments.size();
    if (arguments[0].isVector) fail(written + "'s first argument (where on the curve) is a number");
    const bool keyLists = id == 104 || id == 105;
    if (keyLists) {
        if ((n - 1) % 3 != 0 || n < 4) fail(written + kCurveKeysMessage);
        for (std::size_t i = 1; i < n; ++i) {
            // Arguments run position, value, interpolation from index 1, so the values are at 2,
            // 5, 8, ...; only 105 lets those be vectors.
            const bool valuePosition = i % 3 == 2;
            if (arguments[i].isVector && !(id == 105 && valuePosition))
                fail(written + "'s keys are numbers" + (id == 105 ? " (a value may be a color)" : ""));
        }
    } else {
        for (const CallArgument& a : arguments)
            if (a.isVector) fail(written + "'s arguments are numbers");
        if ((n - 1) % 2 != 0) fail(written + " takes t and pairs of position and value: (t, p0, v0, p1, v1, ...)");
    }
    std::vector<Vec3f> values(n);
    // Runs backwards so that erasing a key's code leaves the earlier ranges right. It stops at 1,
    // which keeps argument 0 in the target and the unsigned counter from wrapping.
    for (std::size_t i = n - 1; i >= 1; --i) {
        const int width = arguments[i].isVector ? 3 : 1;
        float v[3] = {0.0f, 0.0f, 0.0f};
        if (!constantValue(arguments[i].first, arguments[i].end, v, width))
            fail(written + "'s keys are numbers (or the node's own variables), fixed when the expression compiles");
        // A number fills all three components, so number keys and color keys share one layout.
        values[i] = width == 3 ? Vec3f(v[0], v[1], v[2]) : Vec3f(v[0], v[0], v[0]);
        target->erase(target->begin() + static_cast<std::ptrdiff_t>(arguments[i].first),
                      target->begin() + static_cast<std::ptrdiff_t>(arguments[i].end));
    }
    if (keyLists) {
        std::vector<CurveKey> keys;
        // With n = 7 the keys start at k = 1 and k = 4.
        for (std::size_t k = 1; k + 2 < n; k += 3) {
            CurveKey key;
            key.position = values[k].x;
            key.value = values[k + 1];
            const float interpolation = values[k + 2].x;
            if (!isWholeInterpolation(interpolation))
                fail(written +
                     "'s interpolations are 0 (none), 1 (linear), 2 (smooth), 3 (spline) or 4 (monotone spline)");
            key.interpolation = static_cast<int32_t>(interpolation);
            keys.push_back(key);
        }
        prepareKeys(keys);
        // The index is stored in 16 bits, so the table must stop before it outgrows them.
        if (curves->size() >= 65535) fail("too many curves");
        curves->push_back(std::move(keys));
        emit(makeInstruction(OpCode::CallBuiltin, id, 1, id == 104 ? 1 : 3, static_cast<int>(curves->size() - 1)));
        return id == 105 ? ExpressionKind::Vector : ExpressionKind::Number;
    }
    Ramp ramp;
    // The two forms that take pairs differ here only in this flag.
    ramp.straight = id == 107;
    for (std::size_t k = 1; k + 1 < n; k += 2) ramp.keys.emplace_back(values[k].x, values[k + 1].x);
    ramp.sort();
    if (ramps->size() >= 65535) fail("too many curves");
    ramps->push_back(std::move(ramp));
    emit(makeInstruction(OpCode::CallBuiltin, id, 1, 1, static_cast<int>(ramps->size() - 1)));
    return ExpressionKind::Number;
}

// Reads the rest of a map call itself, from just past the opening parenthesis to past the closing
// one. The call takes no stack slots: the map's index and its channel travel inside the
// instruction, so neither can be computed while the expression runs.
ExpressionKind ExpressionParser::compileMapRead(int id, const std::string& written) {
    const std::string quoted = parseQuotedName();
    const std::string name = mapNameOf(quoted);
    // Whatever is still a placeholder after the path is cut off can't name a map.
    if (name.empty() || name.find_first_of("${}%") != std::string::npos)
        fail(written + "('" + quoted + "'): give the name of one of the groom's maps, map(\"name\")");
    // Used when no channel is written: 4, the luminance.
    int channel = 4;
    skipBlanks();
    if (current() == ',' && !atEnd()) {
        ++position;
        if (id == 109) fail(written + " takes the map's name alone (it gives r, g, b)");
        skipBlanks();
        if (current() != '\'' && current() != '"') {
            const char* start = source.c_str() + position;
            char* end = nullptr;
            const double v = quorvane::platform::strtodC(start, &end);
            // The range test is negated so that NaN fails as well; 1.5 passes it and is stopped by
            // the floor test.
            if (end == start || !(v >= 0.0 && v <= 4.0) || v != std::floor(v))
                fail("a map's channel is 0 (r), 1 (g), 2 (b), 3 (a) or 4 (luminance)");
            position += static_cast<std::size_t>(end - start);
            channel = static_cast<int>(v);
        } else {
            const std::string c = parseQuotedName();
            if (c == "r") {
                channel = 0;
            } else if (c == "g") {
                channel = 1;
            } else if (c == "b") {
                channel = 2;
            } else if (c == "a") {
                channel = 3;
            } else if (c == "luminance" || c == "l" || c == "lum") {
                channel = 4;
            } else {
                fail("a map's channel is \"r\", \"g\", \"b\", \"a\" or \"luminance\"");
            }
        }
    }
    skipBlanks();
    if (current() != ')' || atEnd()) fail("expected ')' after the arguments of " + written);
    ++position;
    // A map read again reuses its entry and isn't looked up a second time.
    std::size_t entry = 0;
    while (entry < mapNames->size() && (*mapNames)[entry] != name) ++entry;
    if (entry == mapNames->size()) {
        // A 16-bit index names the map; more names would read the wrong one.
        if (entry > 0xFFFF) fail("too many maps");
        std::shared_ptr<const ExpressionMap> map;
        // Without an environment or a lookup the name is recorded with a null map and no error is
        // raised.
        if (environment && environment->lookupMap) {
            if (script) {
                // Inside a script every compile error is a ScriptError with its place.
                try {
                    map = environment->lookupMap(name);
                } catch (const ScriptError&) {
                    // A ScriptError keeps the place it already carries; any other ExpressionError
                    // is raised again through fail, which gives it the place of this call.
                    throw;
                } catch (const ExpressionError& error) {
                    fail(error.what());
                }
            } else {
                map = environment->lookupMap(name);
            }
            if (!map) {
                if (quoted != name)
                    fail(
                        written + "('" + quoted +
                        "'): XGen's paint maps do not carry over; Quorvane reads the groom's own maps by name, here '" +
                        name +
                        "', and the groom has none of that name (paint one in Groom Tools > Paint, or write "
                        "map(\"name\"))");
                fail("no map named '" + name + "' (Groom Tools > Paint lists them)");
            }
        }
        // The two lists grow together, so one index serves both. Nothing is added when the lookup
        // fails.
        mapNames->push_back(name);
        maps->push_back(std::move(map));
    }
    emit(makeInstruction(OpCode::CallBuiltin, id, 0, id == 108 ? 1 : 3, static_cast<int>(entry),
                         static_cast<float>(channel)));
    return id == 109 ? ExpressionKind::Vector : ExpressionKind::Number;
}

}  // namespace detail

// Reduces a path to the bare map name: "${DESC}/maps/density.ptx" gives "density". Text without a
// separator or "${" comes back untouched, so "density.png" keeps its ending.
std::string mapNameOf(const std::string& text) {
    if (text.find('/') == std::string::npos && text.find('\\') == std::string::npos &&
        text.find("${") == std::string::npos)
        return text;
    std::string s = text;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    const std::size_t separator = s.find_last_of("/\\");
    if (separator != std::string::npos) s = s.substr(separator + 1);
    // Only known image endings are removed, in upper or lower case; "maps/density.v2" gives
    // "density.v2".
    const std::size_t dot = s.rfind('.');
    if (dot != std::string::npos) {
        std::string extension = s.substr(dot + 1);
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        static const char* const kImageExtensions[] = {"ptx", "tx", "tif", "tiff", "png", "exr", "jpg", "jpeg", "tga"};
        for (const char* e : kImageExtensions)
            if (extension == e) return s.substr(0, dot);
    }
    return s;
}

}  // namespace quorvane
