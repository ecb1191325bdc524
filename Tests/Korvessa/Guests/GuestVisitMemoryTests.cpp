// Guest visits one after another, as a host opens and closes rooms: a room with a guest
// sending its camera and voice, the program and the return going out, then both sides closed.
// After the first visit has warmed the caches, later visits leave the threads, the memory in
// use and the allocator's arenas where they were, and the free pages each visit leaves go back
// to the system once the room is closed.

#include "GuestLink/Link/GuestFeeds.hpp"
#include "GuestLink/Link/KVGuestLink.hpp"
#include "GuestLink/Rtc/RtcPeer.hpp"
#include "Korvessa/Guests/GuestSession.hpp"
#include "Platform/MemoryArenas.hpp"
#include "Platform/MemoryPolicy.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/QtApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/Sanitizers.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

template <class Done>
::testing::AssertionResult spinUntil(Done done, std::chrono::milliseconds deadline = 60s) {
    return test::eventually(done, deadline, test::qtEventsBetween);
}

struct Footprint {
    int threads = 0;
    long rssMB = 0;
    long inUseMB = 0;
    int arenas = 0;
    long heldFreeMB = 0;
};

int threadCount() {
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// The process's own resident memory: anonymous and shared pages. Pages of mapped files (the
// libraries' code and data) are left out: the page cache drops and reads them back as the
// machine's other work needs memory, whatever the visits did.
long residentMB() {
    std::ifstream status("/proc/self/status");
    long kB = 0;
    int found = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssShmem:", 0) == 0) {
            kB += std::stol(line.substr(line.find(':') + 1));
            ++found;
        }
    return found == 2 ? kB / 1024 : -1;
}

Footprint footprint() {
    Footprint f;
    f.threads = threadCount();
    // What the heaps still held free after the visit, as the studio left them.
    const long left = residentMB();
    malloc_trim(0);
    f.rssMB = residentMB();
    f.heldFreeMB = left - f.rssMB;
    f.inUseMB = static_cast<long>(test::heapInUseBytes() >> 20);
    char* text = nullptr;
    std::size_t size = 0;
    if (FILE* out = open_memstream(&text, &size)) {
        malloc_info(0, out);
        std::fclose(out);
        for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
            ++f.arenas;
            rest.remove_prefix(rest.find("<heap nr=") + 9);
        }
        std::free(text);
    }
    return f;
}

struct Guest : KVGuestLinkDelegate {
    std::atomic<int> pictures {0};
    void onProgramPicture(const PixelBuffer&, std::uint32_t) override { ++pictures; }
};

