import json
import re

import pytest


def skin(q, uvs=True, tiles=1):
    mesh = q.ScalpMesh([(-2, 0, -2), (2, 0, -2), (2, 0, 2), (-2, 0, 2)], [(0, 2, 1), (0, 3, 2)])
    if uvs:
        w = float(tiles)
        mesh.set_corner_uvs([(0, 0), (w * 0.999, 0.999), (w * 0.999, 0), (0, 0), (0, 0.999), (w * 0.999, 0.999)])
    return mesh


def scaled_strands(q, mesh, prototype_names, count=3):
    strands = q.StrandSet()
    instances = q.InstanceSet()
    instances.prototypes = prototype_names
    records = []
    for k in range(count):
        hit = mesh.closest_point((-1 + k, 1, 0.5))
        strands.add_strand(k + 1, [tuple(hit.position), tuple(hit.position + (0, 1, 0))], None, hit.root)
        record = q.InstanceSet.Instance()
        record.strand = k + 1
        record.id = 100 + k
        record.on_skin = True
        record.scale = 0.5
        records.append(record)
    instances.instances = records
    strands.instances = instances
    return strands


def test_prototype_names(q):
    names = ["quorvane:scale", "quorvane:scaleRound", "quorvane:scaleShield"]
    first = q.builtin_prototypes()
    assert first == names and first is not q.builtin_prototypes()
    for text in ("", "not json", json.dumps({"nodes": [{"type": "Clump", "params": {"prototype": "x"}}]})):
        assert q.graph_mesh_prototypes(text) == []
    graph = {
        "nodes": [
            {"type": "Instance", "params": {"prototype": "rock, quorvane:scale  tree\nrock"}},
            {"type": "Compound", "nodes": [{"type": "Scales", "params": {"prototype": "bush"}}]},
        ]
    }
    assert q.graph_mesh_prototypes(json.dumps(graph)) == ["bush", "rock", "tree"]
    text = "b a b quorvane:scale quorvane:other"
    assert q.missing_instance_prototypes(text) == ["b", "a", "quorvane:other"]
    assert q.missing_instance_prototypes(text, lambda name: name == "a") == ["b", "quorvane:other"]
    assert q.missing_instance_prototypes(text, lambda name: None) == ["b", "a", "quorvane:other"]
    with pytest.raises(KeyError):
        q.missing_instance_prototypes(text, lambda name: {}[name])
    with pytest.raises(RuntimeError):
        q.missing_instance_prototypes(text, lambda name: "yes")


def test_build_scale_mesh(q):
    mesh = skin(q)
    assert q.build_scale_mesh(q.StrandSet()) is None
    plain = scaled_strands(q, mesh, ["rock"])
    for record in plain.instances.instances:
        record.on_skin = False
    assert q.build_scale_mesh(plain, mesh) is None
    with pytest.raises(TypeError):
        q.build_scale_mesh(None)
    scales = q.build_scale_mesh(scaled_strands(q, mesh, ["rock"]), mesh)
    assert isinstance(scales, q.ScaleMesh) and len(scales.scales) == 3
    assert scales.vertex_count == 12 and all(s.quad and s.vertex_count == 4 for s in scales.scales)
    for listed in (scales.points, scales.normals, scales.uvs, scales.colors):
        assert len(listed) == scales.vertex_count
    assert len(scales.triangles) == 3 * scales.triangle_count
    for scale in scales.scales:
        assert scale.first_vertex + scale.vertex_count <= scales.vertex_count
        m = scale.matrix
        assert len(m) == 16 and m[3] == m[7] == m[11] == 0.0 and m[15] == 1.0
        assert 0 <= scale.random < 1 and len(scale.root_uv) == 2 and len(scale.color) == 3
    kept = scales.scales[0]
    del scales
    assert kept.id in (100, 101, 102)
    plates = q.build_scale_mesh(scaled_strands(q, mesh, ["quorvane:scale"]), mesh)
    assert not any(s.quad for s in plates.scales)
    for cls in (q.Scale, q.ScaleMesh):
        with pytest.raises(TypeError):
            cls()


