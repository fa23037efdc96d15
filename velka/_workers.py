"""Set-up of the worker processes of velka's process pools."""

import contextlib

_limits = None


def one_thread_each():
    """Let every worker's numeric libraries use one thread.

    A pool already runs one worker per processor; BLAS and OpenMP threads on
    top of that oversubscribe the machine and slow every model fit down.
    """
    global _limits
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:  # comes with scikit-learn; without it, nothing to limit
        return
    _limits = threadpool_limits(limits=1)


def one_thread_each_then(setup, *args):
    """One thread per worker, then `setup(*args)`: a pool's data sent once per worker."""
    one_thread_each()
    setup(*args)


def one_thread():
    """A scope in which the calling process's numeric libraries use one thread."""
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        return contextlib.nullcontext()
    return threadpool_limits(limits=1)
