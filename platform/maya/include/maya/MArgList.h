/*
 * Holds a command's arguments as a list of strings and hands them out by index as the type the
 * caller asks for. MArgParser takes such a list as its input and also fills one for a flag's
 * arguments.
 */
#pragma once

// A command's words, as the dispatcher split them.

#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

#include <vector>

class MArgList {
public:
    MArgList() = default;
    unsigned int length(MStatus* status = nullptr) const;
    bool asBool(unsigned int index, MStatus* status = nullptr) const;
    int asInt(unsigned int index, MStatus* status = nullptr) const;
    double asDouble(unsigned int index, MStatus* status = nullptr) const;
    MString asString(unsigned int index, MStatus* status = nullptr) const;
    unsigned int flagIndex(const char* shortFlag, const char* longFlag = nullptr) const;
    MStatus addArg(const MString& word);
    // Words are the only storage, so numbers and booleans are kept as text too.
    MStatus addArg(int value);
    MStatus addArg(double value);
    MStatus addArg(bool value);
    // The largest 32-bit value, which flagIndex returns when the flag is not among the words.
    static const unsigned int kInvalidArgIndex = 0xFFFFFFFFu;

    const std::vector<MString>& standinWords() const { return words_; }

private:
    std::vector<MString> words_;
};
