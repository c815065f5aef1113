// The serial ports the system has, for the console's "-list_ports".
#pragma once

#include <string>
#include <vector>

namespace kv {

struct SerialPortInfo {
    std::string device;        // "/dev/ttyUSB0"; "COM3" on Windows
    std::string driver;        // "ftdi_sio", "cdc_acm", "serial8250"; on Windows the
                               // system's device name ("\\Device\\Serial0"); empty when unknown
    std::string usbId;         // "0403:6001" for a USB port, else empty
    std::string serialNumber;  // the USB serial number, when the device has one
    std::string product;       // the USB product name, when the device has one
};

// The ports, sorted by device name. POSIX: every tty below `sysRoot`
// ("/sys" on a running system; a fixture tree in the tests) with a device
// behind it, except legacy UART slots with no UART present. Windows: the
// ports the system's serial device map lists (`sysRoot` is not used).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot);

}  // namespace kv