def test_bake_scale_maps(q, tmp_path):
    mesh = skin(q)
    scales = q.build_scale_mesh(scaled_strands(q, mesh, ["quorvane:scale"]), mesh)
    with pytest.raises(ValueError, match="^the scale maps' resolution must be 16 to 8192$"):
        q.bake_scale_maps(mesh, scales, str(tmp_path / "a_"), 15)
    with pytest.raises(ValueError, match="^the skin has no uvs to bake the scales onto$"):
        q.bake_scale_maps(skin(q, uvs=False), scales, str(tmp_path / "a_"), 15)
    prefix = str(tmp_path / "one_")
    result = q.bake_scale_maps(mesh, scales, prefix, resolution=16)
    assert list(result) == ["files", "max_height", "udim", "coverage"]
    assert result["files"] == [prefix + name + ".png" for name in ("ScaleNormal", "ScaleHeight", "ScaleColor")]
    assert result["max_height"] > 0 and result["udim"] is False and 0 <= result["coverage"] <= 1
    assert q.bake_scale_maps(mesh, scales, prefix, 16, 2.5)["max_height"] == 2.5
    # A float height whose ray would start at infinity and bake empty maps.
    with pytest.raises(ValueError, match=r"^the scale maps' max height must be a finite number up to 3\.3e38$"):
        q.bake_scale_maps(mesh, scales, str(tmp_path / "high_"), 16, 3.35e38)
    for path in result["files"]:
        assert q.load_texture(path).width == 16

    wide = skin(q, tiles=2)
    prefix = str(tmp_path / "two_")
    result = q.bake_scale_maps(wide, scales, prefix, 16)
    assert result["udim"] is True
    assert result["files"] == [
        prefix + name + "." + str(tile) + ".png"
        for tile in (1001, 1002)
        for name in ("ScaleNormal", "ScaleHeight", "ScaleColor")
    ]
    for path in result["files"]:
        # Tile-numbered names load as the tile set they belong to.
        tiles = q.load_texture(path)
        tiles.sample(1.5, 0.5)
        tiles.sample(0.5, 0.5)
        assert tiles.is_udim and tiles.error() == "" and tiles.height == 16 and tiles.bytes() == 2 * 16 * 16 * 16


def test_a_folder_at_a_map_is_refused_before_the_bake(q, tmp_path):
    mesh = skin(q)
    scales = q.build_scale_mesh(scaled_strands(q, mesh, ["quorvane:scale"]), mesh)
    for tiles, name in ((1, "ScaleHeight.png"), (2, "ScaleColor.1002.png")):
        prefix = str(tmp_path / ("t%d_" % tiles))
        (tmp_path / ("t%d_" % tiles + name)).mkdir()
        # A height the bake itself refuses: the folder is named first.
        with pytest.raises(Exception, match="^can't write " + re.escape(prefix + name) + ": Is a directory$"):
            q.bake_scale_maps(skin(q, tiles=tiles), scales, prefix, 16, 3.35e38)
        assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("t%d_" % tiles)) == ["t%d_" % tiles + name]


def test_a_prefix_holding_a_nul_writes_nothing(q, tmp_path):
    # Read only up to the NUL, every map would be the file "groom".
    (tmp_path / "groom").write_bytes(b"the user's groom")
    mesh = skin(q)
    scales = q.build_scale_mesh(scaled_strands(q, mesh, ["quorvane:scale"]), mesh)
    with pytest.raises(Exception, match=r"holds a NUL character$"):
        q.bake_scale_maps(mesh, scales, str(tmp_path / "groom") + "\0_", 16)
    assert (tmp_path / "groom").read_bytes() == b"the user's groom"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["groom"]
