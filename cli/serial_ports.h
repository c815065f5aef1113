// "-list_ports": the serial ports the system has, read from sysfs (the
// tty class and the USB devices above each port).
#pragma once

#include <string>
#include <vector>

namespace kv::cli {

struct SerialPortInfo {
    std::string device;        // "/dev/ttyUSB0"
    std::string driver;        // "ftdi_sio", "cdc_acm", "serial8250"; empty when unknown
    std::string usbId;         // "0403:6001" for a USB port, else empty
    std::string serialNumber;  // the USB serial number, when the device has one
    std::string product;       // the USB product name, when the device has one
};

// The ports below `sysRoot` ("/sys" on a running system; a fixture tree in
// the tests): every tty with a device behind it, except legacy UART slots
// with no UART present. Sorted by device name.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot);

// One line per port: "/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001
// serial A12345  product "FT232R USB UART"", the known parts only; a line
// saying so when there is none.
std::string FormatSerialPorts(const std::vector<SerialPortInfo>& ports);

}  // namespace kv::cli
