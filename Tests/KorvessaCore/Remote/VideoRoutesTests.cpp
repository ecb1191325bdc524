// Where preview pictures go: direct links, the relay, congestion, and key pictures after a miss.

#include "KorvessaCore/Remote/VideoRoutes.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace korvessa;
using Outcome = VideoRoutes::Outcome;

namespace {

// The links as the routes see them, and what reached each end.
struct Links {
    bool relayTakes = true;
    std::map<std::string, std::uint64_t> queued;
    std::map<std::string, bool> directFails;
    std::string received;  // "a3 r3 …": phone or relay, picture number
    int seals = 0;
    bool sealFails = false;

    VideoRoutes::Ends ends(bool direct = true) {
        VideoRoutes::Ends e;
        e.relaySend = [this](const std::string& sealed) {
            if (!relayTakes) return false;
            received += "r" + sealed.substr(1) + " ";
            return true;
        };
        if (!direct) return e;
        e.directSend = [this](const std::string& phone, const std::string& sealed) {
            if (directFails[phone]) return false;
            received += phone + sealed.substr(1) + " ";
            return true;
        };
        e.directQueued = [this](const std::string& phone) -> std::optional<std::uint64_t> {
            const auto found = queued.find(phone);
            return found == queued.end() ? std::nullopt : std::optional(found->second);
        };
        return e;
    }
    VideoRoutes::Seal seal() {
        return [this](const RemoteVideo& video, bool hevc) -> std::optional<std::string> {
            ++seals;
            if (sealFails) return std::nullopt;
            return std::string(1, hevc ? 'H' : 'A') + std::to_string(video.sequence);
        };
    }
};

RemoteVideo picture(std::uint32_t n, bool key) { return {key, false, n, 384, 216, {0, 0, 0, 1, 0x41}}; }

} // namespace

TEST(VideoRoutes, CongestedAndRefusingRoutesWaitForTheNextKeyPicture) {
    Links links;
    VideoRoutes routes;
    routes.setEnds(links.ends());
    routes.setRoute(true, {"a", "b"});
    struct Step {
        const char* what;
        std::uint32_t n;
        bool key;
        std::function<void()> before;
        Outcome outcome;
        std::string received;
    };
    const Step steps[] = {
        {"everyone takes a key picture", 0, true, [] {}, Outcome::delivered, "a0 b0 r0 "},
        {"b holds 24576 bytes: still sent to", 1, false, [&] { links.queued["b"] = 24576; }, Outcome::delivered, "a1 b1 r1 "},
        {"b holds 24577: skipped, a key is asked for once", 2, false, [&] { links.queued["b"] = 24577; }, Outcome::keyframeWanted, "a2 r2 "},
        {"b waits; the rest is delivered", 3, false, [&] { links.queued["b"] = 0; }, Outcome::delivered, "a3 r3 "},
        {"the relay refuses: it starts waiting", 4, false, [&] { links.relayTakes = false; }, Outcome::keyframeWanted, "a4 "},
        {"refused again: no new request", 5, false, [] {}, Outcome::delivered, "a5 "},
        {"the relay takes pictures again, but waits for a key", 6, false, [&] { links.relayTakes = true; }, Outcome::delivered, "a6 "},
        {"a key picture restarts b and the relay", 7, true, [] {}, Outcome::delivered, "a7 b7 r7 "},
        {"a failed direct send waits without asking", 8, false, [&] { links.directFails["a"] = true; }, Outcome::delivered, "b8 r8 "},
        {"a resumes at the next key picture", 9, false, [&] { links.directFails["a"] = false; }, Outcome::delivered, "b9 r9 "},
        {"", 10, true, [] {}, Outcome::delivered, "a10 b10 r10 "},
    };
    for (const Step& s : steps) {
        links.received.clear();
        s.before();
        const int seals = links.seals;
        EXPECT_EQ(routes.deliver(picture(s.n, s.key), false, links.seal()), s.outcome) << s.what;
        EXPECT_EQ(links.received, s.received) << s.what;
        EXPECT_EQ(links.seals - seals, s.received.empty() ? 0 : 1) << s.what << ": one sealing for every route";
    }
}

TEST(VideoRoutes, RoutesThatAreNotThere) {
    struct Case {
        const char* what;
        bool relay;
        std::vector<std::string> peers;
        bool directLinks, sealFails;
        Outcome outcome;
        std::string received;
        int seals;
    };
    const Case cases[] = {
        {"no route: nothing is sealed", false, {}, true, false, Outcome::skipped, "", 0},
        {"relay only", true, {}, true, false, Outcome::delivered, "r0 ", 1},
        {"a phone without direct links waits and asks", false, {"a"}, false, false, Outcome::keyframeWanted, "", 0},
        {"the same, the relay still served", true, {"a"}, false, false, Outcome::keyframeWanted, "r0 ", 1},
        {"sealing fails: nobody gets it, the relay included", true, {"a"}, true, true, Outcome::skipped, "", 1},
        {"sealing fails with the relay alone", true, {}, true, true, Outcome::skipped, "", 1},
    };
    for (const Case& c : cases) {
        Links links;
        links.sealFails = c.sealFails;
        VideoRoutes routes;
        routes.setEnds(links.ends(c.directLinks));
        routes.setRoute(c.relay, c.peers);
        EXPECT_EQ(routes.deliver(picture(0, false), false, links.seal()), c.outcome) << c.what;
        EXPECT_EQ(links.received, c.received) << c.what;
        EXPECT_EQ(links.seals, c.seals) << c.what;
    }
    // HEVC pictures are sealed as such.
    Links links;
    VideoRoutes routes;
    std::string sealed;
    routes.setEnds({[&](const std::string& s) { return sealed = s, true; }, {}, {}});
    routes.setRoute(true, {});
    routes.deliver(picture(3, true), true, links.seal());
    EXPECT_EQ(sealed, "H3");
}
