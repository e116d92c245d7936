ORDER = [
    "NO_GROUP", "GuideHierarchy", "BrushMode", "brush_mode_from_string", "brush_mode_name", "TubeChannel",
    "BrushSettings", "keep_off_scalp", "mirror_point", "mirror_vector", "apply_brush_stamp", "apply_brush_stroke",
    "PlaceSettings", "place_guide", "place_guides", "draw_guide", "place_straight_guide", "guides_at",
    "guides_in_lasso", "soft_selection", "mirror_selection", "CorrectiveLayer", "Correctives",
    # after the classes they take, so that help() names them
    "PartSet", "FlowSet", "apply_brush_stamp_to_flow", "apply_brush_stroke_to_flow", "apply_brush_stamp_to_parts",
    "apply_brush_stroke_to_parts",
]


def test_registration_order(q):
    names = list(vars(q))
    positions = [names.index(name) for name in ORDER]
    assert positions == sorted(positions)


def test_every_parameter_has_a_name(q):
    h = q.GuideHierarchy()
    group = h.add_group(name="g", parent=q.NO_GROUP)
    gid = h.add_guide(group=group, points=[(0, 0, 0), (0, 0, 1)], id=q.NO_GUIDE)
    assert h.guide_points(id=gid)[1] == q.Vec3(0, 0, 1)
    assert q.guides_at(hierarchy=h, level=-1, group="", hidden_groups=set()) == [gid]
    assert q.soft_selection(hierarchy=h, selected=[gid], radius=0.0) == {gid: 1.0}
    assert q.mirror_selection(hierarchy=h, selected=[gid], axis=0, center=0.0, tolerance=0.0) == [gid]
