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
