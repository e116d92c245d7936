// The extension library MtoA loads: the extension's library, whole, behind
// the two entry points it exports.

#include "translator_extension.h"
