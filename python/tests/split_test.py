"""split from Python: separate worker processes, progress reported, and
the output read back by the outside reader's check."""

import os
import subprocess
import threading

import pytest

import asmrep
from conftest import DATA, EXAMPLES

OCCT_CHECK = os.environ.get("ZEMB_OCCT_CHECK", "")


def test_split_of_the_car_reports_progress_and_writes_every_part(tmp_path):
    assembly = asmrep.open(os.path.join(EXAMPLES, "car", "car.stp"))
    calls = []
    manifest = assembly.split(tmp_path / "out", jobs=2, progress=lambda done, total: calls.append((done, total)))
    assert [p["status"] for p in manifest["parts"]] == ["written"] * assembly.totals["unique_parts"]
    for part in manifest["parts"]:
        assert os.path.getsize(tmp_path / "out" / part["file"]) > 0
    assert calls and all(total == len(manifest["parts"]) for _, total in calls)
    assert all(0 <= done <= total for done, total in calls)
    # The same parts in the same numbers (the files are referenced now).
    assert asmrep.diff(assembly, asmrep.open(tmp_path / "out" / manifest["assembly"]), only="bom")["equal"]


def test_progress_that_raises_is_raised_after_the_split(tmp_path):
    assembly = asmrep.open(os.path.join(EXAMPLES, "car", "car.stp"))

    def progress(done, total):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        assembly.split(tmp_path / "out", jobs=1, progress=progress)


def test_other_threads_run_while_a_split_does(tmp_path):
    # The GIL is released while the workers run.
    assembly = asmrep.open(os.path.join(EXAMPLES, "car", "car.stp"))
    ticks = []
    stop = threading.Event()
    ticker = threading.Thread(target=lambda: [ticks.append(1) for _ in iter(lambda: stop.wait(0.001), True)])
    ticker.start()
    try:
        assembly.split(tmp_path / "out", jobs=1)
    finally:
        stop.set()
        ticker.join()
    assert len(ticks) > 5


def test_a_worker_program_that_fails_leaves_a_manifest_that_says_so(tmp_path):
    assembly = asmrep.open(os.path.join(EXAMPLES, "car", "car.stp"))
    with pytest.raises(asmrep.SplitError) as raised:
        assembly.split(tmp_path / "out", jobs=2, worker="/bin/false")
    assert {p["status"] for p in raised.value.manifest["parts"]} == {"failed"}


@pytest.mark.parametrize("relative", ["cax-if-occt-import-js/as1-oc-214.stp", "occt-dataset/as1_motor.step"])
def test_split_is_read_back_by_the_outside_reader(tmp_path, relative):
    source = os.path.join(DATA, relative)
    if not os.path.exists(source):
        pytest.skip(f"{relative} not found")
    if not OCCT_CHECK:
        pytest.skip("the outside reader's check (Open CASCADE) is not built")
    out = tmp_path / "out"
    asmrep.open(source).split(out)
    check = subprocess.run([OCCT_CHECK, source, str(out), "--compare"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    assert check.returncode == 0, check.stdout.decode(errors="replace")
