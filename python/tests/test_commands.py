"""Commands and frames against the simulator, over the LAN and a pty."""

import kv_comm


def test_command_reply_and_prompt(sim):
    with kv_comm.open(sim.channel, sim.port) as dev:
        assert dev.command("#status -o ping") == ("OK", ">")
        assert dev.command("#status -o ping").ok
        refused = dev.command("#no such command")
        assert refused == ("Unknown command", "!")
        assert not refused.ok


def test_command_calls_on_frame_before_every_frame(sim):
    calls = []
    with kv_comm.open(sim.channel, sim.port) as dev:
        reply = dev.command("#test -o frames -n 2 -i 0", on_frame=lambda: calls.append(1))
        assert reply == ("OK", ">")
        assert len(calls) == 3


def test_command_time_up_returns_the_intermediate_frame(sim):
    with kv_comm.open(sim.channel, sim.port) as dev:
        reply = dev.command("#test -o frames -n 1 -i 0", timeout_ms=0)
        assert reply == ("busy 1", "")
        assert not reply.ok
        # The final frame is still on its way; it is the next frame read.
        assert dev.get_frame(timeout_ms=10000) == "OK>"


def test_send_frame_and_get_frame(sim):
    with kv_comm.open(sim.channel, sim.port) as dev:
        dev.send_frame("#test -o frames -n 1 -i 0")
        assert dev.get_frame() == "busy 1*"
        assert dev.get_frame() == "OK>"


def test_reply_longer_than_capacity(sim):
    with kv_comm.open(sim.channel, sim.port) as dev:
        try:
            dev.command("#test -o frames -n 0 -i 0 -s 30", capacity=10)
        except kv_comm.Error as error:
            assert error.code == kv_comm.KV_ERR_COMMAND_EXECUTION
            assert error.name == "KV_ERR_COMMAND_EXECUTION"
            assert error.message == "Error. An error occurred during the command execution."
        else:
            raise AssertionError("a 30-byte reply fitted 10 bytes")


def test_on_frame_that_raises_reaches_the_caller(sim):
    calls = []

    def heartbeat():
        calls.append(1)
        raise KeyError("stop")

    with kv_comm.open(sim.channel, sim.port) as dev:
        try:
            dev.command("#test -o frames -n 2 -i 0", on_frame=heartbeat)
        except KeyError:
            pass
        else:
            raise AssertionError("the callback's exception was lost")
        assert len(calls) == 1
        # The exchange ran to its end: the device answers the next command.
        assert dev.command("#status -o ping") == ("OK", ">")
