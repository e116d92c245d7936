"""Script mistakes the module turns into exceptions, the objects left as they were.

Each case that once killed the interpreter runs in a child interpreter: the child
must exit normally, having seen the exception."""
import os

import numpy as np
import pytest

from alembic_fixtures import few_strands, grid_mesh
from conftest import in_child
from session_fixtures import simulate_session
from tool_fixtures import COMB_PATH, groom_session, top_view

# Under the sanitizers a failed allocation through operator new ends the process rather than raising
# bad_alloc, so the cases that run out of memory run only in the release tree.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def test_a_scene_whose_file_lost_its_scalp_refuses_to_pose_it(q, tmp_path):
    path = str(tmp_path / "scalp.abc")
    with q.AlembicMeshWriter(path, "scalp", 0.0, 1.0 / 24) as w:
        for shift in (0.0, 0.5):
            w.write_frame(grid_mesh(q).with_points([(x + shift, y, z) for x, y, z in grid_mesh(q).points]))
    lines = in_child(q, f"""
        from alembic_fixtures import grid_mesh
        for drop in ("scalp", "data"):
            f = q.GroomFile(q.GroomData(scalp=grid_mesh(q)))
            f.scalp_cache = q.CacheRef({path!r}, "scalp")
            sc = q.GroomScene(f)
            assert sc.scalp_at(0.0).point_count == 9
            if drop == "scalp":
                sc.file.data.scalp = None
            else:
                sc.file.data = q.GroomData()
            for call in (lambda: sc.scalp_at(1 / 24), lambda: sc.scalp_at(0.0), lambda: sc.evaluate(1 / 24)):
                try:
                    call()
                    print("no error")
                except q.GroomFileError as error:
                    print(drop, error)
    """)
    assert lines == ["scalp the groom file has a scalp cache but no scalp"] * 3 + [
        "data the groom file has a scalp cache but no scalp"] * 3


def test_sizes_past_a_set_are_refused_before_it_changes(q):
    lines = in_child(q, f"""
        SANITIZED = {SANITIZED}
        from alembic_fixtures import few_strands
        cases = [("resize_uniform", (2, 2**63)), ("resize_uniform", (2**62, 4)), ("resize_uniform", (2**64 - 1, 0)),
                 ("resize", ([2**62],)), ("resize", ([2**63, 2**63, 2],))]
        if not SANITIZED:
            cases += [("resize_uniform", (2, 2**40)), ("resize", ([2**40, 2**40],))]
        for name, arguments in cases:
            s = few_strands(q)
            s.add_point_channel("w", 0.5)
            before = s.content_hash()
            try:
                getattr(s, name)(*arguments)
                print("no error")
            except (ValueError, MemoryError) as error:
                kind = type(error).__name__
            assert s.content_hash() == before and s.is_valid(), name
            assert (s.strand_count, s.point_count) == (3, 12)
            q.build_cards(s, None)
            print(kind, s.strand_points(2)[3] == q.Vec3(2, 0, 3))
    """)
    # Past what a set's arrays hold, or past what the process can take (refused before any array is made).
    assert lines == ["ValueError True"] * (5 if SANITIZED else 7)


def test_refused_sizes_say_why(q):
    s = few_strands(q)
    for call in (lambda: s.resize_uniform(2, 2**63), lambda: s.resize([2**62])):
        with pytest.raises(ValueError, match="^StrandSet::resize: more points than a strand set can hold$"):
            call()
    with pytest.raises(ValueError, match="^StrandSet::resize: more strands than a strand set can hold$"):
        s.resize_uniform(2**64 - 1, 1)
    s.resize_uniform(2, 3)
    assert (s.strand_count, s.point_count, list(s.offsets)) == (2, 6, [0, 3, 6])


