// The few MEL scripts a plug-in runs on load and unload: global int
// variables (a declaration's initialiser applies only when the variable is
// new, as in MEL), if statements comparing a variable with a number, blocks,
// assignments of numbers or of a command's result in backquotes, and
// scriptJob -event / -kill. Other words run as commands.

#include "model/model.h"

#include <maya/MGlobal.h>

#include <cctype>
#include <cstdlib>

namespace mayastandin {

namespace {

// Interprets a small subset of MEL. runMelScript splits the text into tokens, decides from the
// first one whether it is a script, and gives the tokens to a Script, which parses and executes in
// a single pass. A run flag passes down through statement and value, so the body of a false if is
// still checked for syntax but has no effect. Globals and script jobs live in scene() and outlast
// the Script. Errors are thrown as Failure and become a status in runMelScript; whatever ran
// before the error stays done.
struct Token {
    enum class Kind { word, variable, number, op, punct, backquote, end };
    Kind kind = Kind::end;
    std::string text;
};

// Returns false for an unclosed backquote, a $ with no name after it, or a character outside the
// handled set, such as a double quote. The branch order matters: digits also pass isName, so
// numbers must be tried before words.
bool tokenize(const std::string& text, std::vector<Token>& tokens) {
    size_t i = 0;
    // The cast to unsigned char is needed because isalnum is undefined for negative values other
    // than EOF, which a plain char can hold.
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '`') {
            const size_t close = text.find('`', i + 1);
            if (close == std::string::npos) return false;
            tokens.push_back({Token::Kind::backquote, text.substr(i + 1, close - i - 1)});
            i = close + 1;
        } else if (c == '$') {
            size_t j = i + 1;
            while (j < text.size() && isName(text[j])) ++j;
            if (j == i + 1) return false;
            // The $ stays in the text, so globals are stored under keys such as "$job".
            tokens.push_back({Token::Kind::variable, text.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            size_t j = i + 1;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            tokens.push_back({Token::Kind::number, text.substr(i, j - i)});
            i = j;
        } else if (std::string("<>=!").find(c) != std::string::npos) {
            // Takes a following = into the operator: "<=" is one token, while "=-1" gives "=" and
            // then the number -1.
            const bool twoChars = i + 1 < text.size() && text[i + 1] == '=';
            tokens.push_back({Token::Kind::op, text.substr(i, twoChars ? 2 : 1)});
            i += twoChars ? 2 : 1;
        } else if (std::string("(){};").find(c) != std::string::npos) {
            tokens.push_back({Token::Kind::punct, std::string(1, c)});
            ++i;
        } else if (isName(c) || c == '-') {
            // Starting past the first character lets a leading minus through, so "-event" is one
            // word. A minus before a digit was already taken as a number.
            size_t j = i + 1;
            while (j < text.size() && isName(text[j])) ++j;
            tokens.push_back({Token::Kind::word, text.substr(i, j - i)});
            i = j;
        } else {
            return false;
        }
    }
    // This end token lets Script look at the current token without a bounds check.
    tokens.push_back({Token::Kind::end, ""});
    return true;
}

// An empty message means runMelScript returns the failure without displaying an error, as happens
// after a failed runText.
struct Failure {
    std::string message;
};

class Script {
public:
    // The tokens must end with Kind::end, as tokenize leaves them; peek and next rely on the list
    // not being empty.
    explicit Script(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    void run() {
        while (peek().kind != Token::Kind::end) statement(true);
    }
    // Meaningful only while hasResult is true. Each command resets the flag, so a script's value
    // is that of the last command it ran; assignments do not touch it.
    int lastResult = 0;
    bool hasResult = false;

private:
    const Token& peek() const { return tokens_[at_]; }
    // Stays on the end token once it is reached, so reading past the end gives end again and turns
    // into a syntax error.
    Token next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
    bool accept(const std::string& punct) {
        if (peek().kind == Token::Kind::punct && peek().text == punct) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(const std::string& punct) {
        if (!accept(punct)) throw Failure{"Syntax error"};
    }

    // Returns a reference into the scene's map, so statement can assign through it. An undeclared
    // name fails instead of being created.
    int& variable(const std::string& name) {
        auto found = scene().melGlobals.find(name);
        if (found == scene().melGlobals.end()) throw Failure{"\"" + name + "\" is an undeclared variable."};
        return found->second;
    }

    // With run false, variables and backquotes give 0 without being looked up or executed, so
    // skipped code cannot fail on an undeclared name or start a job.
    int value(bool run) {
        const Token t = next();
        if (t.kind == Token::Kind::number) return std::atoi(t.text.c_str());
        if (t.kind == Token::Kind::variable) return run ? variable(t.text) : 0;
        if (t.kind == Token::Kind::backquote) return run ? commandResult(t.text) : 0;
        throw Failure{"Syntax error"};
    }

    int commandResult(const std::string& text) {
        // A separate Script keeps the inner command's result apart from the outer one, while both
        // work on the same globals and jobs in scene().
        Script inner([&] {
            std::vector<Token> tokens;
            if (!tokenize(text, tokens)) throw Failure{"Syntax error"};
            return tokens;
        }());
        inner.run();
        if (!inner.hasResult) throw Failure{"the command in backquotes gives no value"};
        return inner.lastResult;
    }

    // Consumes one statement whether or not run is set. The caller depends on that to find the
    // next statement after a skipped one.
    void statement(bool run) {
        if (accept(";")) return;
        if (accept("{")) {
            while (!accept("}")) {
                if (peek().kind == Token::Kind::end) throw Failure{"Syntax error"};
                statement(run);
            }
            return;
        }
        // Peeks without consuming, because the command branch needs this first word again when it
        // collects its list.
        const Token t = peek();
        if (t.kind == Token::Kind::word && t.text == "global") {
            next();
            const Token type = next();
            const Token name = next();
            if (type.text != "int" || name.kind != Token::Kind::variable) throw Failure{"Syntax error"};
            int initial = 0;
            if (peek().kind == Token::Kind::op && peek().text == "=") {
                next();
                initial = value(run);
            }
            // emplace leaves an existing entry alone: with $job at 4, "global int $job = -1;"
            // keeps 4. The initialiser has been evaluated by then in either case.
            if (run) scene().melGlobals.emplace(name.text, initial);
        } else if (t.kind == Token::Kind::word && t.text == "if") {
            next();
            expect("(");
            const int left = value(run);
            const Token op = next();
            const int right = value(run);
            expect(")");
            // An unknown operator throws even in skipped code. When run is false both sides may be
            // placeholder zeros, which does no harm because the next line combines holds with run.
            const bool holds = op.text == "<"    ? left < right
                               : op.text == "<=" ? left <= right
                               : op.text == ">"  ? left > right
                               : op.text == ">=" ? left >= right
                               : op.text == "==" ? left == right
                               : op.text == "!=" ? left != right
                                                 : throw Failure{"Syntax error"};
            statement(run && holds);
            // Returns before the separator check, since the body has consumed its own ending. In
            // "if ($a < 0) { } $a = 1;" nothing stands between the brace and the next statement.
            return;
        } else if (t.kind == Token::Kind::variable) {
            next();
            const Token op = next();
            if (op.text != "=") throw Failure{"Syntax error"};
            const int v = value(run);
            if (run) variable(t.text) = v;
        } else if (t.kind == Token::Kind::word) {
            std::vector<std::string> words;
            while (peek().kind != Token::Kind::end && !(peek().kind == Token::Kind::punct)) {
                const Token w = next();
                // Commands receive values, not names: with $j at 1, "scriptJob -kill $j" becomes
                // the words scriptJob, -kill, 1.
                words.push_back(w.kind == Token::Kind::variable ? (run ? std::to_string(variable(w.text)) : "0")
                                                                : w.text);
            }
            if (run) command(words);
        } else {
            throw Failure{"Syntax error"};
        }
        // A closing brace also ends a statement but is left in place, because the enclosing
        // block's loop has to consume it.
        if (!accept(";") && !(peek().kind == Token::Kind::punct && peek().text == "}") &&
            peek().kind != Token::Kind::end)
            throw Failure{"Syntax error"};
    }

    void command(const std::vector<std::string>& words) {
        Scene& s = scene();
        // Cleared first, so a command without a numeric answer does not pass on the value of the
        // one before it.
        hasResult = false;
        if (words.front() != "scriptJob") {
            std::string text;
            for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
            CommandResult r;
            if (!runText(text, false, &r)) throw Failure{};
            hasResult = !r.numbers.empty();
            if (hasResult) lastResult = static_cast<int>(r.numbers.front());
            return;
        }
        // Extra words are accepted, which lets "-kill 1 -force" through; the -event form below
        // needs exactly four words.
        if (words.size() >= 3 && words[1] == "-kill") {
            const int id = std::atoi(words[2].c_str());
            for (auto job = s.scriptJobs.begin(); job != s.scriptJobs.end(); ++job)
                if (job->id == id) {
                    // Erasing invalidates job, so the loop must be left at once.
                    s.scriptJobs.erase(job);
                    return;
                }
            throw Failure{"Job number " + words[2] + " does not exist."};
        }
        if (words.size() == 4 && words[1] == "-event") {
            static const char* known[] = {"workspaceChanged", "SceneOpened", "NewSceneOpened",
                                          "SelectionChanged", "timeChanged", "idle"};
            bool found = false;
            for (const char* k : known) found = found || words[2] == k;
            if (!found) throw Failure{"Unknown event: " + words[2]};
            // The id counter only moves forward here, so killing job 1 does not free its number
            // and the next job gets 2.
            s.scriptJobs.push_back(Scene::ScriptJob{s.nextScriptJob++, words[2], words[3]});
            lastResult = s.scriptJobs.back().id;
            hasResult = true;
            return;
        }
        throw Failure{"scriptJob: the stand-in knows -event <event> <command> and -kill <job>"};
    }

    std::vector<Token> tokens_;
    size_t at_ = 0;
};

}  // namespace

// The return value says whether the text was taken as a script, and status says how it went. On
// false, neither status nor result has been touched.
bool runMelScript(const std::string& text, MStatus& status, CommandResult* result) {
    std::vector<Token> tokens;
    if (!tokenize(text, tokens)) return false;
    // Refers into tokens, so it must be used before the move into Script below. front() is valid
    // because a successful tokenize adds at least the end token.
    const Token& first = tokens.front();
    const bool script = first.kind == Token::Kind::variable ||
                        (first.kind == Token::Kind::word &&
                         (first.text == "global" || first.text == "if" || first.text == "scriptJob"));
    if (!script) return false;
    // Logged before running, so scripts that fail appear in melLog too.
    scene().melLog.push_back(text);
    Script run(std::move(tokens));
    try {
        run.run();
    } catch (const Failure& failure) {
        if (!failure.message.empty()) MGlobal::displayError(MString(failure.message));
        status = MStatus(MStatus::kFailure, MString(failure.message));
        return true;
    }
    // A script whose last command gave no number leaves the caller's result as it was.
    if (result && run.hasResult) {
        result->kind = CommandResult::Kind::integer;
        result->numbers = {static_cast<double>(run.lastResult)};
    }
    status = MStatus::kSuccess;
    return true;
}

// Test access.
int melGlobalInt(const std::string& name, bool* exists) {
    const auto found = scene().melGlobals.find(name);
    // A missing global also returns 0, so exists is what separates it from one holding 0. The name
    // needs its leading $.
    if (exists) *exists = found != scene().melGlobals.end();
    return found != scene().melGlobals.end() ? found->second : 0;
}

std::vector<std::string> scriptJobs() {
    std::vector<std::string> out;
    for (const auto& job : scene().scriptJobs)
        out.push_back(std::to_string(job.id) + " " + job.event + " " + job.command);
    return out;
}

}  // namespace mayastandin
