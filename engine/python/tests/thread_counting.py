"""Whether a call lets other Python threads run: a second thread counts while it runs."""

import threading
import time


def counts_during(call, pause=0.0):
    """Runs call() while a second thread counts; returns (its result, the count reached meanwhile).

    The count moves only while the call has released the interpreter lock."""
    counted = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counted[0] += 1
            if pause:
                time.sleep(pause)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        # On a loaded machine a new thread may not run for a while: wait until
        # it counts, so that a call which releases the lock is seen doing so.
        while counted[0] == 0:
            time.sleep(0.001)
        before = counted[0]
        result = call()
        return result, counted[0] - before
    finally:
        done.set()
        counter.join()
