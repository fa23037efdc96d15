import subprocess
import sys


def test_pool_workers_limit_their_numeric_libraries_to_one_thread():
    # in a fresh interpreter, as a pool worker starts
    code = (
        "import numpy, velka._workers as w; from threadpoolctl import threadpool_info; "
        "w.one_thread_each(); print(max((p['num_threads'] for p in threadpool_info()), default=1))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"
