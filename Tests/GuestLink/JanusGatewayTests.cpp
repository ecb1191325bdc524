// The session against a private Janus gateway: the video room plugin's answers, its errors,
// and the loss of the gateway.

#include "GuestLink/JanusSession.hpp"

#include "Support/PrivateJanus.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace korvessa {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The wait is bounded at 30 s, so a callback that never comes fails the test instead of hanging
// it. Waiting does not take the value: the caller still calls get(), and can do so only once.
template <class T>
bool ready(std::future<T>& future) {
    return future.wait_for(30s) == std::future_status::ready;
}

// Turns the session's callback into a blocking call that returns the reply and the error, where an
// empty error means success. The promise is shared with the callback because an answer may come
// after the wait has given up and this function has returned.
std::pair<json, std::string> ask(janus::Session& session, const std::string& handle, const json& body) {
    auto promise = std::make_shared<std::promise<std::pair<json, std::string>>>();
    auto future = promise->get_future();
    session.message(handle, body, nullptr,
                    [promise](const json& reply, const std::string& error) { promise->set_value({reply, error}); });
    // A timeout gets its own error text, so it cannot be taken for the empty string of a success.
    if (!ready(future))
        return {nullptr, "no answer"};
    return future.get();
}

TEST(JanusGateway, TheVideoRoomAnswersAndTheLossOfTheGatewayIsReported) {
    test::PrivateJanus gateway;
    ASSERT_TRUE(gateway.start()) << gateway.error();

    janus::Config config;
    config.ws = gateway.wsURL();
    config.room = "1234";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<void> lostPromise;
    auto lost = lostPromise.get_future();
    // A second set_value on the same promise would throw, so only the first report of the loss
    // fulfils it.
    std::once_flag lostOnce;
    session->setOnLost([&] { std::call_once(lostOnce, [&] { lostPromise.set_value(); }); });

    std::promise<std::string> connected;
    auto connectedFuture = connected.get_future();
    session->connect([&](const std::string& error) { connected.set_value(error); });
    ASSERT_TRUE(ready(connectedFuture));
    ASSERT_EQ(connectedFuture.get(), "") << gateway.log();

    std::promise<std::pair<std::string, std::string>> attached;
    auto attachedFuture = attached.get_future();
    session->attach("janus.plugin.videoroom",
                    [&](const std::string& handle, const std::string& error) { attached.set_value({handle, error}); });
    ASSERT_TRUE(ready(attachedFuture));
    const auto [handle, attachError] = attachedFuture.get();
    ASSERT_EQ(attachError, "");
    ASSERT_FALSE(handle.empty());

    // The test thread reads this list while callbacks arrive on another thread, so both sides take
    // the lock.
    std::mutex hangupMutex;
    std::vector<std::string> hangups;
    janus::Session::Sink sink;
    sink.onHangup = [&](const std::string& reason) {
        std::lock_guard lock(hangupMutex);
        hangups.push_back(reason);
    };
    session->setSink(handle, sink);

    // The plugin takes the room as a number, while the configuration above holds it as text.
    const auto [exists, existsError] = ask(*session, handle, {{"request", "exists"}, {"room", 1234}});
    EXPECT_EQ(existsError, "");
    EXPECT_EQ(exists["plugindata"]["data"]["exists"], true) << exists.dump();

    // Asking about an unknown room is still a successful request; the answer is in the data, not
    // in the error.
    const auto [missing, missingError] = ask(*session, handle, {{"request", "exists"}, {"room", 4321}});
    EXPECT_EQ(missing["plugindata"]["data"]["exists"], false) << missing.dump();

    // Joining a room that does not exist: the plugin's error and code.
    const auto [join, joinError] = ask(*session, handle, {{"request", "join"}, {"ptype", "publisher"}, {"room", 4321}});
    // Only the code at the end is compared, since the wording before it is the plugin's own. "
    // (426)" is six characters: a space, two brackets and three digits.
    EXPECT_EQ(joinError.substr(joinError.size() - 6), " (426)") << joinError;

    // An unknown plugin: the gateway's own error.
    std::promise<std::string> badAttach;
    auto badAttachFuture = badAttach.get_future();
    session->attach("janus.plugin.nothing", [&](const std::string&, const std::string& e) { badAttach.set_value(e); });
    ASSERT_TRUE(ready(badAttachFuture));
    EXPECT_NE(badAttachFuture.get(), "");

    // The sink is hung up before the loss is reported, so once the wait below ends the list is
    // complete. It must hold one entry, the plain "closed".
    gateway.stop();
    ASSERT_EQ(lost.wait_for(30s), std::future_status::ready);
    {
        std::lock_guard lock(hangupMutex);
        EXPECT_EQ(hangups, std::vector<std::string>{"closed"});
    }
    // With the gateway gone, a request fails with "closed" instead of waiting for an answer.
    const auto [after, afterError] = ask(*session, handle, {{"request", "list"}});
    EXPECT_EQ(afterError, "closed");
    // The callback refers to lostPromise and lostOnce, which are declared after the session and so
    // destroyed before it. Clearing it first drops those references.
    session->setOnLost({});
    session->close();
}

// The room's token would travel in the clear to a plain ws:// gateway elsewhere: the connect
// fails instead, and nothing is sent.
TEST(JanusGateway, APlainGatewayOffThisMachineFailsTheConnect) {
    janus::Config config;
    config.ws = "ws://10.1.2.3:8188/";
    config.token = "room-secret";
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<std::string> connected;
    auto connectedFuture = connected.get_future();
    session->connect([&](const std::string& error) { connected.set_value(error); });
    ASSERT_TRUE(ready(connectedFuture));
    const std::string error = connectedFuture.get();
    // The error has to tell the user what is needed, but must not repeat the token, since error
    // texts tend to end up in logs.
    EXPECT_NE(error.find("wss:// needed"), std::string::npos) << error;
    EXPECT_EQ(error.find("room-secret"), std::string::npos);
}

// Janus gathers nothing on loopback: media tests run it in a network namespace of its own,
// where our clients still reach it at 127.0.0.1 and it offers only its veth address.
TEST(JanusGateway, AGatewayInAPrivateNetworkIsReachedAndOffersItsVethAddress) {
    test::PrivateJanus gateway({.privateNetwork = true});
    KORVESSA_START_JANUS(gateway);
    janus::Config config;
    config.ws = gateway.wsURL();
    auto session = janus::Session::create(janus::MakeWebSocketTransport(), config);
    std::promise<std::string> connected;
    auto connectedFuture = connected.get_future();
    session->connect([&](const std::string& error) { connected.set_value(error); });
    ASSERT_TRUE(ready(connectedFuture));
    // An EXPECT, so that the log checks below still run when the connect fails.
    EXPECT_EQ(connectedFuture.get(), "") << gateway.log();
    session->close();
    const std::string log = gateway.log();
    // Both texts are matched against Janus's log, so the address and interface name here must
    // agree with those the private network is set up with.
    EXPECT_NE(log.find("Using 10.77.0.1 as local IP"), std::string::npos) << log;
    EXPECT_NE(log.find("Adding 'kvjanus0' to the ICE enforce list"), std::string::npos) << log;
}

} // namespace
} // namespace korvessa
