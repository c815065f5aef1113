"""Finding and loading the kv_comm shared library, and the prototypes of its
twenty exported functions."""

import ctypes
import ctypes.util
import os
import threading
from pathlib import Path

#: Names a path to the library; when set, only that file is tried.
LIBRARY_ENV = "KV_COMM_LIBRARY"

_FILE_NAMES = ("libkv_comm.so.1", "libkv_comm.so", "kv_comm.dll")

HANDLE = ctypes.c_void_p
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint32)
COMMAND = ctypes.CFUNCTYPE(None, ctypes.c_int32)

_c = ctypes
_wstr, _str, _i32, _u32 = _c.c_wchar_p, _c.c_char_p, _c.c_int32, _c.c_uint32
_i32p, _bytes = _c.POINTER(_c.c_int32), _c.c_void_p

# name: (result type, argument types)
_PROTOTYPES = {
    "KV_GetLastErrorMessageW": (None, [_wstr, _i32]),
    "KV_GetLastErrorMessageA": (None, [_c.c_char_p, _i32]),
    "KV_OpenCommPortW": (HANDLE, [_wstr, _wstr]),
    "KV_OpenCommPortA": (HANDLE, [_str, _str]),
    "KV_CloseCommPortW": (_i32, [HANDLE]),
    "KV_CloseCommPortA": (_i32, [HANDLE]),
    "KV_SendFrameW": (_i32, [HANDLE, _wstr]),
    "KV_SendFrameA": (_i32, [HANDLE, _str]),
    "KV_GetFrameW": (_i32, [HANDLE, _wstr, _i32, _u32]),
    "KV_GetFrameA": (_i32, [HANDLE, _c.c_char_p, _i32, _u32]),
    "KV_ExeCommandW": (_i32, [HANDLE, _wstr, _wstr, _i32, _u32, _i32p]),
    "KV_ExeCommandA": (_i32, [HANDLE, _str, _c.c_char_p, _i32, _u32, _i32p]),
    "KV_ExeCommand_CBW": (_i32, [HANDLE, _wstr, _wstr, _i32, _u32, _i32p, COMMAND]),
    "KV_ExeCommand_CBA": (_i32, [HANDLE, _str, _c.c_char_p, _i32, _u32, _i32p, COMMAND]),
    "KV_SendFileW": (_i32, [HANDLE, _wstr, _wstr, _wstr, _i32, PROGRESS]),
    "KV_SendFileA": (_i32, [HANDLE, _str, _str, _str, _i32, PROGRESS]),
    "KV_SendBufferW": (_i32, [HANDLE, _wstr, _bytes, _u32, _wstr, PROGRESS]),
    "KV_SendBufferA": (_i32, [HANDLE, _str, _bytes, _u32, _str, PROGRESS]),
    "KV_ReceiveFileW": (_i32, [HANDLE, _wstr, _wstr, _wstr, _i32, PROGRESS]),
    "KV_ReceiveFileA": (_i32, [HANDLE, _str, _str, _str, _i32, PROGRESS]),
}


def _installed_dir():
    """The library folder that an installation recorded beside the package."""
    try:
        from . import _install  # written by the installation
    except ImportError:
        return None
    return Path(_install.LIBDIR)


def candidates():
    """Where the library is looked for, in order: the file the environment
    variable names; next to the package; the folder the installation
    recorded; the system's search path."""
    named = os.environ.get(LIBRARY_ENV)
    if named:
        return [named]
    here = Path(__file__).resolve().parent
    found = [str(here / name) for name in _FILE_NAMES if (here / name).exists()]
    installed = _installed_dir()
    if installed is not None:
        found += [str(installed / name) for name in _FILE_NAMES if (installed / name).exists()]
    found.append(_FILE_NAMES[0])
    system = ctypes.util.find_library("kv_comm")
    if system:
        found.append(system)
    return found


_lock = threading.Lock()
_loaded = None


def load():
    """The loaded library with its prototypes set; loaded once per process.
    Raises OSError naming every place that was tried."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        tried = []
        for path in candidates():
            try:
                lib = ctypes.CDLL(path)
            except OSError as error:
                tried.append(f"{path}: {error}")
                continue
            for name, (result, arguments) in _PROTOTYPES.items():
                function = getattr(lib, name)
                function.restype = result
                function.argtypes = arguments
            _loaded = lib
            return lib
        raise OSError("kv_comm library not found (set %s to its path); tried:\n  %s"
                      % (LIBRARY_ENV, "\n  ".join(tried)))
