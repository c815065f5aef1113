/*
 * Lists the serial ports in the registry's serial device map, with the port name as device and the
 * value's name as driver, sorted by name length and then by name.
 */
#include "serial_port_list.h"

#include <algorithm>

#include "os.h"
#include "windows_api.h"

namespace kv {

std::vector<SerialPortInfo> ListSerialPorts(const std::string& /*sysRoot*/) {
    // The serial device map: one value per port, named after the system's
    // device, holding the port name ("COM3").
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 255;
        wchar_t data[256] = {};
        // Both buffers start zeroed and each keeps one wide character in reserve, so the strings
        // read from them stay terminated.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // A value that fails to read, for example one too long for its buffer, or that is not a
        // string is skipped, and the list goes on with the next index.
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        SerialPortInfo port;
        port.device = ToNarrow(data);
        port.driver = ToNarrow(name);
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        // For example, COM9 (4 characters) comes before COM10 (5), and COM3 before COM4 by plain
        // string order.
        return a.device.size() != b.device.size() ? a.device.size() < b.device.size()
                                                  : a.device < b.device;
    });
    return ports;
}

}  // namespace kv
