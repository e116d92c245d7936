"""A script may keep any number of grooms open: those of one folder hold it by one descriptor between them, and a
groom whose folder cannot be held for want of descriptors is read by its name, its session saying so."""
import os
import resource

from alembic_fixtures import PATCH


def in_child_with_descriptors(limit, checks):
    """The exit code of `checks` run in a child process whose descriptors are `limit` at most (0 when it held)."""
    pid = os.fork()
    if pid == 0:
        code = 99
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
            code = checks()
        except BaseException as error:  # the child must end here whatever it met
            os.write(2, ("escaped: %r\n" % error).encode())
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def grooms_in(q, tmp_path, folders):
    groom = q.read_groom_file(PATCH)
    paths = []
    for name in folders:
        (tmp_path / name).mkdir(exist_ok=True)
        path = str(tmp_path / name / "g.groom")
        q.write_groom_file(path, groom)
        paths.append(path)
    return paths


def test_a_thousand_sessions_of_one_folder_are_open_at_once(q, tmp_path):
    (path,) = grooms_in(q, tmp_path, ["one"])

    def checks():
        sessions = [q.GroomSession.from_groom_file(path) for _ in range(1000)]
        return 0 if all(not s.node_notes() for s in sessions) else 1

    assert in_child_with_descriptors(256, checks) == 0


def test_sessions_past_the_descriptors_are_read_by_name_and_say_so(q, tmp_path):
    paths = grooms_in(q, tmp_path, ["d%d" % i for i in range(300)])
    noted = [("groomFolder", "read by its name, its folder's version not held (Too many open files): a publish during its reads "
                             "may mix versions")]

    def checks():
        sessions = [q.GroomSession.from_groom_file(path) for path in paths]  # all kept open
        notes = [s.node_notes() for s in sessions]
        whole = notes.index(noted) if noted in notes else len(notes)
        if whole < 150 or whole == len(notes):
            return 1
        return 0 if all(n == [] for n in notes[:whole]) and all(n == noted for n in notes[whole:]) else 2

    assert in_child_with_descriptors(256, checks) == 0


def test_a_held_folder_closed_by_the_script_and_its_number_taken_by_another_folder_is_not_shared(q, tmp_path):
    a, b = grooms_in(q, tmp_path, ["a", "b"])
    other = q.read_groom_file(b)
    other.frames_per_second = 30.0
    q.write_groom_file(b, other)
    kept = q.read_groom_file(a)
    folders = [int(n) for n in os.listdir("/proc/self/fd") if os.path.realpath("/proc/self/fd/" + n) == str(tmp_path / "a")]
    assert folders
    # As os.closerange and a later open would leave it: the number now names the other folder.
    taken = os.open(str(tmp_path / "b"), os.O_RDONLY | os.O_DIRECTORY)
    for number in folders:
        os.dup2(taken, number)
    os.close(taken)
    assert q.read_groom_file(a).frames_per_second == 24.0
    assert q.GroomSession.from_groom_file(a).node_notes() == []
    del kept
