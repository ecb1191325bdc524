#pragma once
// The tests' relay for the phone remote (python3-websockets over TLS behind a test authority),
// with the studio's remote settings pointed at it before the studio launches.

#include "../../KorvessaCore/LiveComments/ChatFakes.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvessa::test {

struct TestRelay {
    std::optional<TestCA> ca;
    std::unique_ptr<Fake> relay;

    // Starts the relay with its files in `dir` and sets the studio to use it; false when it did
    // not start.
    bool start(const std::filesystem::path& dir) {
        ca = makeTestCA(dir, "relay");
        if (!ca) return false;
        relay = Fake::start({(sourceDir() / "Tests/KorvessaCore/Remote/relay_fake.py").string(), ca->serverCert.string(),
                             ca->serverKey.string(), (dir / "port").string(), (dir / "relay.log").string()},
                            dir / "port");
        if (!relay) return false;
        auto& defaults = UserDefaults::standard();
        defaults.set(RemoteHub::enabledKey, true);
        defaults.set(RemoteHub::pageHostKey, "127.0.0.1");
        defaults.set(RemoteHub::relayHostKey, "127.0.0.1:" + std::to_string(relay->port));
        defaults.set(RemoteHub::relayCAKey, ca->ca.string());
        return true;
    }
    // The remote settings as they were before `start`.
    static void forget() {
        auto& defaults = UserDefaults::standard();
        for (const char* key : {RemoteHub::enabledKey, RemoteHub::pageHostKey, RemoteHub::relayHostKey, RemoteHub::relayCAKey})
            defaults.remove(key);
    }
};

} // namespace korvessa::test
