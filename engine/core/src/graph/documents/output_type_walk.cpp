#include "output_type_walk.h"

#include <quorvane/graph/operator.h>

#include <string>

namespace quorvane {

OutputTypeStep outputTypeStep(const GraphNode& g, std::size_t index) {
    OutputTypeStep step;
    const std::vector<PortSpec> outs = g.op->outputs();
    if (index >= outs.size()) throw GraphError(g.op->typeName() + " has no output " + std::to_string(index));
    if (outs[index].type != PortType::Curves) {
        step.resolved = step.declared = true;
        step.type = outs[index].type;
        return step;
    }
    std::size_t slot = 0;
    if (const std::optional<CurvesOutput> known = g.op->curvesOutput(index)) {
        if (known->type != PortType::Curves || !known->passesInput) {
            step.resolved = true;
            step.type = known->type;
            return step;
        }
        slot = *known->passesInput;
    } else {
        const std::vector<PortSpec> ins = g.op->inputs();
        slot = ins.size();
        for (std::size_t i = 0; i < ins.size(); ++i) {
            if (ins[i].type == PortType::Curves) {
                slot = i;
                break;
            }
        }
        if (slot == ins.size()) {
            step.resolved = true;
            return step;
        }
    }
    if (slot >= g.inputSources.size() || g.inputSources[slot] == 0) {
        step.resolved = true;
        return step;
    }
    step.next = g.inputSources[slot];
    step.nextOutput = static_cast<std::size_t>(slot < g.inputOutputs.size() ? g.inputOutputs[slot] : 0);
    return step;
}

PortType OutputTypeWalk::reached(const Answer& answer) {
    if (answer.endless) return PortType::Curves;
    const bool inReach = answer.declared ? answer.hops <= kOutputTypeHops : answer.hops < kOutputTypeHops;
    return inReach ? answer.type : PortType::Curves;
}

void OutputTypeWalk::keep(const Key& key, const Answer& answer) {
    // The node first: an answer kept for a node wiringChanged does not know
    // would outlive its rewiring.
    keptNodes_.insert(key.node);
    kept_[key] = answer;
}

PortType OutputTypeWalk::typeOf(uint32_t id, std::size_t outputIndex) {
    // The last walk's marks go one by one: clear() would zero every bucket
    // the map ever grew to, a thousand for each output asked after one long
    // walk.
    for (const Key& key : path_) onPath_.erase(key);
    path_.clear();
    Key key{id, outputIndex};
    Answer end;
    for (;;) {
        if (const auto kept = kept_.find(key); kept != kept_.end()) {
            end = kept->second;
            break;
        }
        if (const auto seen = onPath_.find(key); seen != onPath_.end()) {
            // Round a loop: no output on it, nor any leading to it, ever ends.
            end.endless = true;
            break;
        }
        // Past the hops outputType takes, it has given up: so does this walk,
        // keeping nothing (the outputs on the way may still end in reach).
        if (path_.size() > kOutputTypeHops) return PortType::Curves;
        const OutputTypeStep step = outputTypeStep(graph_.node(key.node), key.output);
        if (step.resolved) {
            end.type = step.type;
            end.declared = step.declared;
            end.hops = 0;
            keep(key, end);
            break;
        }
        // In this order, so that a mark never outlives the walk when an
        // allocation fails between.
        path_.push_back(key);
        onPath_.emplace(key, path_.size() - 1);
        key = Key{step.next, step.nextOutput};
    }
    // Every output on the way ends where the last one does, one hop further
    // each step back.
    for (std::size_t i = path_.size(); i-- > 0;) {
        if (!end.endless) ++end.hops;
        keep(path_[i], end);
    }
    return reached(kept_.at(Key{id, outputIndex}));
}

void OutputTypeWalk::wiringChanged(uint32_t id) {
    // What was kept for an output is kept for every output its walk passed,
    // so a node nothing kept was passed by no kept walk.
    if (!keptNodes_.count(id)) return;
    // Let go, not cleared: clear() zeroes every bucket the maps ever grew
    // to, so a batch that keeps many answers and then rewires node after
    // node would pay for all of them again at each.
    kept_ = decltype(kept_)();
    keptNodes_ = decltype(keptNodes_)();
}

}  // namespace quorvane
