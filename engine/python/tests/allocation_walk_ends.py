"""How a child of an allocation walk ended, told from what the test build writes on its standard error."""


def ended_in_thread_start(err):
    """Whether an abort's frames (the last "aborted at:" block the test build writes) are those of a thread the C
    library or oneTBB started, with none of the module's own: a start that fails before any of the module's code
    runs has nobody to answer it."""
    at = err.rfind("aborted at:")
    if at < 0:
        return False
    frames = err[at:].split("\n--")[0]
    started = "start_thread" in frames or "clone" in frames or "libtbb" in frames
    return started and "quorvane_core." not in frames
