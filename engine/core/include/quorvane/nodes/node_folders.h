#pragma once

// The folders node files (.qvnode) are found in, in search order: the
// folders of QUORVANE_NODE_PATH (';' separated), the user's node folder,
// then the folder shipped with the host. Folder texts are UTF-8 and passed
// on unchanged; nothing here tests or creates a folder.

#include <string>
#include <vector>

namespace quorvane {

// QUORVANE_USER_NODES when set and not empty, else Documents/Quorvane/nodes
// under the user's profile (forward slashes), else "".
std::string nodeUserDir();

// Read anew at every call: no de-duplication, no existence test.
std::vector<std::string> nodeSearchDirs();

// The host's own folder of nodes ("" removes it); marks the library stale.
void setShippedNodeDir(const std::string& dir);
std::string shippedNodeDir();

// The next look at the library reads the folders again.
void refreshNodeLibrary();

}  // namespace quorvane
