"""Set-up of the worker processes of velka's process pools."""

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
