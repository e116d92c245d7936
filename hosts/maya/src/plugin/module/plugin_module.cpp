// The plug-in library itself: the frame's library, whole, behind the two
// entry points it exports.

#include "plugin_entry.h"
