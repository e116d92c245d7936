// The MEL "sets" command's edit form that puts objects into a set, as
// plug-ins run it to give a new mesh the default shading:
// sets -edit -forceElement <set> <member>... ("-e", "-fe" short). A shape
// that is forced into a shading group leaves the other shading groups it was
// in, as renderable partitions do in Maya.

#include "model/model.h"

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnSet.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MSelectionList.h>

#include <memory>

namespace mayastandin {

namespace {

// Runs the edit form of "sets" in three stages: it reads the flags, resolves the set and members
// to nodes, and only then changes memberships. Each change goes through a MembershipJournal, which
// notes the connection that came or went. If a change is refused, the journal is undone before the
// error is reported; on success it is handed to the caller inside the undo function. Errors go
// through failed, which both displays the message and returns it as the status.
MStatus failed(const std::string& message) {
    MGlobal::displayError(MString(message.c_str()));
    return MStatus(MStatus::kFailure, MString(message.c_str()));
}

// ": <reason>" of a refused membership change, empty when it gives none.
std::string becauseOf(const MStatus& status) {
    const MString reason = status.errorString();
    return reason.length() > 0 ? std::string(": ") + reason.asChar() : std::string();
}

// The memberships a force took away and gave, in order, so that a force that
// fails part way, or is undone, puts every set back as it was.
struct MembershipJournal {
    struct Change {
        bool added = false;
        size_t position = 0;  // where a removed connection was
        Connection connection;
    };
    std::vector<Change> changes;

    // Finds the connection that went by comparing the list before and after. With [a, b, c] turned
    // into [a, c], the first difference is at 1, so b is noted with position 1. If the last one
    // went, the size test catches it.
    MStatus remove(const MObject& set, const MObject& member) {
        const size_t count = scene().connections.size();
        std::vector<Connection> before = scene().connections;
        const MStatus status = MFnSet(set).removeMember(member);
        if (status && scene().connections.size() + 1 == count)
            for (size_t i = 0; i < before.size(); ++i)
                if (i >= scene().connections.size() || !sameConnection(before[i], scene().connections[i])) {
                    changes.push_back({false, i, before[i]});
                    break;
                }
        return status;
    }
    MStatus add(const MObject& set, const MObject& member) {
        const size_t count = scene().connections.size();
        const MStatus status = MFnSet(set).addMember(member);
        // A member already in the set succeeds without a new connection. Nothing is noted then, so
        // an undo does not take away a membership that was there before.
        if (status && scene().connections.size() == count + 1)
            changes.push_back({true, count, scene().connections.back()});
        return status;
    }
    void undo() {
        const QuietChanges undoing;
        // The order must be last to first for the positions to fit. If b at 1 and then a at 0 left
        // [a, b, c], putting a back at 0 and then b at 1 restores the list.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            const Connection& c = it->connection;
            if (it->added) {
                // An added connection is looked up by its ends, since its index may have shifted;
                // one that is already gone is skipped.
                const size_t at = findConnection(c.src.get(), c.srcPath, c.dst.get(), c.dstPath);
                if (at != static_cast<size_t>(-1)) removeConnectionAt(at);
            } else {
                connect(c.src, c.srcPath, c.dst, c.dstPath, it->position);
            }
        }
        // Emptying the journal makes a second undo do nothing.
        changes.clear();
    }
    static bool sameConnection(const Connection& a, const Connection& b) {
        return a.src == b.src && a.dst == b.dst && a.srcPath == b.srcPath && a.dstPath == b.dstPath;
    }
};

}  // namespace

// Returns false, with status untouched, when the words are not a "sets" command. True means that
// the command was handled, even if it failed, so the caller must read status. The undo function is
// filled in only on success and may be null.
bool runSetsCommand(const std::vector<std::string>& words, MStatus& status, std::function<void()>* undo) {
    if (words.empty() || words.front() != "sets") return false;
    bool edit = false;
    std::string setName;
    std::vector<std::string> members;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-e" || w == "-edit") {
            edit = true;
        } else if (w == "-fe" || w == "-forceElement") {
            if (i + 1 >= words.size()) {
                status = failed("sets: -forceElement needs a set");
                return true;
            }
            // The word after the flag is taken as the set whatever it looks like, and a repeated
            // flag replaces the earlier set.
            setName = words[++i];
        } else if (!w.empty() && w[0] == '-') {
            status = failed("sets: flag " + w + " is not supported here");
            return true;
        } else {
            members.push_back(w);
        }
    }
    if (!edit || setName.empty()) {
        status = failed("sets: only -edit -forceElement is supported here");
        return true;
    }
    MSelectionList setList;
    MObject set;
    if (!setList.add(MString(setName.c_str())) || !setList.getDependNode(0, set) || !set.hasFn(MFn::kSet)) {
        status = failed("No object matches name: " + setName);
        return true;
    }
    // All members are resolved before the first change, so one unknown name leaves the scene as it
    // was.
    std::vector<MObject> nodes;
    for (const std::string& name : members) {
        MSelectionList list;
        MDagPath path;
        // getDagPath fails for nodes outside the DAG, so such nodes cannot be members here.
        if (!list.add(MString(name.c_str())) || !list.getDagPath(0, path)) {
            status = failed("No object matches name: " + name);
            return true;
        }
        nodes.push_back(path.node());
    }
    const bool shading = set.hasFn(MFn::kShadingEngine);
    // The journal is shared because the undo function outlives this call.
    auto journal = std::make_shared<MembershipJournal>();
    for (const MObject& node : nodes) {
        if (shading) {
            std::vector<MObject> others;
            // The target group is left out, so a member already in it stays there and the add
            // below changes nothing.
            for (MItDependencyNodes it(MFn::kShadingEngine); !it.isDone(); it.next())
                if (it.thisNode() != set && MFnSet(it.thisNode()).isMember(node)) others.push_back(it.thisNode());
            for (const MObject& other : others)
                if (const MStatus removed = journal->remove(other, node); !removed) {
                    // This takes back the changes of earlier members as well, not just those of
                    // the current one.
                    journal->undo();
                    status = failed("sets: cannot take a member out of " +
                                    std::string(MFnDependencyNode(other).name().asChar()) + becauseOf(removed));
                    return true;
                }
        }
        if (const MStatus added = journal->add(set, node); !added) {
            journal->undo();
            status = failed("sets: cannot add a member to " + setName + becauseOf(added));
            return true;
        }
    }
    if (undo) *undo = [journal] { journal->undo(); };
    status = MStatus::kSuccess;
    return true;
}

}  // namespace mayastandin
