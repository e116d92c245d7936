#include <quorvane/session/groom_session.h>
#include "simulation_record.h"

#include <quorvane/groom/simulation_bake.h>

#include <exception>
#include <new>

namespace quorvane {

VersionHold GroomSession::holdBakeVersions(HeldVersion which) const {
    VersionHold hold;
    for (const auto& [name, record] : simulations_) {
        if (!record->baked || !record->baked->holdVersion) continue;
        try {
            hold.add(record->baked->holdVersion(which));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Held or not, a bake the session reads refuses its frame when
            // it cannot be read; one it does not read is no reason to fail.
        }
    }
    return hold;
}

}  // namespace quorvane
