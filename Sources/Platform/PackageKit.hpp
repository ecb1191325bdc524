#pragma once
// A client of the PackageKit service: looks packages up by name and installs them. PackageKit
// asks the user's authorization itself (polkit), so the studio never runs a package manager.
// Each call opens its own bus connection and blocks until its transaction ends: call it from a
// background queue, never from the main thread. Any thread; calls may overlap.

#include "Platform/Expected.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace korvessa {

class PackageKit {
public:
    struct Package {
        std::string id;    // PackageKit's "name;version;arch;data"
        std::string name;
        bool installed = false;
        bool operator==(const Package&) const = default;
    };

    // `busAddress` empty: the system bus, where PackageKit runs.
    explicit PackageKit(std::string busAddress = {});

    // The packages of these names that PackageKit knows, installed or available; a name it does
    // not know is left out. Errors: "packagekit.unreachable", "packagekit.failed".
    Expected<std::vector<Package>> resolve(const std::vector<std::string>& names,
                                           std::chrono::milliseconds timeout = std::chrono::minutes(2)) const;
    // Installs the packages, from trusted sources only. The timeout leaves the user time to
    // answer the authorization dialog. Errors as `resolve`.
    Expected<void> install(const std::vector<std::string>& ids,
                           std::chrono::milliseconds timeout = std::chrono::hours(1)) const;

private:
    std::string busAddress_;
};

} // namespace korvessa
