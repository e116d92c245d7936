// MArgList, MSyntax, MArgParser and MArgDatabase.

#include "model/model.h"

#include <quorvane/platform/c_number.h>

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MGlobal.h>
#include <maya/MSyntax.h>

#include <cctype>
#include <cstdlib>

using namespace mayastandin;

namespace {
// Lets callers pass a null status when they do not want the outcome.
void set(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

bool isInteger(const std::string& t) { return MString(t.c_str()).isInt(); }

// The conversion must consume the whole word, so "1.5x" is refused. The empty word is rejected
// first because its end pointer would already sit on the terminator and look like a full match.
bool isNumber(const std::string& t) {
    if (t.empty()) return false;
    char* end = nullptr;
    quorvane::platform::strtodC(t.c_str(), &end);
    return *end == '\0';
}

// The match is exact and case-sensitive: "True" and "2" are not booleans.
bool isBooleanWord(const std::string& t) {
    return t == "true" || t == "false" || t == "on" || t == "off" || t == "yes" || t == "no" || t == "1" || t == "0";
}

// Names the type for error messages, folding the several numeric kinds into "int" and "float".
const char* kindName(MSyntax::MArgType type) {
    switch (type) {
        case MSyntax::kBoolean:
            return "boolean";
        case MSyntax::kLong:
        case MSyntax::kUnsigned:
            return "int";
        case MSyntax::kDouble:
        case MSyntax::kDistance:
        case MSyntax::kAngle:
        case MSyntax::kTime:
            return "float";
        default:
            return "string";
    }
}

// Checks a word against its declared type before it is stored. Types without a case, strings among
// them, accept any word, even one that starts with a dash.
bool fits(MSyntax::MArgType type, const std::string& word) {
    switch (type) {
        case MSyntax::kBoolean:
            return isBooleanWord(word);
        case MSyntax::kLong:
            return isInteger(word);
        case MSyntax::kUnsigned:
            // The sign is tested on the text, so "-3" is an integer but does not fit an unsigned
            // argument.
            return isInteger(word) && word[0] != '-';
        case MSyntax::kDouble:
        case MSyntax::kDistance:
        case MSyntax::kAngle:
        case MSyntax::kTime:
            return isNumber(word);
        default:
            return true;
    }
}

// A negative number such as "-5" is a value, not a flag, and so is a lone "-". Without the number
// test, negative arguments and objects would be taken for flags.
bool looksLikeFlag(const std::string& word) { return word.size() > 1 && word[0] == '-' && !isNumber(word); }

// Shows the message and also returns it in the status, so each failure is displayed where it is
// found and callers only pass the status on.
MStatus parseFailure(const std::string& text) {
    MGlobal::displayError(MString(text));
    return MStatus(MStatus::kInvalidParameter, MString(text));
}
}  // namespace

unsigned int MArgList::length(MStatus* status) const {
    set(status, MStatus::kSuccess);
    return static_cast<unsigned int>(words_.size());
}

// False is returned both for a false word and for a missing or unrecognised one; only the status
// tells them apart.
bool MArgList::asBool(unsigned int i, MStatus* status) const {
    if (i >= words_.size() || !isBooleanWord(words_[i].asChar())) {
        set(status, MStatus::kInvalidParameter);
        return false;
    }
    set(status, MStatus::kSuccess);
    const std::string w = words_[i].asChar();
    return w == "true" || w == "on" || w == "yes" || w == "1";
}

// Zero with kInvalidParameter means the word is missing or not an integer, whereas a real "0"
// comes with success.
int MArgList::asInt(unsigned int i, MStatus* status) const {
    if (i >= words_.size() || !isInteger(words_[i].asChar())) {
        set(status, MStatus::kInvalidParameter);
        return 0;
    }
    set(status, MStatus::kSuccess);
    return words_[i].asInt();
}

double MArgList::asDouble(unsigned int i, MStatus* status) const {
    if (i >= words_.size() || !isNumber(words_[i].asChar())) {
        set(status, MStatus::kInvalidParameter);
        return 0.0;
    }
    set(status, MStatus::kSuccess);
    return words_[i].asDouble();
}

MString MArgList::asString(unsigned int i, MStatus* status) const {
    set(status, i < words_.size() ? MStatus::kSuccess : MStatus::kInvalidParameter);
    return i < words_.size() ? words_[i] : MString();
}

// Finds the first word equal to either spelling; a null spelling is skipped. It compares plain
// words, so a flag's argument with the same text also matches.
unsigned int MArgList::flagIndex(const char* shortFlag, const char* longFlag) const {
    for (size_t i = 0; i < words_.size(); ++i)
        if ((shortFlag && words_[i] == shortFlag) || (longFlag && words_[i] == longFlag))
            return static_cast<unsigned int>(i);
    return kInvalidArgIndex;
}

MStatus MArgList::addArg(const MString& word) {
    words_.push_back(word);
    return MStatus::kSuccess;
}
// The list stores only text, so numbers and booleans are converted to words here and parsed back
// by the as... readers.
MStatus MArgList::addArg(int value) { return addArg(MString(std::to_string(value))); }
MStatus MArgList::addArg(double value) {
    MString text;
    text.set(value, 17);
    return addArg(text);
}
MStatus MArgList::addArg(bool value) { return addArg(MString(value ? "true" : "false")); }

// Either spelling finds the flag. The pointer refers into the syntax's own flag list, so do not
// keep it across an addFlag.
const MSyntax::Flag* MSyntax::standinFlag(const std::string& name) const {
    for (const Flag& f : d_->flags)
        if (f.shortName == name || f.longName == name) return &f;
    return nullptr;
}

// Both spellings are required and need a dash plus at least one character. Nothing is stored
// unless all checks pass.
MStatus MSyntax::addFlag(const char* s, const char* l, MArgType a1, MArgType a2, MArgType a3, MArgType a4, MArgType a5,
                         MArgType a6) {
    const std::string shortName = s ? s : "", longName = l ? l : "";
    if (shortName.size() < 2 || shortName[0] != '-' || longName.size() < 2 || longName[0] != '-')
        return MStatus(MStatus::kInvalidParameter, "a flag is '-' and a name");
    // The query and edit spellings are reserved only while the syntax has that mode enabled;
    // otherwise a command may define -q or -e itself.
    auto taken = [this](const std::string& n) {
        return standinFlag(n) ||
               ((d_->query && (n == "-q" || n == "-query")) || (d_->edit && (n == "-e" || n == "-edit")));
    };
    if (taken(shortName) || taken(longName))
        return MStatus(MStatus::kInvalidParameter,
                       MString("the flag ") + shortName.c_str() + "/" + longName.c_str() + " is already defined");
    Flag f;
    f.shortName = shortName;
    f.longName = longName;
    // Unused parameters are dropped, so args holds just the real types in order and its size is
    // the number of words the flag consumes.
    for (MArgType a : {a1, a2, a3, a4, a5, a6})
        if (a != kNoArg && a != kInvalidArgType) f.args.push_back(a);
    d_->flags.push_back(f);
    return MStatus::kSuccess;
}

MStatus MSyntax::makeFlagMultiUse(const char* flag) {
    for (Flag& f : d_->flags)
        if (f.shortName == flag || f.longName == flag) {
            f.multiUse = true;
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}

MStatus MSyntax::makeFlagQueryWithFullArgs(const char* flag, bool) {
    return standinFlag(flag ? flag : "") ? MStatus::kSuccess : MStatus::kInvalidParameter;
}

// The order of calls is the order in which the parser expects the words after the flags.
MStatus MSyntax::addArg(MArgType type) {
    d_->args.push_back(type);
    return MStatus::kSuccess;
}

// Leaves the maximum as it was; use the overload below to set both limits.
MStatus MSyntax::setObjectType(MObjectFormat format, unsigned int minimum) {
    d_->objectFormat = format;
    d_->minObjects = minimum;
    return MStatus::kSuccess;
}

MStatus MSyntax::setObjectType(MObjectFormat format, unsigned int minimum, unsigned int maximum) {
    // Checked before any write, so a refused range leaves the previous settings intact.
    if (maximum < minimum) return MStatus::kInvalidParameter;
    d_->objectFormat = format;
    d_->minObjects = minimum;
    d_->maxObjects = maximum;
    return MStatus::kSuccess;
}

MStatus MSyntax::setMinObjects(unsigned int minimum) {
    d_->minObjects = minimum;
    return MStatus::kSuccess;
}

MStatus MSyntax::setMaxObjects(unsigned int maximum) {
    d_->maxObjects = maximum;
    return MStatus::kSuccess;
}

// Parses in three stages that share the index i: flags, then the fixed command arguments, then
// objects. With -r taking a double, "-r 0.5 ballA" records a use of -r at position 0 with argument
// 0.5, and i reaches 2, where ballA ends the flag stage and becomes an object. The first failure
// skips the later stages.
MArgParser::MArgParser(const MSyntax& syntax, const MArgList& args, MStatus* status) : syntax_(syntax) {
    const std::vector<MString>& words = args.standinWords();
    MStatus result;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string word = words[i].asChar();
        if (!looksLikeFlag(word)) break;
        Use u;
        // Taken before the argument loop moves i, so it is the position of the flag word itself.
        u.position = static_cast<unsigned int>(i);
        if (syntax.canQuery() && (word == "-q" || word == "-query")) {
            u.flag = "-q";
        } else if (syntax.canEdit() && (word == "-e" || word == "-edit")) {
            u.flag = "-e";
        } else {
            const MSyntax::Flag* f = syntax.standinFlag(word);
            if (!f) {
                result = parseFailure("Invalid flag '" + word + "'");
                break;
            }
            u.flag = f->shortName;
            // uses_ holds only earlier uses at this point, so the first one passes and a repeat
            // fails unless the flag is multi-use.
            if (!f->multiUse && numberOfFlagUses(f->shortName.c_str()) > 0) {
                result = parseFailure("Flag '" + word + "' can only be used once");
                break;
            }
            // In query mode a flag takes no arguments.
            const bool query = isFlagSet("-q");
            // Query mode is known only from uses already recorded, so -q has to come before the
            // flags it affects. In "-r -q" the second word would be consumed as the argument of
            // -r.
            for (MSyntax::MArgType type : query ? std::vector<MSyntax::MArgType>() : f->args) {
                if (i + 1 >= words.size()) {
                    result = parseFailure("Flag '" + word + "' must be passed a " + kindName(type) + " argument");
                    break;
                }
                const std::string arg = words[++i].asChar();
                if (!fits(type, arg)) {
                    result = parseFailure("Flag '" + word + "' must be passed a " + kindName(type) +
                                          " argument, not '" + arg + "'");
                    break;
                }
                u.args.push_back(words[i]);
            }
            // The breaks above leave only the argument loop; this one leaves the flag loop before
            // an incomplete use is recorded.
            if (!result) break;
        }
        uses_.push_back(u);
    }
    if (result) {
        // Every declared argument is required. With one kLong declared, "4 ballA" stores "4" here
        // and leaves ballA to the object stage.
        for (MSyntax::MArgType type : syntax.standinArgs()) {
            if (i >= words.size()) {
                result = parseFailure(std::string("The command needs a ") + kindName(type) + " argument");
                break;
            }
            if (!fits(type, words[i].asChar())) {
                result = parseFailure(std::string("The command's argument must be a ") + kindName(type) + ", not '" +
                                      words[i].asChar() + "'");
                break;
            }
            commandArgs_.push_back(words[i++]);
        }
    }
    if (result) {
        // Once objects begin, a flag-like word is an error instead of an object, though a negative
        // number still passes.
        for (; i < words.size(); ++i) {
            if (looksLikeFlag(words[i].asChar())) {
                result = parseFailure(std::string("Flags must come before objects: '") + words[i].asChar() + "'");
                break;
            }
            objects_.push_back(words[i]);
        }
        if (result && syntax.standinObjectFormat() == MSyntax::kNone && !objects_.empty())
            result = parseFailure(std::string("The command takes no objects: '") + objects_.front().asChar() + "'");
    }
    if (status) *status = result;
}

// Uses are stored under the short name, so a long spelling is translated first, including the
// built-in -query and -edit. Unknown names pass through and match nothing. Returns null when there
// is no such use.
const MArgParser::Use* MArgParser::use(const char* flag, unsigned int index) const {
    const std::string name = flag ? flag : "";
    const MSyntax::Flag* f = syntax_.standinFlag(name);
    const std::string shortName = f ? f->shortName : (name == "-query" ? "-q" : name == "-edit" ? "-e" : name);
    unsigned int n = 0;
    // The && makes n advance only on matching uses, so index counts uses of this flag and not of
    // all flags.
    for (const Use& u : uses_)
        if (u.flag == shortName && n++ == index) return &u;
    return nullptr;
}

bool MArgParser::isFlagSet(const char* flag, MStatus* status) const {
    set(status, MStatus::kSuccess);
    return use(flag, 0) != nullptr;
}

// Asks for successive uses until one is missing; n ends as the count.
unsigned int MArgParser::numberOfFlagUses(const char* flag) const {
    unsigned int n = 0;
    while (use(flag, n)) ++n;
    return n;
}

// Here index selects an argument of the flag's first use; later uses of a multi-use flag are read
// with getFlagArgumentList. A missing flag or argument leaves value untouched, but a failed
// conversion overwrites it: reading "0.5" as int stores 0 and returns kInvalidParameter.
#define MAYASTANDIN_FLAG_ARG(TYPE, CONVERT)                                                        \
    MStatus MArgParser::getFlagArgument(const char* flag, unsigned int index, TYPE& value) const { \
        const Use* u = use(flag, 0);                                                               \
        if (!u || index >= u->args.size()) return MStatus::kInvalidParameter;                      \
        MArgList one;                                                                              \
        one.addArg(u->args[index]);                                                                \
        MStatus status;                                                                            \
        value = CONVERT;                                                                           \
        return status;                                                                             \
    }

MAYASTANDIN_FLAG_ARG(bool, one.asBool(0, &status))
MAYASTANDIN_FLAG_ARG(int, one.asInt(0, &status))
MAYASTANDIN_FLAG_ARG(unsigned int, static_cast<unsigned int>(one.asInt(0, &status)))
MAYASTANDIN_FLAG_ARG(double, one.asDouble(0, &status))
MAYASTANDIN_FLAG_ARG(MString, one.asString(0, &status))
#undef MAYASTANDIN_FLAG_ARG

MStatus MArgParser::getFlagArgumentList(const char* flag, unsigned int index, MArgList& args) const {
    // Unlike in getFlagArgument, index selects the use, and all of that use's arguments are
    // returned.
    const Use* u = use(flag, index);
    if (!u) return MStatus::kInvalidParameter;
    args = MArgList();
    for (const MString& a : u->args) args.addArg(a);
    return MStatus::kSuccess;
}

MStatus MArgParser::getFlagArgumentPosition(const char* flag, unsigned int index, unsigned int& position) const {
    const Use* u = use(flag, index);
    if (!u) return MStatus::kInvalidParameter;
    position = u->position;
    return MStatus::kSuccess;
}

// Tests the stored word, not the declared type, so "2" can be read as int or double. On failure
// value is left untouched.
MStatus MArgParser::getCommandArgument(unsigned int index, int& value) const {
    if (index >= commandArgs_.size() || !isInteger(commandArgs_[index].asChar())) return MStatus::kInvalidParameter;
    value = commandArgs_[index].asInt();
    return MStatus::kSuccess;
}

MStatus MArgParser::getCommandArgument(unsigned int index, double& value) const {
    if (index >= commandArgs_.size() || !isNumber(commandArgs_[index].asChar())) return MStatus::kInvalidParameter;
    value = commandArgs_[index].asDouble();
    return MStatus::kSuccess;
}

MStatus MArgParser::getCommandArgument(unsigned int index, MString& value) const {
    if (index >= commandArgs_.size()) return MStatus::kInvalidParameter;
    value = commandArgs_[index];
    return MStatus::kSuccess;
}

// Returns the object words as typed, replacing whatever the caller's array held.
MStatus MArgParser::getObjects(MStringArray& objects) const {
    objects.clear();
    for (const MString& o : objects_) objects.append(o);
    return MStatus::kSuccess;
}

// Runs the plain parse first, then resolves object names into a selection and checks the object
// count. Each stage runs only if the previous one succeeded, so one failure gives one message.
MArgDatabase::MArgDatabase(const MSyntax& syntax, const MArgList& args, MStatus* status) {
    MStatus result;
    // Parsing into a temporary and assigning it to the base catches the result locally, so the
    // checks below can still change it before the caller sees it.
    static_cast<MArgParser&>(*this) = MArgParser(syntax, args, &result);
    if (result && syntax.standinObjectFormat() == MSyntax::kSelectionList) {
        for (const MString& name : objects_) {
            if (!selection_.add(name)) {
                result = parseFailure(std::string("No object matches name: ") + name.asChar());
                break;
            }
        }
        // The active selection stands in only when no object was named, and only if the syntax
        // asks for it.
        if (result && objects_.empty() && syntax.standinSelectionDefault()) MGlobal::getActiveSelectionList(selection_);
    }
    if (result) {
        // Selection syntaxes count resolved entries because the active selection fills selection_
        // while objects_ stays empty. With two nodes selected and none named, the count is 2, not
        // 0.
        const unsigned int count = syntax.standinObjectFormat() == MSyntax::kSelectionList
                                       ? selection_.length()
                                       : static_cast<unsigned int>(objects_.size());
        if (syntax.standinObjectFormat() != MSyntax::kNone && count < syntax.standinMinObjects())
            result =
                parseFailure("The command needs at least " + std::to_string(syntax.standinMinObjects()) + " object(s)");
        else if (syntax.standinObjectFormat() != MSyntax::kNone && count > syntax.standinMaxObjects())
            result =
                parseFailure("The command takes at most " + std::to_string(syntax.standinMaxObjects()) + " object(s)");
    }
    if (status) *status = result;
}

// Reads the argument as a name and adds it to the list, without clearing what the caller already
// had there.
MStatus MArgDatabase::getFlagArgument(const char* flag, unsigned int index, MSelectionList& list) const {
    MString name;
    const MStatus status = MArgParser::getFlagArgument(flag, index, name);
    if (!status) return status;
    return list.add(name);
}

// Gives the resolved selection, which may come from the active selection; the string overload in
// the base gives only the typed words.
MStatus MArgDatabase::getObjects(MSelectionList& list) const {
    list = selection_;
    return MStatus::kSuccess;
}
