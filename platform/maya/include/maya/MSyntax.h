#pragma once

// A command's flags and objects. Adding a flag whose short or long name is
// taken fails.

#include <maya/MStatus.h>
#include <maya/MString.h>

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
    MStatus addFlag(const char* shortName, const char* longName, MArgType a1 = kNoArg, MArgType a2 = kNoArg,
                    MArgType a3 = kNoArg, MArgType a4 = kNoArg, MArgType a5 = kNoArg, MArgType a6 = kNoArg);
    MStatus makeFlagMultiUse(const char* flag);
    MStatus makeFlagQueryWithFullArgs(const char* flag, bool listAsArgs);
    MStatus addArg(MArgType type);
    MStatus setObjectType(MObjectFormat format, unsigned int minimum = 0);
    MStatus setObjectType(MObjectFormat format, unsigned int minimum, unsigned int maximum);
    MStatus setMinObjects(unsigned int minimum);
    MStatus setMaxObjects(unsigned int maximum);
    void useSelectionAsDefault(bool value) { selectionDefault_ = value; }
    void enableQuery(bool value = true) { query_ = value; }
    void enableEdit(bool value = true) { edit_ = value; }
    bool canQuery() const { return query_; }
    bool canEdit() const { return edit_; }

    struct Flag {
        std::string shortName, longName;
        std::vector<MArgType> args;
        bool multiUse = false;
    };
    const std::vector<Flag>& standinFlags() const { return flags_; }
    const Flag* standinFlag(const std::string& name) const;
    const std::vector<MArgType>& standinArgs() const { return args_; }
    MObjectFormat standinObjectFormat() const { return objectFormat_; }
    unsigned int standinMinObjects() const { return minObjects_; }
    unsigned int standinMaxObjects() const { return maxObjects_; }
    bool standinSelectionDefault() const { return selectionDefault_; }

private:
    std::vector<Flag> flags_;
    std::vector<MArgType> args_;
    MObjectFormat objectFormat_ = kNone;
    unsigned int minObjects_ = 0;
    unsigned int maxObjects_ = 0xFFFFFFFFu;
    bool selectionDefault_ = false;
    bool query_ = false;
    bool edit_ = false;
};
