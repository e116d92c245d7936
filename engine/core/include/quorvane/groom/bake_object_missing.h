#pragma once
// A bake whose file holds no object of the bake's name: the file opened,
// yet it has nothing to attach, and attached it would stand for every time
// with no frame at any.
#include <quorvane/alembic/error.h>

#include <string>

namespace quorvane {

class BakeObjectMissing : public AlembicError {
public:
    BakeObjectMissing(const std::string& file, const std::string& object)
        : AlembicError("'" + file + "' holds no object named '" + object + "'") {}
};

}  // namespace quorvane
