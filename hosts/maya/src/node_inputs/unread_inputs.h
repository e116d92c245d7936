#pragma once

// What an export's evaluations could not read and went on without (a guide
// cache, a simulation bake), said as a warning after the command's name,
// each text once an export: the file is written all the same, without that
// input, and the user learns which file to mend.

#include <maya/MString.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane::maya {

class NodeEvaluator;
struct NodeInputCache;
struct SimCacheInputs;

// What an evaluation that kept these inputs could not read and went on
// without: the guide cache ("guideCache: ...") and each bake not attached
// ("simCaches: <node>: ..."), each naming its file.
std::vector<std::string> unreadInputsOf(const NodeInputCache& inputs, const SimCacheInputs& bakes);

class UnreadInputs {
public:
    explicit UnreadInputs(const MString& command) : command_(command) {}

    // Warns of each of the evaluator's unread inputs not yet said.
    void sayNew(const NodeEvaluator& evaluator);
    void sayNew(const std::vector<std::string>& unread);

private:
    MString command_;
    std::set<std::string> said_;
};

}  // namespace quorvane::maya
