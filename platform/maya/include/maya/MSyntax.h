/*
 * Describes what a command accepts: its flags with their argument types, its plain arguments, its
 * object format and count limits, and whether it can be queried or edited. The command's setup
 * code fills it in through the add, make, set and enable calls, and the accessors let the argument
 * parsing side read it. Everything lives in one Data block behind a shared pointer.
 */
#pragma once

// A command's flags and objects. Adding a flag whose short or long name is
// taken fails. As the devkit's, copies share one syntax, so a command's
// appendSyntax can add to the syntax it was given.

#include <maya/MStatus.h>
#include <maya/MString.h>

#include <memory>
#include <string>
#include <vector>

class MSyntax {
public:
    enum MArgType {
        kInvalidArgType,
        kNoArg,
        kBoolean,
        kLong,
        kDouble,
        kString,
        kUnsigned,
        kDistance,
        kAngle,
        kTime,
        kSelectionItem,
        kLastArgType
    };
    enum MObjectFormat { kInvalidObjectFormat, kNone, kStringObjects, kSelectionList, kLastObjectFormat };

    MSyntax() = default;
    // Up to six argument types; slots left out stay kNoArg, so a flag given only its names takes
    // no arguments.
    MStatus addFlag(const char* shortName, const char* longName, MArgType a1 = kNoArg, MArgType a2 = kNoArg,
                    MArgType a3 = kNoArg, MArgType a4 = kNoArg, MArgType a5 = kNoArg, MArgType a6 = kNoArg);
    MStatus makeFlagMultiUse(const char* flag);
    MStatus makeFlagQueryWithFullArgs(const char* flag, bool listAsArgs);
    MStatus addArg(MArgType type);
    MStatus setObjectType(MObjectFormat format, unsigned int minimum = 0);
    MStatus setObjectType(MObjectFormat format, unsigned int minimum, unsigned int maximum);
    MStatus setMinObjects(unsigned int minimum);
    MStatus setMaxObjects(unsigned int maximum);
    // Writes through the shared block, so the change shows in every copy of this syntax.
    void useSelectionAsDefault(bool value) { d_->selectionDefault = value; }
    void enableQuery(bool value = true) { d_->query = value; }
    void enableEdit(bool value = true) { d_->edit = value; }
    bool canQuery() const { return d_->query; }
    bool canEdit() const { return d_->edit; }

    struct Flag {
        std::string shortName, longName;
        std::vector<MArgType> args;
        bool multiUse = false;
    };
    // Refers into the shared block: adding a flag through any copy may move the elements, so do
    // not keep pointers to them across an addFlag.
    const std::vector<Flag>& standinFlags() const { return d_->flags; }
    const Flag* standinFlag(const std::string& name) const;
    const std::vector<MArgType>& standinArgs() const { return d_->args; }
    MObjectFormat standinObjectFormat() const { return d_->objectFormat; }
    unsigned int standinMinObjects() const { return d_->minObjects; }
    unsigned int standinMaxObjects() const { return d_->maxObjects; }
    bool standinSelectionDefault() const { return d_->selectionDefault; }

private:
    struct Data {
        std::vector<Flag> flags;
        std::vector<MArgType> args;
        MObjectFormat objectFormat = kNone;
        unsigned int minObjects = 0;
        // The largest 32-bit value, which in effect means no upper limit on objects.
        unsigned int maxObjects = 0xFFFFFFFFu;
        bool selectionDefault = false;
        bool query = false;
        bool edit = false;
    };
    // A default-constructed syntax gets its own block, and copying shares it: after b = a,
    // b.enableQuery() makes a.canQuery() true. Moving from a syntax leaves this pointer null, so a
    // moved-from one must be assigned again before use.
    std::shared_ptr<Data> d_ = std::make_shared<Data>();
};
