#include "serial_port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The first line of a small sysfs attribute file; empty when there is none.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// The USB device above `device`: the nearest folder that has idVendor,
// not leaving `top`. Empty when the port is not on USB.
fs::path UsbDeviceAbove(fs::path device, const fs::path& top) {
    for (; !device.empty() && device != device.root_path(); device = device.parent_path()) {
        std::error_code error;
        if (fs::exists(device / "idVendor", error)) return device;
        if (device == top) break;
    }
    return {};
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot) {
    std::vector<SerialPortInfo> ports;
    const fs::path root(sysRoot);
    std::error_code error;
    fs::directory_iterator entries(root / "class" / "tty", error);
    if (error) return ports;
    const fs::path top = fs::weakly_canonical(root, error);
    for (const fs::directory_entry& entry : entries) {
        const fs::path tty = entry.path();
        // Virtual terminals and pseudo-terminals have no device behind them.
        const fs::path device = fs::canonical(tty / "device", error);
        if (error) continue;
        SerialPortInfo port;
        port.device = "/dev/" + tty.filename().string();
        const fs::path driver = fs::canonical(device / "driver", error);
        if (!error) port.driver = driver.filename().string();
        // The legacy UART driver lists every slot; type 0 means no UART there.
        if (port.driver == "serial8250" && Attribute(tty / "type") == "0") continue;
        const fs::path usb = UsbDeviceAbove(device, top);
        if (!usb.empty()) {
            port.usbId = Attribute(usb / "idVendor") + ":" + Attribute(usb / "idProduct");
            port.serialNumber = Attribute(usb / "serial");
            port.product = Attribute(usb / "product");
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return ports;
}

}  // namespace kv
