/*
 * Wraps a node type's numeric id; a default one is 0, and equality compares the numbers.
 */
#pragma once

class MTypeId {
public:
    MTypeId() = default;
    MTypeId(unsigned int id) : id_(id) {}
    unsigned int id() const { return id_; }
    bool operator==(const MTypeId& o) const { return id_ == o.id_; }
    bool operator!=(const MTypeId& o) const { return id_ != o.id_; }

private:
    unsigned int id_ = 0;
};
