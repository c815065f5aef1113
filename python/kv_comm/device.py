"""One connection to a programmer device."""

import collections
import ctypes
import os
import threading

from . import _library
from .errors import Error, check, last_message

#: The prompt of a final reply: '>' accepted, '!' refused; '' when the time
#: ran out after an intermediate frame.
Reply = collections.namedtuple("Reply", "text prompt")
Reply.ok = property(lambda self: self.prompt == ">")

_PROMPTS = {62: ">", 33: "!"}

# A failed open returns no code, only its message: the messages that opening
# can leave, with their codes.
_OPEN_FAILURES = {
    "Error. Invalid communication channel. Valid channel are LAN, COM and USB.": 2,
    "Error. Invalid communication port. Valid port are COM1...COM10.": 3,
    "Error. Invalid IP address or port. Valid port value is 2101.": 4,
    "Error. Cannot reach the communication port. Please check the Tarvex!'s address.": 5,
    "Error. Cannot open communication port. Please verify that there are no other programs "
    "that may be currently using your PC COM port.": 6,
    "Error. Invalid baudrate.": 7,
}


def _text(value):
    """Text for the narrow entry points: UTF-8, bytes that were not valid
    UTF-8 on the way in restored."""
    return value.encode("utf-8", "surrogateescape")


def _local_path(value):
    return os.fsencode(value)


class _Callback:
    """A Python callable as a C callback. An exception it raises is kept,
    the callable is not called again during that library call, and the
    exception is raised to the caller when the library call has returned."""

    def __init__(self, ctype, function):
        self.function = function
        self.error = None
        self.pointer = ctype(self._call) if function is not None else ctype()

    def _call(self, *args):
        if self.error is not None:
            return
        try:
            self.function(*args)
        except BaseException as error:  # noqa: B902 - handed to the caller
            self.error = error


class Device:
    """An open connection. Use it from one thread at a time (other threads
    wait for the running call), or as a context manager that closes it."""

    def __init__(self, lib, handle, channel, port):
        self._lib = lib
        self._handle = handle
        self.channel = channel
        self.port = port
        self._lock = threading.Lock()
        self._running_on = None  # thread inside a library call on this device
        self._close_after_call = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "open" if self._handle else "closed"
        return "<kv_comm.Device %s %s, %s>" % (self.channel, self.port, state)

    @property
    def closed(self):
        return not self._handle

    def close(self):
        """Closes the connection and releases the port. Called from one of
        this device's own callbacks, it closes once the running call ended."""
        if self._running_on == threading.get_ident():
            self._close_after_call = True
            return
        with self._lock:
            self._close_locked()

    def _close_locked(self):
        handle, self._handle = self._handle, None
        if handle:
            check(self._lib, self._lib.KV_CloseCommPortA(handle))

    def _call(self, name, *args, callbacks=()):
        if self._running_on == threading.get_ident():
            raise RuntimeError("kv_comm: a device's callback cannot run an operation on the "
                               "same device; the call in progress holds it")
        with self._lock:
            self._running_on = threading.get_ident()
            try:
                # A closed device passes a null handle: the library answers
                # KV_ERR_INVALID_HANDLE.
                code = getattr(self._lib, name)(self._handle, *args)
            finally:
                self._running_on = None
                if self._close_after_call:
                    self._close_after_call = False
                    self._close_locked()
            for callback in callbacks:
                if callback.error is not None:
                    raise callback.error
            check(self._lib, code)

    # ---- commands --------------------------------------------------------

    def command(self, text, timeout_ms=60000, on_frame=None, capacity=10000):
        """Runs a device command and returns its Reply (text without the
        prompt, and the prompt). `timeout_ms` bounds how long intermediate
        frames are read (0: one frame; 0xFFFFFFFF: no limit); each frame may
        take up to 10 s. `on_frame()` is called before every frame read."""
        reply = ctypes.create_string_buffer(capacity)
        prompt = ctypes.c_int32(0)
        callback = _Callback(_library.COMMAND, (lambda _: on_frame()) if on_frame else None)
        self._call("KV_ExeCommand_CBA", _text(text), reply, capacity, timeout_ms,
                   ctypes.byref(prompt), callback.pointer, callbacks=(callback,))
        return Reply(reply.value.decode("utf-8", "surrogateescape"),
                     _PROMPTS.get(prompt.value, ""))

    def send_frame(self, text):
        """Writes one command line without waiting for a reply."""
        self._call("KV_SendFrameA", _text(text))

    def get_frame(self, timeout_ms=10000, capacity=10000):
        """Reads one reply frame, its final marker ('>', '!' or '*')
        included. A time limit of 0 waits without limit on COM and does not
        wait at all on LAN."""
        buffer = ctypes.create_string_buffer(capacity)
        self._call("KV_GetFrameA", buffer, capacity, timeout_ms)
        return buffer.value.decode("utf-8", "surrogateescape")

    # ---- transfers -------------------------------------------------------

    def send_file(self, source, dest, force=False, progress=None, protocol="ymodem"):
        """Sends the local file `source` into the device folder `dest`.
        `progress(total, done)` is called after each block."""
        callback = _Callback(_library.PROGRESS, progress)
        self._call("KV_SendFileA", _text(protocol), _local_path(source), _text(dest),
                   1 if force else 0, callback.pointer, callbacks=(callback,))

    def receive_file(self, source, dest, force=False, progress=None, protocol="ymodem"):
        """Fetches the device file `source` into the local folder `dest` and
        returns the local path. `progress(total, done)` is called as each
        block is stored, with the count before that block."""
        callback = _Callback(_library.PROGRESS, progress)
        self._call("KV_ReceiveFileA", _text(protocol), _text(source), _local_path(dest),
                   1 if force else 0, callback.pointer, callbacks=(callback,))
        name = source.replace("/", "\\").rsplit("\\", 1)[-1]
        return os.path.join(dest, name)

    def send_buffer(self, data, name, dest, progress=None, protocol="ymodem"):
        """Stores `data` (bytes-like) on the device as the file `name` in
        the device folder `dest`."""
        payload = bytes(data)
        buffer = ctypes.create_string_buffer(payload, len(payload)) if payload else None
        path = dest if dest.endswith("\\") else dest + "\\"
        callback = _Callback(_library.PROGRESS, progress)
        self._call("KV_SendBufferA", _text(protocol), buffer, len(payload), _text(path + name),
                   callback.pointer, callbacks=(callback,))


def open(channel, port):  # noqa: A001 - the package's entry point
    """Opens a connection: channel "COM" or "LAN", port "NAME,BAUD" or
    "A.B.C.D:PORT". Raises kv_comm.Error when it cannot be opened."""
    lib = _library.load()
    handle = lib.KV_OpenCommPortA(_text(channel), _text(port))
    if not handle:
        message = last_message(lib)
        raise Error(_OPEN_FAILURES.get(message, 14), message)
    return Device(lib, handle, channel, port)
