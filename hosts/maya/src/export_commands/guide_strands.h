#pragma once

// The guide export's curves: the node's guide poses, or the guides of one
// group of its hierarchy, as strands.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>

namespace quorvane {
class GroomSession;
class GuideSet;
}  // namespace quorvane

namespace quorvane::maya {

class UnreadInputs;

// One strand per guide of two or more points, in order: its id, points and
// root, width 1 at every point.
StrandSet guidesToStrands(const GuideSet& guides);

// The guide strands at the current context. The group's session is built
// on the first call and kept in the holder; later calls set only its scalp
// and guide poses again. "<command>: no guide group named <name>" when the
// hierarchy has no such group; an engine error is reported after the
// command name. A guide cache that cannot be read is said once through
// `unread`, and the poses come from simGuides alone.
MStatus guideStrandsAt(const MString& command, const MObject& node, const std::string& group, bool poses,
                       std::unique_ptr<GroomSession>& session, StrandSet& strands, UnreadInputs& unread);

}  // namespace quorvane::maya
