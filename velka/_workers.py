"""Set-up of the worker processes of velka's process pools."""

_limits = None
_in_worker = False
_controller = None
_shared = {}


def _library_controller():
    """The loaded numeric libraries, found once per process (a forked worker
    inherits its parent's); None without threadpoolctl."""
    global _controller
    if _controller is None:
        try:
            from threadpoolctl import ThreadpoolController
        except ImportError:  # comes with scikit-learn; without it, nothing to limit
            return None
        _controller = ThreadpoolController()
    return _controller


def prepare():
    """Called in the parent before its workers start, so they need not search
    for the libraries themselves."""
    _library_controller()


def one_thread_each():
    """Let every worker's numeric libraries use one thread.

    A pool already runs one worker per processor; BLAS and OpenMP threads on
    top of that oversubscribe the machine and slow every model fit down. A
    library a forked worker inherits at one thread is left alone: setting
    OpenBLAS's count again restarts its thread pool in the worker, and those
    spinning threads slow the start of every other worker and the parent's
    forks.
    """
    global _limits, _in_worker
    _in_worker = True
    controller = _library_controller()
    if controller is not None:
        busy = {lib.prefix: 1 for lib in controller.lib_controllers if lib.num_threads != 1}
        if busy:
            _limits = controller.limit(limits=busy)


def start(shared=None, setup=None, *setup_args):
    """Pool initializer: one thread each, and the objects every task shares.

    Data every task needs goes to each worker once, here, instead of with
    every task: either as `shared` objects that tasks name by a `Shared`
    marker, or through `setup(*setup_args)`, run once in each worker.
    """
    global _shared
    one_thread_each()
    _shared = dict(shared or {})
    if setup is not None:
        setup(*setup_args)


class Shared:
    """Stands in a task's arguments for an object the worker received at start."""

    __slots__ = ("key",)

    def __init__(self, key):
        self.key = key

    def __reduce__(self):
        return Shared, (self.key,)

    def __repr__(self):
        return f"Shared({self.key!r})"


def run(task, args):
    """Calls task(*args) with every `Shared` marker replaced by its object."""
    return task(*(_shared[a.key] if isinstance(a, Shared) else a for a in args))


def run_listed(task, key, k):
    """Calls run(task, _shared[key][k]): the arguments came with the worker, not with the task."""
    return run(task, _shared[key][k])


def limited_threads():
    """A context in which the numeric libraries use one thread.

    The serial binning runs many small numeric calls; library thread pools
    only add start-up and hand-over costs to each of them.
    """
    from contextlib import nullcontext

    if _in_worker:  # limited for its whole life already
        return nullcontext()
    controller = _library_controller()
    return nullcontext() if controller is None else controller.limit(limits=1)
