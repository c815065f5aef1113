// "-list_ports": the serial ports the system has (comm/serial_port_list.h),
// one line each.
#pragma once

#include <string>
#include <vector>

#include "serial_port_list.h"

namespace kv::cli {

using kv::ListSerialPorts;
using kv::SerialPortInfo;

// One line per port: "/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001
// serial A12345  product "FT232R USB UART"", the known parts only; a line
// saying so when there is none.
std::string FormatSerialPorts(const std::vector<SerialPortInfo>& ports);

}  // namespace kv::cli
