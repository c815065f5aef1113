"""File and buffer transfers against the simulator, with progress values."""

import os

import pytest

import kv_comm

DATA = bytes((i * 7 + 3) & 0xFF for i in range(3000))  # blocks of 1024, 1024, 952


def test_send_file_and_receive_it_back(sim, local_dir, tmp_path):
    source = tmp_path / "test.bin"
    source.write_bytes(DATA)
    sent, received = [], []
    with kv_comm.open(sim.channel, sim.port) as dev:
        dev.send_file(str(source), "\\images", progress=lambda t, d: sent.append((t, d)))
        assert (sim.store / "images" / "test.bin").read_bytes() == DATA
        path = dev.receive_file("\\images\\test.bin", str(local_dir),
                                progress=lambda t, d: received.append((t, d)))
    assert path == os.path.join(str(local_dir), "test.bin")
    assert (local_dir / "test.bin").read_bytes() == DATA
    assert sent == [(3000, 1024), (3000, 2048), (3000, 3000)]
    # Receive progress gives the count before each stored block.
    assert received == [(3000, 0), (3000, 1024), (3000, 2048)]


def test_send_buffer(sim):
    progress = []
    with kv_comm.open(sim.channel, sim.port) as dev:
        dev.send_buffer(DATA, "buf.bin", "\\images", progress=lambda t, d: progress.append(d))
        dev.send_buffer(memoryview(b"abc"), "small.txt", "\\images\\")
        dev.send_buffer(b"", "empty.bin", "\\images")
    assert (sim.store / "images" / "buf.bin").read_bytes() == DATA
    assert (sim.store / "images" / "small.txt").read_bytes() == b"abc"
    assert (sim.store / "images" / "empty.bin").read_bytes() == b""
    assert progress == [1024, 2048, 3000]


@pytest.mark.parametrize("call, code", [
    (lambda dev, tmp: dev.send_file(str(tmp / "missing.bin"), "\\images"), 15),
    (lambda dev, tmp: dev.send_file(str(tmp / "a.bin"), "\\images", protocol="direct01"), 17),
    (lambda dev, tmp: dev.send_buffer(b"x", "x.bin", "\\i", protocol="xmodem"), 17),
    (lambda dev, tmp: dev.receive_file("\\images\\none.bin", str(tmp)), 23),
    (lambda dev, tmp: dev.receive_file("\\" + "n" * 46, str(tmp)), 20),
    (lambda dev, tmp: dev.send_file(str(tmp / ("n" * 45)), "\\images"), 20),
])
def test_transfer_errors(sim, tmp_path, call, code):
    (tmp_path / "a.bin").write_bytes(b"a")
    (tmp_path / ("n" * 45)).write_bytes(b"n")
    with kv_comm.open(sim.channel, sim.port) as dev:
        with pytest.raises(kv_comm.Error) as caught:
            call(dev, tmp_path)
        assert caught.value.code == code
        assert caught.value.name == kv_comm.NAMES[code]
        assert caught.value.message.startswith("Error. ")
        # A failed transfer leaves the connection usable.
        assert dev.command("#status -o ping").ok
    # A refused fetch leaves no file, temporary or not, behind.
    assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == ["a.bin", "n" * 45]


@pytest.mark.parametrize("direction", ["send", "receive", "buffer"])
def test_progress_that_raises_reaches_the_caller(sim, local_dir, tmp_path, direction):
    (sim.store / "images").mkdir()
    (sim.store / "images" / "dev.bin").write_bytes(DATA)
    source = tmp_path / "test.bin"
    source.write_bytes(DATA)
    calls = []

    def progress(total, done):
        calls.append(done)
        raise ValueError("enough")

    with kv_comm.open(sim.channel, sim.port) as dev:
        with pytest.raises(ValueError, match="enough"):
            if direction == "send":
                dev.send_file(str(source), "\\images", progress=progress)
            elif direction == "receive":
                dev.receive_file("\\images\\dev.bin", str(local_dir), progress=progress)
            else:
                dev.send_buffer(DATA, "buf.bin", "\\images", progress=progress)
        # Called once only; the library's transfer ended in order, so the
        # same connection serves the next command.
        assert len(calls) == 1
        assert dev.command("#status -o ping") == ("OK", ">")
    assert not [p for p in local_dir.iterdir() if p.name.startswith(".")]


def test_close_from_a_callback_waits_for_the_call(sim):
    with kv_comm.open(sim.channel, sim.port) as dev:
        dev.send_buffer(DATA, "c.bin", "\\images", progress=lambda t, d: dev.close())
        assert dev.closed
    assert (sim.store / "images" / "c.bin").read_bytes() == DATA


def test_operation_from_its_own_callback_is_refused(sim):
    errors = []

    def progress(total, done):
        try:
            dev.command("#status -o ping")
        except RuntimeError as error:
            errors.append(error)

    with kv_comm.open(sim.channel, sim.port) as dev:
        dev.send_buffer(DATA, "r.bin", "\\images", progress=progress)
    assert len(errors) == 3