def test_a_stroke_left_open_ends_on_its_own_groom(q):
    a, b = groom_session(q), groom_session(q)
    host_a, host_b = q.StrokeHost(a), q.StrokeHost(b)
    view = top_view(q)
    untouched = b.data.hierarchy_json
    tool = q.BrushTool(mode="comb", screen_radius=120)
    x, y = COMB_PATH[0]
    tool.press(host_a, view, x, y)
    for x, y in COMB_PATH[1:]:
        tool.drag(host_a, view, x, y)
    del host_a  # the tool keeps the host its stroke is open on
    tool.press(host_b, view, *COMB_PATH[0])  # ends the old stroke on A first
    assert a.data.hierarchy_json != untouched
    assert b.data.hierarchy_json == untouched and tool.stroking
    for x, y in COMB_PATH[1:]:
        tool.drag(host_b, view, x, y)
    assert tool.release(host_b, view) == "stroke"
    assert b.data.hierarchy_json != untouched and len(host_b.edits) == 1

    # A drag or release naming another host still goes to the stroke's own.
    c = groom_session(q)
    host_c = q.StrokeHost(c)
    tool.press(host_b, view, *COMB_PATH[0])
    before_b = b.data.hierarchy_json
    for x, y in COMB_PATH[1:]:
        tool.drag(host_c, view, x, y)
    assert tool.release(host_c, view) == "stroke"
    assert c.data.hierarchy_json == untouched and host_c.edits == []
    assert b.data.hierarchy_json != before_b and len(host_b.edits) == 2


def test_pressure_is_finite_and_scales_within_one(q):
    view = top_view(q)
    tool = q.BrushTool(mode="comb", screen_radius=120)
    host = q.StrokeHost(groom_session(q))
    for bad in (float("nan"), float("inf"), -float("inf")):
        for method, call in (("press", lambda: tool.press(host, view, 300, 300, pressure=bad)),
                             ("stroke", lambda: tool.stroke(host, view, COMB_PATH, pressure=bad))):
            with pytest.raises(ValueError, match="^" + method + ": 'pressure' has a value that is not a finite number$"):
                call()
        assert not tool.stroking and host.edits == []
    tool.press(host, view, *COMB_PATH[0])
    with pytest.raises(ValueError, match="^drag: 'pressure' has a value that is not a finite number$"):
        tool.drag(host, view, 310, 300, pressure=float("nan"))
    assert tool.release(host, view) == "stroke"

    # Past 1 a stroke does what full pressure does; below 0 what none does.
    def stroked(pressure):
        session = groom_session(q)
        q.BrushTool(mode="comb", screen_radius=120, pressure=True).stroke(q.StrokeHost(session), view, COMB_PATH,
                                                                          pressure=pressure)
        return session.data.hierarchy_json

    assert stroked(5.0) == stroked(1.0)
    assert stroked(-2.0) == stroked(0.0)
    assert stroked(1.0) != stroked(0.5)


def test_keyboard_interrupt_in_a_simulation_callable_stops_the_run(q):
    for stop in (KeyboardInterrupt, SystemExit):
        s = simulate_session(q)
        calls = []

        def progress(done, count):
            calls.append(done)
            if done == 2:
                raise stop()

        with pytest.raises(stop):
            s.simulate_to(6, progress=progress)
        assert calls == [1, 2]
        assert s.simulation_status()[0]["frames"] == 2

        s, fed = session_with_raising_feed(q, stop)
        with pytest.raises(stop, match="from the feed"):
            s.simulate_to(6, progress=lambda done, count: calls.append(done))
        assert len(fed) == 1

    # Other errors are listed, one line each.
    s = simulate_session(q)
    s.set_simulation_feed(lambda t: (_ for _ in ()).throw(ValueError("bad\nfeed")))
    errors = s.simulate_to(3)["errors"]
    assert errors and all("\n" not in e and "EMPTY MESSAGE" not in e for e in errors)
    assert errors[0] == "simulation: ValueError: bad"


def session_with_raising_feed(q, stop):
    """A simulating session whose feed records each time it is asked, then raises `stop`."""
    fed = []

    def feed(t):
        fed.append(t)
        raise stop("from the feed")

    s = simulate_session(q)
    s.set_simulation_feed(feed)
    return s, fed