TEST(GuestVisits, LaterVisitsLeaveTheHostWhereTheFirstLeftIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in its quarantine: the heaps' figures say nothing";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's allocator and its shadow memory grow with every visit: the heaps' figures say nothing";
#endif
    limitMemoryArenas();  // as the studio does at start
    test::GuestServiceFixture service(4, true);
    ASSERT_TRUE(service.ok()) << service.error();
    test::ensureApplication();
    GuestServiceEndpoint endpoint;
    endpoint.serviceBase = service.hostBase();
    endpoint.speedTestBase = service.speedTestBase();
    endpoint.credentials = test::GuestServiceFixture::credentials;
    endpoint.extraCAFile = service.caFile();
    GuestSession::forgetSpeedTestForTesting();
    GuestSession::setOutputFPS(30);
    GuestSession::applyQuality();
    PixelBuffer program = PixelBuffer::create(1920, 1080, PixelFormat::bgra);

    std::vector<Footprint> after;
    for (int visit = 0; visit < 3; ++visit) {
        auto opened = GuestRoomService(endpoint).open();
        ASSERT_TRUE(std::holds_alternative<GuestRoomService::Room>(opened));
        const auto room = std::get<GuestRoomService::Room>(opened);
        auto session = GuestSession::create(room, endpoint);
        session->start();
        session->setRequireApproval(false);
        ASSERT_TRUE(spinUntil([&] { return session->ready(); }));
        std::pair<long, nlohmann::json> admitted;
        ASSERT_TRUE(spinUntil([&] {
            return (admitted = service.join(room.code, "Ada", "ada-visit-" + std::to_string(visit))).first == 200;
        }, 30s));
        auto guestRoom = KVLinkRoom::roomFromJSON(admitted.second);
        ASSERT_TRUE(guestRoom);
        auto guest = std::make_shared<Guest>();
        auto link = KVGuestLink::create(*guestRoom, "Ada", "g-ada");
        link->setDelegate(guest);
        link->start();
        {
            test::Camera camera(link);
            test::Microphone voice(link, 440);
            test::Paced studio([&, frame = 0, sample = std::int64_t {0}, block = std::vector<float>()](double elapsed) mutable {
                for (; frame < elapsed * 30; ++frame) {
                    program.plane(0)[std::size_t(frame) * 4099 % program.plane(0).size()] = std::uint8_t(frame);
                    GuestSession::sendProgram(program, false);
                }
                for (; sample < elapsed * 48000; sample += 480) {
                    test::toneBlock(block, 660, sample);
                    GuestSession::sendReturn("guest1", block.data(), 480);
                }
            });
            // The visit runs until the guest has played a good part of the program.
            EXPECT_TRUE(spinUntil([&] { return guest->pictures.load() >= 90; })) << "visit " << visit;
        }
        const int returnsBefore = freeMemoryReturns();
        std::weak_ptr<KVGuestLink> linkGone = link;
        std::weak_ptr<GuestSession> sessionGone = session;
        link->stop();
        link.reset();
        session->stop();
        session.reset();
        EXPECT_TRUE(spinUntil([&] { return linkGone.expired() && sessionGone.expired(); }, 20s)) << "visit " << visit;
        // Peers and pipelines wind down on threads of their own.
        EXPECT_TRUE(spinUntil([] { return rtc::PendingTeardowns() == 0; }, 30s)) << "visit " << visit;
        // The closed session hands the visit's free pages back once its link is gone.
        EXPECT_TRUE(spinUntil([&] { return freeMemoryReturns() > returnsBefore; }, 40s)) << "visit " << visit;
        // The free pages the heaps hold as the studio left them: read before anything trims them.
        Footprint left = footprint();
        if (!after.empty()) {
            // On a busy machine the visit's last threads and the buffers they hold still wind
            // down for a while after its peers are gone: the other figures are read once they
            // have settled, so a later visit is measured as the studio is left, not in its last
            // moments. What a visit leaks never settles, and fails as before.
            const Footprint first = after.front(), last = after.back();
            spinUntil([&] {
                const Footprint now = footprint();
                left = {now.threads, now.rssMB, now.inUseMB, now.arenas, left.heldFreeMB};
                return now.threads <= first.threads && now.inUseMB <= first.inUseMB + 8 && now.rssMB <= last.rssMB + 20;
            }, 20s);
        }
        after.push_back(left);
        std::printf("after visit %d: %d threads, RSS %ld MB (%ld MB free held before), %ld MB in use, %d arenas\n", visit,
                    after.back().threads, after.back().rssMB, after.back().heldFreeMB, after.back().inUseMB, after.back().arenas);
        EXPECT_LE(after.back().heldFreeMB, 16) << "visit " << visit << ": free pages left resident";
    }
    ASSERT_EQ(after.size(), 3u);
    EXPECT_LE(after[2].threads, after[0].threads);
    EXPECT_LE(after[2].inUseMB, after[0].inUseMB + 8);
    EXPECT_LE(after[2].arenas, kMemoryArenas);
    // Resident pages still settle after the first visit on a busy machine (codec and plugin
    // tables touched once); a later visit must not add to them.
    EXPECT_LE(after[2].rssMB, after[1].rssMB + 20);
}

} // namespace
} // namespace korvessa
