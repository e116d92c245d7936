/*
 * Turns guides into strands for an export, along two paths. When poses are asked for, the node's
 * guide poses are read and converted with no session involved. Otherwise a session kept by the
 * caller gives the hierarchy, and one group of it is flattened. Both paths convert through
 * guidesToStrands, and a standard exception from either becomes a command error.
 */
#include "guide_strands.h"

#include "command_frame.h"
#include "guide_reading.h"
#include "node_inputs.h"
#include "scalp_map_reading.h"
#include "scene_folders.h"
#include "unread_inputs.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <exception>

namespace quorvane::maya {

StrandSet guidesToStrands(const GuideSet& guides) {
    StrandSet strands;
    for (const Guide& guide : guides.guides) {
        if (guide.points.size() < 2) continue;
        strands.addStrand(guide.id, guide.points, std::vector<float>(guide.points.size(), 1.0f), guide.root);
    }
    return strands;
}

MStatus guideStrandsAt(const MString& command, const MObject& node, const std::string& group, bool poses,
                       std::unique_ptr<GroomSession>& session, StrandSet& strands, UnreadInputs& unread) {
    try {
        // Emptied first, so a call that fails does not leave an earlier frame's strands with the
        // caller.
        strands = StrandSet();
        std::string note;
        if (poses) {
            const std::shared_ptr<const GuideSet> posed = readGuidePoses(node, nullptr, &note);
            if (!note.empty()) unread.sayNew({note});
            // With no poses to read the strands stay empty and the call still succeeds.
            if (posed) strands = guidesToStrands(*posed);
            return MStatus::kSuccess;
        }
        if (!session) {
            std::string mapsText;
            session = std::make_unique<GroomSession>(readNodeInputs(node, nullptr, &mapsText));
            session->setScalpMapsJson(mapsText);
            session->setPathResolver(nodeResolver(node));
        } else {
            session->setScalp(readScalpWithMaps(node, nullptr, nullptr, false));
            session->setGuidePoses(readGuidePoses(node, nullptr, &note));
            if (!note.empty()) unread.sayNew({note});
        }
        const std::shared_ptr<const GuideHierarchy> hierarchy = session->hierarchy();
        // Id 0 means no group, so a null hierarchy and an unknown name end in the same error, and
        // the dereference after it is reached with a hierarchy in hand.
        const int32_t id = hierarchy ? hierarchy->findGroup(group) : 0;
        if (id == 0) return reportCommandError(command, MString("no guide group named ") + group.c_str());
        strands = guidesToStrands(hierarchy->flattenGroup(id));
        return MStatus::kSuccess;
    } catch (const std::exception& error) {
        return reportCommandError(command, error.what());
    }
}

}  // namespace quorvane::maya
