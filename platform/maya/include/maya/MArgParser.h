/*
 * Turns a word list into flag uses, plain command arguments and object names, guided by an
 * MSyntax. Parsing belongs to the constructor, whose status tells whether the words fit. The query
 * methods are const and read what was stored then. MArgDatabase builds on the protected members
 * and adds selection lists.
 */
#pragma once

// Parses a command's words against its syntax. A wrong-kind argument, an
// unknown flag or a flag used twice that is not multi-use fails with the
// parser's message (logged as an error).

#include <maya/MArgList.h>
#include <maya/MDoubleArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>
#include <maya/MSyntax.h>

#include <map>
#include <string>
#include <vector>

class MArgParser {
public:
    MArgParser() = default;
    MArgParser(const MSyntax& syntax, const MArgList& args, MStatus* status = nullptr);
    virtual ~MArgParser() = default;

    bool isFlagSet(const char* flag, MStatus* status = nullptr) const;
    // Query and edit mode are ordinary flags, looked up by their short names.
    bool isQuery(MStatus* status = nullptr) const { return isFlagSet("-q", status); }
    bool isEdit(MStatus* status = nullptr) const { return isFlagSet("-e", status); }
    // Counts entries in uses_, so a multi-use flag given three times adds three, not one.
    unsigned int numberOfFlagsUsed() const { return static_cast<unsigned int>(uses_.size()); }
    unsigned int numberOfFlagUses(const char* flag) const;
    // The index picks an argument within the flag's first use; later uses are reached through
    // getFlagArgumentList.
    MStatus getFlagArgument(const char* flag, unsigned int index, bool& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, int& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, unsigned int& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, double& value) const;
    MStatus getFlagArgument(const char* flag, unsigned int index, MString& value) const;
    MStatus getFlagArgumentList(const char* flag, unsigned int use, MArgList& args) const;
    MStatus getFlagArgumentPosition(const char* flag, unsigned int use, unsigned int& position) const;
    MStatus getCommandArgument(unsigned int index, int& value) const;
    MStatus getCommandArgument(unsigned int index, double& value) const;
    MStatus getCommandArgument(unsigned int index, MString& value) const;
    MStatus getObjects(MStringArray& objects) const;

protected:
    // One occurrence of a flag with the arguments that belong to it.
    struct Use {
        std::string flag;  // the short name
        std::vector<MString> args;
        unsigned int position = 0;
    };
    const Use* use(const char* flag, unsigned int index) const;
    std::vector<Use> uses_;
    std::vector<MString> commandArgs_;
    std::vector<MString> objects_;
    MSyntax syntax_;
};
