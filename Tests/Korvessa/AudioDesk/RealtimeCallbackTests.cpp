// The audio callbacks that run on PipeWire's real-time threads allocate nothing and take no
// lock, with the whole desk running: microphone, a camera input, the desktop and a chosen
// program's capture, the preview output, every tap and the virtual microphone's ring. This
// program counts every malloc and every mutex lock made on those threads.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaAudio/MicBus.h"

#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "PipeWireDeskSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fstream>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Threads whose allocations and locks count (kernel thread ids), filled before counting starts.
std::array<std::atomic<pid_t>, 32> watched {};
std::atomic<bool> counting {false};
std::atomic<long> allocations {0}, locks {0};

pid_t currentThread() {
    static thread_local pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return tid;
}

bool onWatchedThread() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    const pid_t self = currentThread();
    for (const auto& t : watched)
        if (t.load(std::memory_order_relaxed) == self) return true;
    return false;
}

// Where the first counted allocation came from, so a failure names its caller.
constexpr int kTraceDepth = 24;
void* firstTrace[kTraceDepth];
std::atomic<int> firstTraceDepth {0};
std::atomic<pid_t> firstTraceThread {0};

void countAllocation() {
    if (!onWatchedThread()) return;
    if (allocations.fetch_add(1, std::memory_order_relaxed) == 0) {
        // backtrace() was warmed up before counting started, so it allocates nothing here.
        firstTraceDepth = ::backtrace(firstTrace, kTraceDepth);
        firstTraceThread = currentThread();
    }
}

std::string firstAllocationTrace() {
    const int depth = firstTraceDepth.load();
    if (depth <= 0) return {};
    std::ifstream comm("/proc/self/task/" + std::to_string(firstTraceThread.load()) + "/comm");
    std::string name;
    std::getline(comm, name);
    std::string out = "first allocation on thread \"" + name + "\":\n";
    char** symbols = ::backtrace_symbols(firstTrace, depth);
    for (int i = 0; i < depth; ++i) out += std::string("  ") + (symbols ? symbols[i] : "?") + "\n";
    std::free(symbols);
    return out;
}

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock() {
    static LockFunction real = reinterpret_cast<LockFunction>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}
LockFunction realTryLock() {
    static LockFunction real = reinterpret_cast<LockFunction>(::dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    return real;
}

} // namespace

// The interposed allocator and mutex of this test program.
extern "C" {
void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    countAllocation();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    countAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (onWatchedThread()) locks.fetch_add(1, std::memory_order_relaxed);
    return realLock()(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (onWatchedThread()) locks.fetch_add(1, std::memory_order_relaxed);
    return realTryLock()(mutex);
}
}

using namespace korvessa;
using namespace korvessa::test;

namespace {

// This process's threads whose names start with `prefix`.
std::vector<pid_t> threadsNamed(const std::string& prefix) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) out.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(dir);
    return out;
}

} // namespace

