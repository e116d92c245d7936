#pragma once

#include <maya/MArgParser.h>
#include <maya/MSelectionList.h>

class MArgDatabase : public MArgParser {
public:
    MArgDatabase() = default;
    MArgDatabase(const MSyntax& syntax, const MArgList& args, MStatus* status = nullptr);
    using MArgParser::getFlagArgument;
    using MArgParser::getObjects;
    MStatus getFlagArgument(const char* flag, unsigned int index, MSelectionList& list) const;
    // The objects named, or the active selection when none is and the
    // syntax says so; min and max counts are checked when the database is made.
    MStatus getObjects(MSelectionList& list) const;

private:
    MSelectionList selection_;
};
