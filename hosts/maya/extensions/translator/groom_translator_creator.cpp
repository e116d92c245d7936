// The creator of the groom translator. The translator's export (procedural
// and curves modes) lands with its own sources; until then the registered
// translator only makes its main curves node.

#include "translator_extension.h"

#include <translators/shape/ShapeTranslator.h>

namespace quorvane::maya {

namespace {
class GroomTranslator : public CShapeTranslator {
public:
    AtNode* CreateArnoldNodes() override { return AddArnoldNode("curves"); }
};
}  // namespace

void* createGroomTranslator() { return new GroomTranslator(); }

}  // namespace quorvane::maya
