/*
 * Brings up daemons as child processes on a message bus of their own. Both start() and
 * startStandIn() run startBus() first, because the address it stores in address_ is what the later
 * children and name queries use. A spawned child counts as up only once its well-known name has an
 * owner on that bus. When a step fails, the children started so far stay in the members until the
 * destructor drops them.
 */
#include "Support/PrivatePackageKit.hpp"

#include "Support/Eventually.hpp"
#include "Support/TestEnvironment.hpp"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvessa::test {

namespace {

constexpr const char* packageKitd = "/usr/libexec/packagekitd";
constexpr const char* polkitd = "/usr/lib/polkit-1/polkitd";

// Asks the bus itself, so the named service need not answer yet. busctl prints the reply as "b
// true" or "b false"; a failed or timed-out call reads as not owned, and the callers' polling
// simply asks again.
bool nameOwned(const std::string& address, const std::string& name) {
    const auto result = ChildProcess::run({"busctl", "--address=" + address, "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner", "s", name},
                                          {}, std::chrono::seconds(10));
    return result && result->status == 0 && result->out.find("true") != std::string::npos;
}

} // namespace

// polkitd is required here even for a caller that will pass withPolkit as false.
bool PrivatePackageKit::available() {
    return haveProgram("dbus-daemon") && haveProgram("busctl") && std::filesystem::exists(packageKitd) &&
           std::filesystem::exists(polkitd);
}

bool PrivatePackageKit::startBus() {
    const auto folder = makeTempDir("packagekit-bus");
    const auto config = folder / "bus.conf";
    {
        // A system-type bus that starts nothing by itself and lets the test's daemons own names.
        // Its socket is in /tmp: polkitd drops to its own user, who cannot enter the test's folders.
        std::ofstream out(config);
        out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        if (!out) return false;
    }
    // The stream has left its scope, so the config is flushed and closed before the daemon reads
    // it.
    ChildProcess::Options bus;
    // With tmpdir the daemon picks its socket name itself, so the address has to be read back from
    // its stdout. --nofork keeps the daemon as the direct child that bus_ holds.
    bus.arguments = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"};
    bus.pipeStderr = false;
    if (auto started = ChildProcess::spawn(bus)) bus_ = std::move(*started);
    if (!bus_) return false;
    std::string address;
    pollfd pfd {bus_->stdoutFd(), POLLIN, 0};
    // The address may arrive in pieces, and only the newline shows it is whole. The ten seconds
    // apply to each wait, not to the loop; end of file or a read error ends it early.
    while (address.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0) {
        char chunk[256];
        const ssize_t n = ::read(bus_->stdoutFd(), chunk, sizeof chunk);
        if (n <= 0) break;
        address.append(chunk, static_cast<std::size_t>(n));
    }
    if (address.find('\n') == std::string::npos) return false;
    address_ = address.substr(0, address.find('\n'));
    return true;
}

bool PrivatePackageKit::startStandIn(const std::string& pairsFile, const std::string& holdFile,
                                     const std::vector<std::string>& packages) {
    if (!startBus()) return false;
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", (sourceDir() / "Tests/Support/fake_packagekit.py").string(), address_, pairsFile, holdFile};
    // The script sees the bus address, pairsFile and holdFile as arguments 1 to 3, and the
    // packages from 4 on.
    options.arguments.insert(options.arguments.end(), packages.begin(), packages.end());
    options.pipeStdout = options.pipeStderr = false;
    if (auto started = ChildProcess::spawn(options)) packageKit_ = std::move(*started);
    return packageKit_ && eventually([&] { return nameOwned(address_, "org.freedesktop.PackageKit"); }, std::chrono::seconds(30),
                                     Waiting {std::chrono::milliseconds(100)});
}

bool PrivatePackageKit::start(const std::string& backend, bool withPolkit) {
    if (!startBus()) return false;

    // Both daemons find "the system bus" through the standard variable.
    const std::vector<std::string> environment {"DBUS_SYSTEM_BUS_ADDRESS=" + address_};
    const auto quiet = [&](std::vector<std::string> arguments) {
        ChildProcess::Options options;
        options.arguments = std::move(arguments);
        options.environment = environment;
        options.pipeStdout = options.pipeStderr = false;
        auto started = ChildProcess::spawn(options);
        return started ? std::move(*started) : nullptr;
    };
    // The PolicyKit name must be owned before packagekitd starts, so the daemon finds its
    // authority already there.
    if (withPolkit) {
        polkit_ = quiet({polkitd, "--no-debug"});
        if (!polkit_ || !eventually([&] { return nameOwned(address_, "org.freedesktop.PolicyKit1"); }, std::chrono::seconds(30), Waiting {std::chrono::milliseconds(100)}))
            return false;
    }
    // --keep-environment stops packagekitd from clearing the variable that leads it to this bus,
    // and --disable-timer stops it from quitting when idle.
    packageKit_ = quiet({packageKitd, "--backend=" + backend, "--disable-timer", "--keep-environment"});
    return packageKit_ && eventually([&] { return nameOwned(address_, "org.freedesktop.PackageKit"); }, std::chrono::seconds(30), Waiting {std::chrono::milliseconds(100)});
}

PrivatePackageKit::~PrivatePackageKit() {
    // The daemons before their bus, so neither sees it vanish first.
    packageKit_.reset();
    polkit_.reset();
    bus_.reset();
}

} // namespace korvessa::test
