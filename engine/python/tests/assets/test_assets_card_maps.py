import json
import os

import pytest

from asset_fixtures import clumped_strands


@pytest.fixture(scope="module")
def strands(q):
    return clumped_strands(q)


@pytest.fixture(scope="module")
def cards(q, strands):
    return q.build_cards(strands, None)


def test_bake_file_names(q):
    names = q.card_map_names()
    assert names == ["Depth", "Coverage", "Tangent", "Attribute", "Color", "AO", "Normal"]
    assert q.card_bake_suffixes() == [n + ".tga" for n in names] + ["Atlas.json"]
    files = q.card_bake_files("out/g_")
    assert len(files) == 8 and files[0] == "out/g_Depth.tga" and files[-1] == "out/g_Atlas.json"
    assert q.groom_file_card_bake_prefix("hero") == "hero_cards/hero_"


def test_card_maps_text(q):
    text = q.format_card_maps("a/b_", "s1", 3)
    assert text == "Color=a/b_Color.tga;Coverage=a/b_Coverage.tga;AO=a/b_AO.tga;Atlas=a/b_Atlas.json;Strands=s1;Bake=3"
    assert q.format_card_maps("a/b_").endswith("Atlas=a/b_Atlas.json;Bake=0")
    assert q.parse_card_maps("b=2;a=1;junk;a=3;") == {"a": "3", "b": "2"}
    assert q.card_maps_prefix(text) == "a/b_" and q.card_maps_prefix("AO=x") == ""
    assert q.card_maps_prefix(q.with_card_maps_prefix(text, "c/d_")) == "c/d_"
    assert q.with_card_maps_prefix("AO=x", "c/") == "AO=x"


@pytest.mark.parametrize("mode, kind", [("perFeather", "feathers"), ("off", "hair"), ("perVane", "hair")])
def test_card_node_kind(q, mode, kind):
    graph = json.dumps({"nodes": [{"name": "Cards", "type": "Cards", "params": {"featherMode": mode}}]})
    assert q.card_node_kind(graph, "Cards") == kind
    assert q.strands_reaching(graph, "Cards") == (False, False)


def test_card_node_kind_errors(q):
    with pytest.raises(ValueError, match="the graph is not a JSON object"):
        q.card_node_kind("[", "Cards")
    with pytest.raises(ValueError, match="the graph has no node 'Cards'"):
        q.strands_reaching('{"nodes": []}', "Cards")


def test_padding_and_file_names(q):
    assert [q.card_map_auto_padding(r) for r in (16, 2048, 2175, 4096)] == [8, 8, 8, 16]
    assert q.card_map_file_name("", "hero", "Color", 1024) == "hero_Color"
    assert q.card_map_file_name("{name}-{map}-{res}", "hero", "AO", 512) == "hero-AO-512"
    assert q.card_map_file_name("plain", "a", "b", 1) == "plain"


def test_presets_and_sources(q):
    presets = q.card_map_presets()
    assert isinstance(presets, list) and presets[0]["builtin"] is True
    presets[0]["name"] = "changed"
    assert q.card_map_presets()[0]["name"] != "changed"
    sources = q.card_map_sources()
    assert set(sources) >= {"sources", "channels", "formats"}
    first = q.card_map_presets()[0]
    assert q.check_card_map_preset(first) == ""
    assert q.check_card_map_preset(first["name"]) != ""


def test_user_folder_follows_home(q, tmp_path, monkeypatch):
    monkeypatch.delenv("QUORVANE_USER_CARD_PRESETS", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    assert q.card_map_preset_user_dir() == str(tmp_path) + "/Documents/Quorvane/card_presets"
    monkeypatch.setenv("QUORVANE_USER_CARD_PRESETS", str(tmp_path / "mine"))
    preset = dict(q.card_map_presets()[0], name="Mine", builtin=False)
    path = q.save_card_map_preset(preset)
    assert os.path.exists(path) and "Mine" in [p["name"] for p in q.card_map_presets()]
    with pytest.raises(ValueError, match="is a built-in preset"):
        q.save_card_map_preset(q.card_map_presets()[0]["name"])
    assert q.delete_card_map_preset("Mine") is True and q.delete_card_map_preset("Mine") is False


def test_a_pipe_in_the_user_folder_is_listed_with_why(q, tmp_path, monkeypatch):
    folder = tmp_path / "mine"
    folder.mkdir()
    os.mkfifo(folder / "pipe.json")
    monkeypatch.setenv("QUORVANE_USER_CARD_PRESETS", str(folder))
    monkeypatch.setenv("QUORVANE_CARD_PRESET_PATH", "")
    presets = q.card_map_presets()
    pipe = str(folder / "pipe.json")
    assert [(p["name"], p["path"], p["description"], p["builtin"], p["files"]) for p in presets if not p["builtin"]] == [
        ("pipe", pipe, "Cannot be read: cannot read '" + pipe + "': not a regular file", False, [])]
    with pytest.raises(ValueError, match="^no card map preset named 'pipe'"):
        q.write_card_maps(q.StrandSet(), q.CardMesh(), q.CardBakeSettings(), "pipe", str(tmp_path), "x")


def test_write_card_maps(q, strands, cards, tmp_path):
    settings = q.CardBakeSettings()
    settings.size = 8
    name = q.card_map_presets()[0]["name"]
    paths = q.write_card_maps(strands, cards, settings, name, str(tmp_path), "hero")
    assert paths and all(os.path.exists(p) and p.startswith(str(tmp_path) + "/hero_") for p in paths)
    with pytest.raises(ValueError, match="^no card map preset named 'Nope'"):
        q.write_card_maps(strands, cards, settings, "Nope", str(tmp_path), "x")
    with pytest.raises(RuntimeError, match="unknown format 'bmp'"):
        q.write_card_maps(strands, cards, settings, name, str(tmp_path), "y", format="bmp")
    with pytest.raises(TypeError):
        q.write_card_maps(strands, cards, q.CardSettings(), name, str(tmp_path), "x")


def test_write_card_maps_padding_past_the_image(q, strands, cards, tmp_path):
    # Padding stops once the image is full: any padding past that writes the
    # same bytes, at once, and one whose product with the supersample passes
    # an int is no padding-less bake.
    settings = q.CardBakeSettings()
    settings.size = 16
    name = q.card_map_presets()[0]["name"]

    def written(padding, folder):
        target = tmp_path / folder
        target.mkdir()
        paths = q.write_card_maps(strands, cards, settings, name, str(target), "hero", padding=padding, supersample=4)
        return {os.path.basename(p): open(p, "rb").read() for p in paths}

    full = written(100, "full")
    assert written(0, "none") != full
    for padding in (1073741824, 2147483647):
        assert written(padding, str(padding)) == full, padding
