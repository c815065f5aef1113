// Device paths ("\images\test.bin") mapped to paths relative to the store.
// This is a pure function, so that the confinement rules are easy to test.
#pragma once

#include <string>
#include <string_view>

namespace kv::sim {

// Gives the store-relative path ("images/test.bin"), or false for a path
// that could leave the store or names no file: empty, the root itself, a
// ".." component, a drive letter or any other ':', a host-absolute path
// (leading '/'), a network path (leading "\\"), control characters, or a
// component longer than 255 bytes. Both '\' and '/' separate components;
// empty and "." components are skipped.
bool MapDevicePath(std::string_view devicePath, std::string& relative);

// The last component of a device path ("test.bin").
std::string DeviceFileName(std::string_view devicePath);

}  // namespace kv::sim
