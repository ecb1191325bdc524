#pragma once
// A PackageKit daemon on a private system-type bus of the test's own, with one of the daemon's
// own test backends ("dummy" knows a few made-up packages and trusts none of them,
// "test_succeed" lets every job succeed), and optionally polkitd on the same bus, which
// authorizes root as on a real system. Or, for what those backends cannot show, a stand-in of
// PackageKit's D-Bus interface on that bus.

#include "Platform/ChildProcess.hpp"

#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class PrivatePackageKit {
public:
    static bool available();
    // False when something did not come up within its time.
    bool start(const std::string& backend, bool withPolkit = true);
    // In place of the daemon, a stand-in of its D-Bus interface (fake_packagekit.py) that knows
    // `packages` ("name" or "name=mode") and, on install, adds the mode to `pairsFile` once
    // `holdFile` exists.
    bool startStandIn(const std::string& pairsFile, const std::string& holdFile, const std::vector<std::string>& packages);
    ~PrivatePackageKit();
    const std::string& address() const { return address_; }

private:
    bool startBus();
    std::string address_;
    std::unique_ptr<ChildProcess> bus_, polkit_, packageKit_;
};

} // namespace korvessa::test