def test_keyboard_interrupt_in_a_feed_during_an_evaluation_is_raised_again(q):
    calls = {
        "view": lambda s: s.view(time=0.25),
        "evaluate": lambda s: s.evaluate(seconds=0.25),
    }
    for stop in (KeyboardInterrupt, SystemExit):
        for name, call in calls.items():
            s, fed = session_with_raising_feed(q, stop)
            with pytest.raises(stop, match="from the feed"):
                call(s)
            assert len(fed) == 1, name
            s.set_simulation_feed(None)
            assert s.view(time=0.25).errors == []  # the session is usable afterwards

    # Other errors still end up among the view's errors, on one line.
    s = simulate_session(q)
    s.set_simulation_feed(lambda t: (_ for _ in ()).throw(ValueError("bad\nfeed")))
    assert s.view(time=0.25).errors == ["simulation: ValueError: bad"]


def test_child_generation_past_memory_leaves_the_hierarchy_as_it_was(q):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    for i in range(3):
        h.add_guide(group, [(float(i), 0.0, z) for z in (0.0, 0.5, 1.0)])
    children = h.generate_children(group, "kids", q.ChildGenerationParams())
    before = h.to_json()
    # More than a hierarchy holds, and more than the process can take: both
    # refused before the first child is made.
    for count, message in ((2**62, "^generateChildren: more children than a hierarchy can hold$"),
                           (2**40, f"^generateChildren: count {2**40} for 3 parents needs [0-9.]+ GB of memory")):
        params = q.ChildGenerationParams()
        params.count = count
        for name in ("kids", "more"):
            with pytest.raises(ValueError, match=message):
                h.generate_children(group, name, params)
            assert h.to_json() == before
    assert len(h.guides_in_group(children)) == 15


def test_buffer_sizes_past_int_are_refused(q):
    rgba = bytes(4)
    for width, height in ((2**62 + 1, 1), (1, 2**62 + 1), (2**31, 1)):
        with pytest.raises(ValueError, match="^width and height must be at most 2147483647$"):
            q.combine_card_maps(rgba, rgba, None, width, height)
    assert len(q.combine_card_maps(rgba, rgba, None, 1, 1)) == 4
    for triangles in ([0, 1, 2.5], np.float64([0, 1.5, 2]), [0, 1, 2**31]):
        with pytest.raises(ValueError, match="^triangle index is not a 32-bit integer$"):
            q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], triangles)
    assert q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], np.float64([0, 1, 2])).triangles == [[0, 1, 2]]


def test_stroke_keywords_are_listed_checked_and_suggested(q):
    names = ["mode", "radius", "screen_radius", "strength", "pressure", "paint_kind"]
    for cls in (q.StrokeSettings, q.BrushTool):
        assert all(name in cls.__doc__ for name in names)
        with pytest.raises(TypeError, match=r"^unknown stroke setting 'screen_radios' \(closest: screen_radius"):
            cls(screen_radios=5)
        with pytest.raises(TypeError, match="^unknown stroke setting 'zzz'$"):
            cls(zzz=5)
        # A value that does not convert is the binding library's failed conversion, a RuntimeError.
        with pytest.raises(RuntimeError, match="^stroke setting 'strength' cannot be a str$"):
            cls(strength="full")
        for size in ("radius", "screen_radius", "length", "tube_radius", "spacing"):
            cls(**{size: -1.0})
            for bad in (float("nan"), float("inf")):
                with pytest.raises(ValueError, match=f"^stroke setting '{size}' is a finite number, not "):
                    cls(**{size: bad})
    s = q.StrokeSettings(radius=2.0)
    for bad in (float("inf"), float("nan")):
        with pytest.raises(ValueError):
            s.radius = bad
        with pytest.raises(ValueError):
            s.screen_radius = bad
    with pytest.raises(TypeError, match="^stroke setting 'radius' cannot be a str$"):
        s.radius = "big"
    assert s.radius == 2.0
    s.radius = -0.5
    s.screen_radius = -3.0
    assert (s.radius, s.screen_radius) == (-0.5, -3.0)
