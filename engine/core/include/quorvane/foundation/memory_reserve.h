#pragma once

// Memory held back for the moment an allocation fails. Unwinding after a
// std::bad_alloc runs destructors, and some of them allocate (a JSON tree's
// frees its children through a list it grows); with nothing left they throw
// out of a noexcept destructor and the process ends. The first failed
// allocation gives the reserve up and is tried again in the room it left;
// only an allocation that fails with the reserve gone throws, and the
// unwinding and the answer that says what ran out then have room.

namespace quorvane {

// Installs the giving up once, and holds the reserve again when it was given
// up and can be had: called where a program or a call begins.
void holdMemoryReserve() noexcept;

// Gives the reserve up without failing anything: for allocations the C
// library makes for itself and ends the process when they fail (noting a
// thread's destructors), made when a trial allocation found no room.
void giveUpMemoryReserve() noexcept;

}  // namespace quorvane
