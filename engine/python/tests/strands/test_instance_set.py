import copy
import gc

import pytest


def strands_with_ids(q, ids):
    strands = q.StrandSet()
    for i, strand_id in enumerate(ids):
        strands.add_strand(strand_id, [(i, 0, 0), (i, 1, 0), (i, 2, 0)])
    return strands


def instance(q, **fields):
    record = q.InstanceSet.Instance()
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def test_new_instance_defaults(q):
    record = q.InstanceSet.Instance()
    assert record.t == 1.0 and record.direction == (0, 1, 0)
    assert record.scale == 1.0 and record.aspect == 1.0
    assert record.rest_distance == -1.0 and record.rest_length == -1.0
    assert record.material == -1 and record.conform is True and record.deform_axis == 1
    assert record.orient == q.InstanceOrient.Strand
    assert record.prototype == 0 and record.strand == 0 and record.id == 0 and record.variant == 0
    assert not any([record.scale_by_width, record.pin_to_rest, record.fit_strand, record.on_skin, record.deform])
    assert record.meshed is False
    record.on_skin = True
    assert record.meshed
    record.on_skin = None
    record.deform = True
    assert record.meshed and record.on_skin is False


@pytest.mark.parametrize(
    "name, value", [("prototype", -1), ("variant", 70000), ("deform_axis", 256), ("strand", 1.5), ("orient", 1)]
)
def test_fields_refuse_values_out_of_their_type(q, name, value):
    record = q.InstanceSet.Instance()
    with pytest.raises(TypeError):
        setattr(record, name, value)
    record.material = -1
    record.deform_axis = 3
    assert record.deform_axis == 3


def test_orient_enumeration(q):
    orient = q.InstanceOrient
    assert orient(2) == orient.Root and orient.Root != 2
    assert int(orient.Random) == 3 and orient.Up.name == "Up"
    assert not hasattr(q, "Instance") and not hasattr(q, "Placed")
    with pytest.raises(TypeError, match="No constructor defined"):
        q.InstanceSet.Placed()


def test_empty_set_and_names(q):
    instances = q.InstanceSet()
    assert len(instances) == 0 and instances.empty
    assert instances.prototypes == [] and instances.materials == [] and instances.instances == []
    assert instances.resolve(strands_with_ids(q, [1])) == []
    assert [instances.prototype_index(n) for n in ("a", "a", "b")] == [0, 0, 1]
    assert instances.prototypes == ["a", "b"] and instances.empty
    instances.materials = ["m"]
    with pytest.raises(TypeError):
        instances.materials = "m"
    read = instances.prototypes
    read.append("c")
    assert instances.prototypes == ["a", "b"]


def test_instances_list_elements_refer_to_the_set(q):
    instances = q.InstanceSet()
    mine = instance(q, t=0.5)
    instances.instances = [mine]
    mine.t = 0.75
    assert instances.instances[0].t == 0.5
    read = instances.instances
    read.append(q.InstanceSet.Instance())
    assert len(instances) == 1
    instances.instances = read
    assert len(instances) == 2
    instances.instances[0].t = 0.25
    assert instances.instances[0].t == 0.25


def test_elements_survive_the_list_growing_and_shrinking(q):
    instances = q.InstanceSet()
    instances.instances = [instance(q, t=0.1)]
    first = instances.instances[0]
    other = q.InstanceSet()
    other.instances = [instance(q) for _ in range(64)]
    instances.append(other)
    first.t = 0.3
    assert instances.instances[0].t == pytest.approx(0.3)
    last = instances.instances[64]
    instances.instances = [instance(q)]
    with pytest.raises(IndexError, match="^instance index out of range$"):
        last.t
    with pytest.raises(IndexError, match="^instance index out of range$"):
        last.t = 0.5


