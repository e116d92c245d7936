#pragma once

// The Python StrandSet class: its registration, split by kind of member, and
// the copies the bindings make of a set.

#include <quorvane/foundation/strand_set.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace quorvane::py_bind {

using StrandSetClass = pybind11::class_<StrandSet, std::shared_ptr<StrandSet>>;

void bindStrandSet(pybind11::module_& module);
// The nine whole-array views, in their order.
void addStrandSetArrayViews(StrandSetClass& cls);
// The named channel members, in their order.
void addStrandSetChannels(StrandSetClass& cls);
// The instances property, after the channels.
void addStrandSetInstances(StrandSetClass& cls);

// A copy-on-write copy of source, except that every array of source a live
// writable view shows is copied at once: writes through that view then reach
// only source.
std::shared_ptr<StrandSet> copyStrandSet(const StrandSet& source);
// The set an engine call reads while the interpreter lock is released: a
// copy sharing source's arrays, so that another thread resizing source
// meanwhile replaces them instead of freeing them under the call, save the
// arrays a live writable view shows and the instance set, which are copied
// (another thread can change those in place). Raises
// ValueError with the first broken rule when source fails validate; null
// stays null.
std::shared_ptr<const StrandSet> strandsForCall(const StrandSet& source);
std::shared_ptr<const StrandSet> strandsForCall(const StrandSet* source);
// Gives a copy an instance set of its own. StrandSet.instances shares the
// set's object with Python, which may change it: the copies an engine call
// reads without the interpreter lock, and the engine's results handed to
// Python, are given one.
void ownInstances(StrandSet& copy);
// The engine's strands handed to Python: a copy sharing their arrays copy-on-
// write, with an instance set of its own (the engine reads its own again).
std::shared_ptr<StrandSet> strandsForPython(const StrandSet& engine);
// Records the storage a writable view was made over.
void noteWritableView(const std::shared_ptr<const void>& storage);

// Raises ValueError with the first broken rule when strand's offsets (and,
// with points, its points and widths) do not lie inside the arrays; strand
// itself must already be checked against the strand count.
void requireStrandInside(const StrandSet& set, std::size_t strand, bool points);
// Raises IndexError "strand index out of range" past the last strand.
void requireStrandIndex(const StrandSet& set, std::size_t strand);

}  // namespace quorvane::py_bind