TEST(RealtimeCallbacks, AllocateNothingAndTakeNoLockOverTenSecondsOfMixing) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    ASSERT_NE(realLock(), nullptr);
    ASSERT_NE(realTryLock(), nullptr);
    PrivatePipeWire daemon;
    ASSERT_EQ(daemon.start(), "");
    ASSERT_TRUE(createNode(daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    ASSERT_TRUE(createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    ASSERT_TRUE(createNode(daemon, "test-cam-audio", "Audio/Source/Virtual", "Studio Cam Audio"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");

    // The virtual microphone's ring, written by the mix queue.
    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    std::atomic<long> mixed {0}, isolated {0}, returned {0}, voiced {0}, monitored {0}, levelled {0};
    std::atomic<float> micPeak {0};
    desk->setOnMix([&](const MixBlock& block) { mixed += block.frames(); });
    desk->setIsolatedTap([&](const AudioDesk::BusBlocks& blocks, std::int64_t) {
        ++isolated;
        for (float x : blocks.at(KorvessaAudioBus::mic)) micPeak = std::max(micPeak.load(), std::fabs(x));
    });
    desk->setReturnTap([&](KorvessaAudioBus, std::span<const float>) { ++returned; });
    desk->setOnCaptionVoice([&](std::span<const float>, double) { ++voiced; });
    desk->setMicMonitorTap([&](std::span<const float>, double) { ++monitored; });
    desk->setMicLevelTap([&](float, double) { ++levelled; });
    desk->setDeviceMinus(KorvessaAudioBus::call);
    desk->setVoiceDynamics(true, true, -12);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    desk->setGameApps({"pw-cat"});

    AudioInputHub hub([d = desk] { return d->session(); });
    std::weak_ptr<AudioDesk> weak = desk;
    hub.onAudio = [weak](KorvessaAudioBus bus, std::span<const float> block, double rate) {
        if (auto d = weak.lock()) d->ingestLive(block, rate, bus);
    };
    hub.use(KorvessaAudioBus::camera1, "test-cam-audio");
    ASSERT_TRUE(hub.captures(KorvessaAudioBus::camera1));

    std::vector<std::unique_ptr<ChildProcess>> players;
    players.push_back(playTone(daemon, "tone-mic", "test-mic", 30));
    players.push_back(playTone(daemon, "tone-cam", "test-cam-audio", 30));
    players.push_back(playTone(daemon, "tone-desktop", "", 30));

    // The recordings window's preview, fed as its player does.
    auto preview = PreviewSoundOutput::open();
    ASSERT_TRUE(preview);
    std::atomic<bool> feeding {true};
    std::atomic<pid_t> feederThread {0};
    std::thread feeder([&] {
        feederThread = currentThread();
        std::vector<float> block(2 * 480, 0.1f);
        while (feeding) {
            if (preview->queuedFrames() < 9600) preview->push(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    ASSERT_TRUE(drainUntil([&] { return micPeak.load() > 0.05f && desk->queuedSamples(KorvessaAudioBus::desktop) > 0; }, 10000))
        << "mic " << micPeak.load();
    // The virtual audio device's process bodies (they run in its own process) read and write the
    // rings here on a thread of ours counted like PipeWire's.
    std::atomic<bool> moduleRunning {true};
    std::atomic<pid_t> moduleThread {0};
    std::thread module([&] {
        std::vector<float> block(2 * 512);
        std::uint64_t sampleTime = 0;
        KorvessaSpeakerOpenWriter();
        // Counted from here: its set-up above allocates, and counting starts once it is known.
        moduleThread = currentThread();
        while (moduleRunning) {
            KorvessaMicRead(block.data(), 512, sampleTime);
            KorvessaSpeakerWrite(block.data(), 512);
            sampleTime += 512;
            std::this_thread::sleep_for(std::chrono::microseconds(10667));
        }
    });
    while (moduleThread.load() == 0) std::this_thread::yield();

    // PipeWire's data threads here keep the program's name (its thread loops and our queues
    // have names of their own): every such thread but the main one and the two of this test.
    std::vector<pid_t> dataThreads;
    for (pid_t t : threadsNamed(std::string(program_invocation_short_name).substr(0, 15)))
        if (t != ::getpid() && t != feederThread.load() && t != moduleThread.load()) dataThreads.push_back(t);
    if (dataThreads.empty()) {
        std::string names;
        for (pid_t t : threadsNamed("")) {
            std::ifstream comm("/proc/self/task/" + std::to_string(t) + "/comm");
            std::string name;
            std::getline(comm, name);
            names += name + " ";
        }
        feeding = false;
        feeder.join();
        moduleRunning = false;
        module.join();
        FAIL() << "no PipeWire data thread in this process: " << names;
    }
    ASSERT_LT(dataThreads.size() + 1, watched.size());
    for (std::size_t i = 0; i < dataThreads.size(); ++i) watched[i] = dataThreads[i];
    watched[dataThreads.size()] = moduleThread.load();

    const long mixedBefore = mixed.load();
    const float micBefore = micPeak.load();
    {
        void* warm[2];
        ::backtrace(warm, 2);
    }
    counting = true;
    drainUntil([] { return false; }, 10000);
    counting = false;

    moduleRunning = false;
    module.join();
    feeding = false;
    feeder.join();
    EXPECT_EQ(allocations.load(), 0) << "allocations on the real-time threads\n" << firstAllocationTrace();
    EXPECT_EQ(locks.load(), 0) << "mutex locks on the real-time threads";
    // The mix ran in real time meanwhile, and every tap with it.
    EXPECT_GT(mixed.load() - mixedBefore, 48000 * 9);
    EXPECT_GT(micBefore, 0.05f);
    EXPECT_GT(isolated.load(), 0);
    EXPECT_GT(returned.load(), 0);
    EXPECT_GT(voiced.load(), 0);
    EXPECT_GT(monitored.load(), 0);
    EXPECT_GT(levelled.load(), 0);

    preview.reset();
    hub.stopAll();
    players.clear();
    desk->stop();
    DispatchQueue::main().drain();
}
