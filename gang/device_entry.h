// One device of a gang run: its port-type word and port, as written on a
// "-device" option or a line of a "-devices" file.
#pragma once

#include <string>
#include <string_view>

namespace kv::gang {

struct DeviceEntry {
    std::wstring type;  // "COM", "LAN" or "USB" as written
    std::wstring port;  // "192.168.1.10:2101", "/dev/ttyACM0", "/dev/ttyS4,115200"

    // "LAN 192.168.1.10:2101": how the device is named in every report.
    std::wstring Label() const { return type + L" " + port; }
    // The port string the connection is opened with; USB ports get the
    // trailing comma that kv_cmds adds.
    std::wstring PortString() const;
    // A folder name for the device's fetched files: the type word and the
    // port name, anything but letters, digits, '.' and '-' made '_'
    // ("LAN_192.168.1.10_2101", "USB_dev_ttyACM0"). A COM port's baud rate is
    // left out.
    std::wstring FolderName() const;
};

// Reads "TYPE PORT" (white space between, around ignored; TYPE is COM, LAN
// or USB in any case). False when the line is not one.
bool ParseDeviceEntry(std::wstring_view line, DeviceEntry& entry);

}  // namespace kv::gang
