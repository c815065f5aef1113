"""kv_comm for Python: drive KV ZELTA programmer devices through the kv_comm
shared library.

    import kv_comm
    with kv_comm.open("LAN", "192.168.1.10:2101") as dev:
        reply = dev.command("#status -o ping")
        dev.send_file("test.bin", "\\\\images", progress=print)

Failures raise kv_comm.Error with `code`, `name` and `message`. The library
is found through the KV_COMM_LIBRARY environment variable, next to this
package, in the folder the installation recorded, or on the system's library
path.
"""

from ._library import LIBRARY_ENV
from .device import Device, Reply, open
from .errors import NAMES, Error

__all__ = ["open", "Device", "Reply", "Error", "NAMES", "LIBRARY_ENV"]

# KV_ERR_... constants, as in kv_comm.h.
globals().update({name: code for code, name in NAMES.items()})
__all__ += list(NAMES.values())
