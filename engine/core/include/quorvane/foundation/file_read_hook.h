#pragma once

// Called by every reader of a file a frame may read (whole reads of
// pictures, tiles, groom and node files; the reads of archives kept open)
// with the path it read, once the read it gives back is done; empty by
// default. Tests publish the next version there, as another program would
// between two reads of one frame.

#include <functional>
#include <string>

namespace quorvane {

void setFileReadHook(std::function<void(const std::string& path)> hook);
void fileReadDone(const std::string& path);

}  // namespace quorvane
