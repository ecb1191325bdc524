#pragma once
// Small disks of a test's own: a mount namespace private to the test process (entered by a
// static initialiser, before any thread starts, so every later thread shares it), and in it
// tmpfs mounts that can be filled up or made read-only. They go with the process.

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvessa::test {

// Empty when the process now has mounts of its own; else why not.
std::string enterPrivateMounts();
// A tmpfs of `bytes` over `dir`; empty on success, else why not.
std::string mountSmallDisk(const std::filesystem::path& dir, std::size_t bytes);
// The mount at `dir` read-only, or writable again.
std::string setReadOnly(const std::filesystem::path& dir, bool readOnly);
// Fills the disk that holds `dir` with one file; returns it (empty when it did not fill).
std::filesystem::path fillDisk(const std::filesystem::path& dir);
std::string unmount(const std::filesystem::path& dir);

} // namespace korvessa::test