@pytest.fixture(params=["own record", "element of a set"])
def record_and_read(request, q):
    """An Instance and a function reading it again: one made in Python, or an element of a set's instances list
    (read afresh from the set, so a change is seen only when it reached the set)."""
    if request.param == "own record":
        record = q.InstanceSet.Instance()
        return record, lambda: record
    instances = q.InstanceSet()
    instances.instances = [q.InstanceSet.Instance()]
    return instances.instances[0], lambda: instances.instances[0]


def test_class_typed_fields_refer_to_the_field(q, record_and_read):
    record, read_again = record_and_read
    direction = record.direction
    assert record.direction is direction
    direction.x = 5
    assert read_again().direction == (5, 1, 0)
    record.direction.z = 7
    assert read_again().direction == (5, 1, 7)
    # An enumeration member is a value: one kept aside still holds what was read.
    orient = record.orient
    assert orient != q.InstanceOrient.Root
    read_again().orient = q.InstanceOrient.Root
    assert orient != q.InstanceOrient.Root and read_again().orient == q.InstanceOrient.Root
    read_again().orient = orient
    assert read_again().orient == orient
    record.direction = (1, 2, 3)
    assert direction == (1, 2, 3)


def test_a_field_holds_its_owner_alive(q):
    instances = q.InstanceSet()
    instances.instances = [instance(q, direction=(1, 2, 3))]
    direction = instances.instances[0].direction
    own = q.InstanceSet.Instance().orient
    del instances
    gc.collect()
    assert direction == (1, 2, 3) and own == q.InstanceOrient.Strand
    direction.x = 4
    assert direction == (4, 2, 3)


def records_with(q, count, first):
    """`count` records, record i with direction (first + i, 1, 0) and orient Strand."""
    return [instance(q, direction=(first + i, 1, 0), orient=q.InstanceOrient.Strand) for i in range(count)]


# Every field of a bound class on an instance record (an enumeration member, orient, is a value): what a value of
# it looks like, a second value, and how a value is written through an object read earlier.
HELD_FIELDS = {
    "direction": ((3, 1, 0), (7, 8, 9), lambda held: setattr(held, "x", 42.0)),
}

# What moves the set's records under a field read from record 3 earlier, and what record 3 holds afterwards.
RECORD_MOVES = {
    "append another": (lambda q, s: s.append(set_of(q, records_with(q, 256, 100))), (3, 1, 0)),
    "append itself": (lambda q, s: s.append(s), (3, 1, 0)),
    "assign as many": (lambda q, s: setattr(s, "instances", records_with(q, 4, 10)), (13, 1, 0)),
    "assign more": (lambda q, s: setattr(s, "instances", records_with(q, 300, 20)), (23, 1, 0)),
}


def set_of(q, records):
    instances = q.InstanceSet()
    instances.instances = records
    return instances


@pytest.mark.parametrize("move", sorted(RECORD_MOVES))
@pytest.mark.parametrize("name", sorted(HELD_FIELDS))
def test_a_field_read_before_the_records_move_follows_its_position(q, name, move):
    """As the plain fields of the element it was read from, a held field goes on at its record's position, however
    the set's records were moved: it shows that record, is that record's field when read again, and a change made
    through it reaches the set."""
    instances = set_of(q, records_with(q, 4, 0))
    element = instances.instances[3]
    held = getattr(element, name)
    change, record_after = RECORD_MOVES[move]
    change(q, instances)
    assert held == record_after
    assert getattr(instances.instances[3], name) is held
    _, second, write_through = HELD_FIELDS[name]
    write_through(held)
    assert instances.instances[3].direction == (42, record_after[1], record_after[2])
    element.direction = second
    assert held == second and instances.instances[3].direction == second
    setattr(instances.instances[3], "orient", q.InstanceOrient.Random)
    assert instances.instances[3].orient == q.InstanceOrient.Random
    # Its neighbours were not reached.
    assert instances.instances[2].direction != (42, 1, 0) and instances.instances[2].orient == q.InstanceOrient.Strand


