import os

import pytest


def writers(q):
    return [
        lambda path: q.AlembicCurvesWriter(path, "hair"),
        lambda path: q.UnrealGroomWriter(path, "groom", "hair"),
        lambda path: q.AlembicMeshWriter(path, "scalp"),
    ]


@pytest.mark.parametrize("which", range(3))
def test_a_writer_that_cannot_start_names_the_path_once(q, tmp_path, which):
    make = writers(q)[which]
    missing = str(tmp_path / "no_such_folder" / "x.abc")
    with pytest.raises(q.AlembicError) as caught:
        make(missing)
    assert str(caught.value) == "cannot create '" + missing + "': No such file or directory"


@pytest.mark.parametrize("which", range(3))
def test_a_folder_at_the_target_is_refused_when_the_writer_is_made(q, tmp_path, which):
    make = writers(q)[which]
    folder = tmp_path / "taken.abc"
    (folder / "inside").mkdir(parents=True)
    with pytest.raises(q.AlembicError) as caught:
        make(str(folder))
    assert str(caught.value) == "cannot create '" + str(folder) + "': Is a directory"
    assert sorted(os.listdir(tmp_path)) == ["taken.abc"]
    assert os.listdir(folder) == ["inside"]
