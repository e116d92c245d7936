#pragma once

// The Python CrossStyle, FeatherMode, CardSettings, CardMesh and
// CardMesh.Card, and the card building, layout and preset functions.

#include <quorvane/cards/card_mesh.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>

namespace quorvane::py_bind {

using CardMeshClass = pybind11::class_<CardMesh, std::shared_ptr<CardMesh>>;

// A card read from CardMesh.cards: the mesh it was read from, shared, and its
// place there. A later layout of the Python mesh leaves it on that mesh.
struct CardRecord {
    std::shared_ptr<const CardMesh> mesh;
    std::size_t index = 0;

    const CardMesh::Card& card() const { return mesh->cards[index]; }
};

// The mesh a Python CardMesh holds.
std::shared_ptr<CardMesh> heldCardMesh(pybind11::handle object);
// Makes the Python CardMesh hold another mesh; objects that shared the old one
// (views, cards, strand sets' layers) keep it unchanged.
void replaceHeldCardMesh(pybind11::handle object, std::shared_ptr<CardMesh> mesh);

void bindCardMesh(pybind11::module_& module);

}  // namespace quorvane::py_bind