@pytest.mark.parametrize("name", sorted(HELD_FIELDS))
def test_a_held_field_past_the_last_record_keeps_what_it_showed_until_the_position_is_back(q, name):
    """Past the records of an assignment a held field shows its old record's value, reaching nothing, as the element
    it was read from raises there; once the position is back it is that record's field again."""
    instances = set_of(q, records_with(q, 4, 0))
    instances.instances[3].orient = q.InstanceOrient.Root
    element = instances.instances[3]
    held = getattr(element, name)
    instances.instances = records_with(q, 2, 50)
    with pytest.raises(IndexError, match="^instance index out of range$"):
        getattr(element, name)
    assert held == (3, 1, 0)
    held.y = 6
    assert held == (3, 6, 0)
    assert [r.direction for r in instances.instances] == [(50, 1, 0), (51, 1, 0)]
    instances.append(set_of(q, records_with(q, 3, 60)))
    assert getattr(element, name) is held
    assert held == (61, 1, 0)
    instances.instances[3].direction = (1, 2, 3)
    assert held == (1, 2, 3)


def test_a_field_dying_is_not_handed_out_again(q):
    """A weak reference's callback runs while its field object is being freed: reading the field there, and moving
    the records, gives a new object over the record."""
    import weakref

    instances = set_of(q, records_with(q, 4, 0))
    seen = []

    def read_again(_):
        instances.append(instances)
        fresh = instances.instances[3].direction
        fresh.z = 5
        seen.append(fresh)

    held = instances.instances[3].direction
    watch = weakref.ref(held, read_again)
    del held
    gc.collect()
    assert watch() is None and seen == [(3, 1, 5)]
    instances.append(instances)
    seen[0].x = 9
    assert instances.instances[3].direction == (9, 1, 5) and len(instances) == 16


def test_append_maps_names(q):
    target = q.InstanceSet()
    target.prototypes = ["a"]
    source = q.InstanceSet()
    source.prototypes = ["b", "a"]
    source.instances = [instance(q, prototype=0), instance(q, prototype=9, material=-1)]
    target.append(source)
    assert target.prototypes == ["a", "b"]
    assert [r.prototype for r in target.instances] == [1, 0]
    assert target.instances[1].material == -1
    with pytest.raises(RuntimeError, match="^$"):
        target.append(None)
    target.append(target)
    assert len(target) == 4 and target.prototypes == ["a", "b"]


def test_content_hash_compares_contents(q):
    def build():
        s = q.InstanceSet()
        s.prototypes = ["a"]
        s.instances = [instance(q, strand=3, t=0.5)]
        return s

    assert build().content_hash() == build().content_hash()
    changed = build()
    changed.instances[0].spin = 1.0
    assert changed.content_hash() != build().content_hash()


def test_resolve(q):
    instances = q.InstanceSet()
    instances.instances = [instance(q, strand=7, id=11), instance(q, strand=5, t=0.5), instance(q, strand=9)]
    assert instances.resolve(strands_with_ids(q, [1, 2])) == []
    strands = strands_with_ids(q, [5, 7, 5])
    placed = instances.resolve(strands, None)
    assert [p.index for p in placed] == [0, 1] and placed[0].id == 11
    assert tuple(placed[1].origin) == pytest.approx((0, 1, 0))
    for p in placed:
        m = p.matrix()
        assert len(m) == 16 and m[3] == m[7] == m[11] == 0 and m[15] == 1
        assert m[12:15] == list(p.origin)
    with pytest.raises(RuntimeError, match="^$"):
        instances.resolve(None)


def test_strand_set_carries_the_set_itself(q):
    strands = strands_with_ids(q, [1])
    assert strands.instances is None
    instances = q.InstanceSet()
    strands.instances = instances
    assert strands.instances is instances
    assert copy.deepcopy(strands).instances is instances
    strands.instances.prototype_index("x")
    assert instances.prototypes == ["x"]
    strands.instances = None
    assert strands.instances is None
