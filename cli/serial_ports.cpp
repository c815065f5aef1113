/*
 * Formats serial port descriptions as text lines for -list_ports and leaves out empty fields.
 */
#include "serial_ports.h"

namespace kv::cli {

std::string FormatSerialPorts(const std::vector<SerialPortInfo>& ports) {
    // An empty list still yields one line, so the listing always prints something.
    if (ports.empty()) return "No serial ports found.\n";
    std::string text;
    for (const SerialPortInfo& port : ports) {
        text += port.device;
        if (!port.driver.empty()) text += "  driver " + port.driver;
        if (!port.usbId.empty()) text += "  usb " + port.usbId;
        if (!port.serialNumber.empty()) text += "  serial " + port.serialNumber;
        // Only the product is quoted, which keeps a name that contains spaces readable as one
        // field.
        if (!port.product.empty()) text += "  product \"" + port.product + "\"";
        text += "\n";
    }
    return text;
}

}  // namespace kv::cli
