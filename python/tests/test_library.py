"""Opening, closing, errors, threads and finding the library."""

import os
import re
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import kv_comm

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("channel, port, code", [
    ("USB", "/dev/null,", 2),
    ("SPI", "x", 2),
    ("COM", "", 3),
    ("COM", "/dev/kv-no-such-port,115200", 6),
    ("COM", "/dev/null,1234", 7),
    ("LAN", "localhost", 4),
    ("LAN", "127.0.0.1:1", 5),
])
def test_open_failures(channel, port, code):
    with pytest.raises(kv_comm.Error) as caught:
        kv_comm.open(channel, port)
    assert caught.value.code == code
    assert caught.value.name == kv_comm.NAMES[code]
    assert caught.value.message.startswith("Error. ")


def test_closed_device_is_an_invalid_handle(sim):
    dev = kv_comm.open(sim.channel.lower(), sim.port)
    dev.close()
    dev.close()  # a second close does nothing
    with pytest.raises(kv_comm.Error) as caught:
        dev.command("#status -o ping")
    assert (caught.value.code, caught.value.message) == (1, "Invalid Handle")


def test_port_is_released_on_close(make_sim):
    s = make_sim("COM")
    for _ in range(2):
        with kv_comm.open("COM", s.port) as dev:
            assert dev.command("#status -o ping").ok
            with pytest.raises(kv_comm.Error) as caught:
                kv_comm.open("COM", s.port)  # held for exclusive use
            assert caught.value.code == 6


def test_two_devices_from_two_threads(make_sim):
    sims = [make_sim("LAN"), make_sim("COM")]
    payloads = [os.urandom(50000), os.urandom(40000)]
    failures = []

    def work(s, data):
        try:
            with kv_comm.open(s.channel, s.port) as dev:
                for round_ in range(3):
                    dev.send_buffer(data, "t%d.bin" % round_, "\\th")
                    assert dev.command("#status -o ping").ok
        except BaseException as error:  # noqa: B902 - reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=a) for a in zip(sims, payloads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    for s, data in zip(sims, payloads):
        for round_ in range(3):
            assert (s.store / "th" / ("t%d.bin" % round_)).read_bytes() == data


def test_error_names_follow_the_header():
    header = (ROOT / "api" / "kv_comm.h").read_text()
    defined = {int(code): "KV_ERR_" + name
               for name, code in re.findall(r"#define KV_ERR_(\w+) (\d+)", header)}
    assert defined == kv_comm.NAMES
    assert kv_comm.KV_ERR_FILE_READING == 23


def _python(code, env):
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=120)


def test_library_is_found_next_to_the_package(tmp_path):
    library = Path(kv_comm._library.load()._name).resolve()
    package = tmp_path / "kv_comm"
    shutil.copytree(Path(kv_comm.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, package / "libkv_comm.so.1")
    env = {k: v for k, v in os.environ.items() if k != kv_comm.LIBRARY_ENV}
    env["PYTHONPATH"] = str(tmp_path)
    env.pop("LD_LIBRARY_PATH", None)
    probe = ("import kv_comm\n"
             "try:\n kv_comm.open('SPI', 'x')\n"
             "except kv_comm.Error as e: print(e.code)\n"
             "print(kv_comm._library.load()._name)")
    run = _python(probe, env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["2", str(package / "libkv_comm.so.1")]

    env[kv_comm.LIBRARY_ENV] = str(tmp_path / "nothing.so")
    run = _python("import kv_comm\nkv_comm.open('LAN', '127.0.0.1:1')", env)
    assert run.returncode != 0
    assert "kv_comm library not found" in run.stderr and "nothing.so" in run.stderr
