"""Fixtures: kv_devsim started for a test, over the LAN or a pty."""

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

DEVSIM = os.environ.get("KV_DEVSIM", "kv_devsim")


class Simulator:
    """A running kv_devsim with its own store; `channel` and `port` are what
    kv_comm.open takes."""

    def __init__(self, mode, store, *extra):
        self.store = Path(store)
        self.store.mkdir(parents=True, exist_ok=True)
        args = [DEVSIM] + (["--lan", "127.0.0.1:0"] if mode == "LAN" else ["--serial"])
        args += ["--store", str(self.store)] + list(extra)
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if line[:2] != ["kv_devsim", "ready"]:
            self.stop()
            raise RuntimeError("kv_devsim did not start: %r" % line)
        self.channel = mode
        self.port = line[3] if mode == "LAN" else line[3] + ",115200"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


@pytest.fixture(params=["LAN", "COM"])
def sim(request, tmp_path):
    s = Simulator(request.param, tmp_path / "store")
    yield s
    s.stop()


@pytest.fixture
def make_sim(tmp_path):
    """Starts further simulators: make_sim(mode, *fault switches)."""
    started = []

    def make(mode, *extra):
        s = Simulator(mode, tmp_path / ("store%d" % len(started)), *extra)
        started.append(s)
        return s

    yield make
    for s in started:
        s.stop()


@pytest.fixture
def local_dir(tmp_path):
    d = tmp_path / "local"
    d.mkdir()
    return d


def pytest_report_header(config):
    return "kv_devsim: %s" % (shutil.which(DEVSIM) or DEVSIM)
