#include "Korvessa/Capture/CameraLog.hpp"

#include "Platform/Paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace korvessa::CameraLog {

std::filesystem::path path() { return Paths::runtimeFilePath(fileName); }

void write(std::string_view text) {
    const std::string line = "[Korvessa] " + std::string(text) + "\n";
    static std::mutex mutex;  // lines from several cameras stay whole
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    const auto file = path();
    if (file.empty()) return;
    UniqueFd fd = Paths::openPrivateFile(file, O_WRONLY | O_APPEND);
    if (fd) {
        [[maybe_unused]] auto written = ::write(fd.get(), line.data(), line.size());
        return;
    }
    Paths::writeFileAtomically(file, line);  // failures are ignored: diagnostics only
}

} // namespace korvessa::CameraLog
