#pragma once

// Viewport 2.0's shade fragment library: fragments and fragment graphs
// registered from XML text and read back by name.

#include <maya/MString.h>

namespace MHWRender {

class MFragmentManager {
public:
    bool hasFragment(const MString& fragmentName) const;
    // The registered name (the root element's `name`), or an empty name when
    // the text is not a fragment (or graph) Maya accepts.
    MString addShadeFragmentFromBuffer(const char* buffer, bool hidden);
    MString addFragmentGraphFromBuffer(const char* buffer);
    bool getFragmentXML(const MString& fragmentName, MString& buffer) const;
};

}  // namespace MHWRender
