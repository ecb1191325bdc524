#pragma once
// Shows a file selected in the desktop's file manager (the FileManager1 D-Bus service on the
// session bus), or, on a desktop without that service, opens its folder (xdg-open). The call
// runs on a background queue.

#include <string>
#include <vector>

namespace korvessa::FileReveal {

// `path` must be absolute; it is passed as a file address, never through a shell.
void show(const std::string& path);
// Several files at once, selected together.
void show(const std::vector<std::string>& paths);
// The file address the service is given ("file://" and the percent-encoded path).
std::string fileAddress(const std::string& path);

} // namespace korvessa::FileReveal
