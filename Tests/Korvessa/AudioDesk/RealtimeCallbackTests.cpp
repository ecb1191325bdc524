// The audio callbacks that run on PipeWire's real-time threads allocate nothing and take no
// lock, with the whole desk running: microphone, a camera input, the desktop and a chosen
// program's capture, the preview output, every tap and the virtual microphone's ring. This
// program counts every malloc and every mutex lock made on those threads.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/AudioInputHub.hpp"
#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "PipeWireDeskSupport.hpp"
#include "Support/DeskTaps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVESSA_SANITIZER_ALLOCATOR 1
// The sanitizer runtime's allocator hook (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                        void (*freeHook)(const volatile void*));
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
#endif

namespace {

// Threads whose allocations and locks count (kernel thread ids), filled before counting starts.
std::array<std::atomic<pid_t>, 32> watched {};
std::atomic<bool> counting {false};
std::atomic<long> allocations {0}, locks {0};

pid_t currentThread() {
    static thread_local pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return tid;
}

// Set while a thread hands one block on: what it allocates and locks then counts, whichever
// thread it is.
thread_local bool inBlock = false;

bool onWatchedThread() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    if (inBlock) return true;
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

// The same for the first counted lock.
void* firstLock[kTraceDepth];
std::atomic<int> firstLockDepth {0};

std::string traceText(void* const* trace, int depth, pid_t thread, const char* what) {
    if (depth <= 0) return {};
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    std::string out = std::string("first ") + what + " on thread \"" + name + "\":\n";
    char** symbols = ::backtrace_symbols(trace, depth);
    for (int i = 0; i < depth; ++i) out += std::string("  ") + (symbols ? symbols[i] : "?") + "\n";
    std::free(symbols);
    return out;
}

// The mutexes the watched threads lock, and whether another thread locked one of them while
// counting: only a lock that another thread can hold can make a watched thread wait.
constexpr std::size_t kMutexSlots = 64;
std::array<std::atomic<pthread_mutex_t*>, kMutexSlots> watchedMutexes {};
std::array<std::atomic<bool>, kMutexSlots> sharedMutexes {};
std::atomic<long> sharedLocks {0};

[[maybe_unused]] void noteLock(pthread_mutex_t* mutex) {
    if (!counting.load(std::memory_order_relaxed)) return;
    if (!onWatchedThread()) {
        for (std::size_t i = 0; i < kMutexSlots; ++i)
            if (watchedMutexes[i].load(std::memory_order_relaxed) == mutex) sharedMutexes[i].store(true, std::memory_order_relaxed);
        return;
    }
    if (locks.fetch_add(1, std::memory_order_relaxed) == 0) {
        firstLockDepth = ::backtrace(firstLock, kTraceDepth);
        firstTraceThread = currentThread();
    }
    for (std::size_t i = 0; i < kMutexSlots; ++i) {
        pthread_mutex_t* seen = watchedMutexes[i].load(std::memory_order_relaxed);
        if (seen == nullptr && watchedMutexes[i].compare_exchange_strong(seen, mutex)) seen = mutex;
        if (seen == mutex) {
            if (sharedMutexes[i].load(std::memory_order_relaxed)) sharedLocks.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    sharedLocks.fetch_add(1, std::memory_order_relaxed);  // too many to tell apart: counted as shared
}

// Mutexes a watched thread locked that another thread locked too.
long sharedMutexCount() {
    long n = 0;
    for (const auto& shared : sharedMutexes) n += shared.load() ? 1 : 0;
    return n;
}

std::string firstAllocationTrace() { return traceText(firstTrace, firstTraceDepth.load(), firstTraceThread.load(), "allocation"); }

// Counting starts afresh from here.
void beginCounting() {
    {
        void* warm[2];
        ::backtrace(warm, 2);  // so that the first trace allocates nothing
    }
    allocations = 0;
    locks = 0;
    firstTraceDepth = 0;
    firstLockDepth = 0;
    sharedLocks = 0;
    for (auto& slot : watchedMutexes) slot = nullptr;
    for (auto& shared : sharedMutexes) shared = false;
    counting = true;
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

#if defined(KORVESSA_SANITIZER_ALLOCATOR)
// The sanitizer's allocator serves every allocation and must stay the only one: its own hook
// counts them.
namespace {
void countedMalloc(const volatile void*, size_t) { countAllocation(); }
void uncountedFree(const volatile void*) {}
const bool allocationsHooked = __sanitizer_install_malloc_and_free_hooks(countedMalloc, uncountedFree) != 0;
} // namespace
#else
constexpr bool allocationsHooked = true;
#endif

// The interposed allocator and mutex of this test program.
extern "C" {
#if !defined(KORVESSA_SANITIZER_ALLOCATOR)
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
#endif
#if !defined(__SANITIZE_THREAD__)
// (ThreadSanitizer's runtime owns the mutex calls: a lock routed through this program would count
// as ours while the library's own unlock stays the library's, so there locks go uncounted.)
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    noteLock(mutex);
    return realLock()(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    noteLock(mutex);
    return realTryLock()(mutex);
}
#endif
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

// This process's threads called exactly `name`.
std::vector<pid_t> threadsCalled(const std::string& name) {
    std::vector<pid_t> out;
    for (pid_t t : threadsNamed(name)) {
        std::ifstream comm("/proc/self/task/" + std::to_string(t) + "/comm");
        std::string seen;
        std::getline(comm, seen);
        if (seen == name) out.push_back(t);
    }
    return out;
}

} // namespace

TEST(RealtimeCallbacks, AllocateNothingAndTakeNoLockOverTenSecondsOfMixing) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    ASSERT_TRUE(allocationsHooked);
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
    desk->listen(tap<MixTap>([&](const MixBlock& block) { mixed += block.frames(); }));
    desk->listen(tap<IsolatedTap>([&](const AudioDesk::BusBlocks& blocks, std::int64_t) {
        ++isolated;
        for (float x : blocks.at(KorvessaAudioBus::mic)) micPeak = std::max(micPeak.load(), std::fabs(x));
    }));
    desk->listen(tap<ReturnTap>([&](KorvessaAudioBus, std::span<const float>) { ++returned; }));
    desk->listen(tap<CaptionVoiceTap>([&](std::span<const float>, double) { ++voiced; }));
    auto mic = std::make_shared<MicTaps>();
    mic->onMonitor = [&](std::span<const float>, double) { ++monitored; };
    mic->onLevel = [&](float, double) { ++levelled; };
    desk->listen(std::shared_ptr<MicWatcher>(mic));
    desk->setDeviceMinus(KorvessaAudioBus::call);
    desk->setVoiceDynamics(true, true, -12);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    desk->setGameApps({"pw-cat"});

    AudioInputHub hub([d = desk] { return d->session(); }, std::make_shared<DeskLiveInputs>(desk));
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
    std::thread feeder([&] {
        std::vector<float> block(2 * 480, 0.1f);
        while (feeding) {
            if (preview->queuedFrames() < 9600) preview->push(block);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Named here, not in its body: on a busy machine it may first run after the threads below are
    // listed, and it must never pass for one of PipeWire's.
    pthread_setname_np(feeder.native_handle(), "test.feeder");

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
    pthread_setname_np(module.native_handle(), "test.module");
    while (moduleThread.load() == 0) std::this_thread::yield();

    // PipeWire's data threads here keep the program's name (its thread loops, our queues and the
    // two threads of this test have names of their own): every such thread but the main one.
    std::vector<pid_t> dataThreads;
    for (pid_t t : threadsNamed(std::string(program_invocation_short_name).substr(0, 15)))
        if (t != ::getpid()) dataThreads.push_back(t);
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
    EXPECT_EQ(locks.load(), 0) << "mutex locks on the real-time threads\n"
                               << traceText(firstLock, firstLockDepth.load(), firstTraceThread.load(), "lock");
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

// ---- the mix thread ---------------------------------------------------------------------------

#include "Korvessa/AudioDesk/HostTranslationHook.hpp"
#include "Korvessa/Guests/GuestReturnMixes.hpp"
#include "KorvessaCore/Captions/LiveCaptions.hpp"
#include "KorvessaCore/Recording/ReplayBuffer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Recording/TestMedia.hpp"
#include "Support/NginxRtmp.hpp"
#include "Support/Sanitizers.hpp"
#include "Translation/TranslationServiceFake.hpp"

#include <cstdarg>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

std::atomic<long> fileCalls {0};

template <typename F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void countFileCall() {
    if (onWatchedThread()) fileCalls.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// What opens, makes or maps a file, as this program's mix thread would call it.
extern "C" {
int open(const char* path, int flags, ...) {
    countFileCall();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = realFunction<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    countFileCall();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = realFunction<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    countFileCall();
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    static auto real = realFunction<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
int mkdir(const char* path, mode_t mode) {
    countFileCall();
    static auto real = realFunction<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (With AddressSanitizer the test main maps memory through a hook of its own, which tells us;
// ThreadSanitizer maps its symbolizer through mmap before it starts, so there maps go uncounted.)
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    countFileCall();
    static auto real = realFunction<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return real(address, length, protection, flags, fd, offset);
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
    countFileCall();
    static auto real = realFunction<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    return real(address, length, protection, flags, fd, offset);
}
#endif
int ftruncate(int fd, off_t length) {
    countFileCall();
    static auto real = realFunction<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}
FILE* fopen(const char* path, const char* mode) {
    countFileCall();
    static auto real = realFunction<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
}

#if defined(__SANITIZE_ADDRESS__)
const bool mappingsWatched = (korvessa::test::watchMappings(countFileCall), true);
#endif

// The mix thread "korvessa.mix" while a live show takes every block it makes: a recording, a
// stream to nginx, the replay buffer, captions, a call translated by the translation service
// (its lane takes the virtual microphone's place of the host's voice) and the guests' return
// mixes. Over ten seconds it allocates nothing, takes no lock and opens, makes or maps no file:
// each of them takes its blocks on a thread of its own.
TEST(RealtimeCallbacks, TheMixThreadOnlyCopiesWhileEveryOutputTakesItsBlocks) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    std::string why;
    auto nginx = NginxRtmp::start({}, &why);
    if (!nginx) GTEST_SKIP() << why;
    const auto folder = makeTempDir("mix-thread");
    LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py", {folder.string(), "mix-secret"}};
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_TRUE(useTranslationService(service, "mix-secret"));
    PrivatePipeWire daemon;
    ASSERT_EQ(daemon.start(), "");
    ASSERT_TRUE(createNode(daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    ASSERT_TRUE(createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");

    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    HostTranslator translator;
    desk->setReturnHook(std::make_shared<HostTranslationHook>(translator));
    desk->setDeviceMinus(KorvessaAudioBus::call);
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    std::vector<std::unique_ptr<ChildProcess>> players;
    players.push_back(playTone(daemon, "tone-mic", "test-mic", 40));

    // The outputs, fed pictures as the program feeds them.
    ShowRecorder recorder;
    recorder.start(folder / "show.mov", 640, 360, 30, 1'000'000, false, true, false, PixelFormat::nv12Video);
    ShowStreamer streamer;
    std::optional<std::optional<std::string>> ready;
    const Connection readying = streamer.onReady.connect([&](const std::optional<std::string>& failure) { ready = failure; });
    streamer.start("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "show", 640, 360, 30, 800'000, true);
    ReplayBuffer replay;
    replay.start({640, 360, 30, 1'000'000, true}, 10);
    std::atomic<bool> picturing {true};
    std::thread pictures([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; picturing; ++i) {
            PixelBuffer frame = makeFrame(640, 360, i);
            frame.setPresentationTime(MediaTime::fromNanos(HostClock::nowNanos()));
            recorder.append(frame);
            streamer.append(frame);
            replay.append(frame);
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
    });
    ASSERT_TRUE(drainUntil([&] { return ready.has_value(); }, 20000));
    ASSERT_FALSE(*ready) << **ready;
    std::atomic<long> mixed {0}, voiced {0};
    // Each output takes the mix as the studio's outputs do, on the thread the desk gives them.
    desk->listen(tap<MixTap>([&](const MixBlock& block) {
        const MediaTime position = MediaTime::fromNanos(block.hostNanos());
        recorder.appendMix(block.samples, position);
        streamer.appendMix(block.samples, position);
        replay.appendMix(block.samples, position);
        mixed += block.frames();
    }));
    auto captions = LiveCaptions::make({});
    captions->start();
    desk->listen(tap<CaptionVoiceTap>([captions, &voiced](std::span<const float> voice, double rate) {
        captions->push(voice, rate);
        ++voiced;
    }));
    auto returns = std::make_shared<GuestReturnMixes>();
    desk->listen(std::shared_ptr<ReturnListener>(returns));
    translator.setTarget("call", "en");
    ASSERT_TRUE(drainUntil([&] { return translator.state("call").connected && translator.deviceReturnBus(); }, 30000));
    ASSERT_TRUE(drainUntil([&] { return voiced.load() > 100; }, 10000));

    const auto mixThreads = threadsCalled("korvessa.mix");
    ASSERT_EQ(mixThreads.size(), 1u);
    watched[0] = mixThreads.front();
    const long mixedBefore = mixed.load();
    fileCalls = 0;
    beginCounting();
    drainUntil([] { return false; }, 10000);
    counting = false;
    watched[0] = 0;

    EXPECT_EQ(allocations.load(), 0) << "allocations on the mix thread\n" << firstAllocationTrace();
    // The noise suppressor locks a mutex of its own inside each step; the mix thread is the only
    // thread that ever uses that suppressor, so no other thread can hold it. Every other lock
    // counts.
    EXPECT_EQ(sharedMutexCount(), 0) << "mutexes the mix thread shares with other threads\n"
                                     << traceText(firstLock, firstLockDepth.load(), firstTraceThread.load(), "lock");
    EXPECT_EQ(sharedLocks.load(), 0);
    EXPECT_LE(locks.load(), (mixed.load() - mixedBefore) / 480 + 2) << "more than the noise suppressor's one lock a step\n"
                                  << traceText(firstLock, firstLockDepth.load(), firstTraceThread.load(), "lock");
    EXPECT_EQ(fileCalls.load(), 0) << "file calls on the mix thread";
    EXPECT_GT(mixed.load() - mixedBefore, 48000 * 9) << "the mix ran in real time meanwhile";

    picturing = false;
    pictures.join();
    desk->listen(std::shared_ptr<MixListener>());
    desk->listen(std::shared_ptr<CaptionVoiceListener>());
    desk->listen(std::shared_ptr<ReturnListener>());
    translator.stopAll(false);
    captions->stop();
    streamer.stop();
    replay.stop();
    bool stopped = false;
    recorder.stop([&](const ShowRecordResult&) { stopped = true; });
    drainUntil([&] { return stopped; }, 20000);
    players.clear();
    desk->stop();
    DispatchQueue::main().drain();
}

// A virtual microphone ring that cannot be made (the runtime folder is taken by a plain file):
// the port tries once when the desk starts and the desk says so once; the mix thread then
// never tries again, so it makes no file call at all while it mixes.
TEST(RealtimeCallbacks, ARingThatCannotBeMadeIsTriedOnceAndReportedOnce) {
    const auto runtime = makeTempDir("blocked-runtime");
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::ofstream(runtime / "korvessa") << "not a folder";
    audio::resetMicBusForTesting();  // nothing mapped from before
    auto desk = AudioDesk::make(VirtualMicrophonePort::ring());
    std::vector<std::string> status;
    const Connection statusLink = desk->onStatus.connect([&](const std::string& text) { status.push_back(text); });
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->mixPosition() > 4800; }, 5000)) << "the mix never ran";
    const auto mixThreads = threadsCalled("korvessa.mix");
    ASSERT_EQ(mixThreads.size(), 1u);
    watched[0] = mixThreads.front();
    fileCalls = 0;
    counting = true;
    const std::int64_t before = desk->mixPosition();
    drainUntil([] { return false; }, 1000);
    counting = false;
    watched[0] = 0;
    EXPECT_GT(desk->mixPosition() - before, 24000);
    EXPECT_EQ(fileCalls.load(), 0) << "file calls on the mix thread in one second";
    desk->stop();
    DispatchQueue::main().drain();
    EXPECT_EQ(std::count(status.begin(), status.end(), L10n::t("audio.status.virtualMicFailed")), 1)
        << "said: " << ::testing::PrintToString(status);
    if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
    audio::resetMicBusForTesting();
}

// ---- the pumps that feed the desk --------------------------------------------------------------

#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "SoundFiles.hpp"

namespace {

// Counts what was allocated and locked over `ms` of the watched threads and blocks.
struct Counted {
    long allocations = 0, locks = 0;
    std::string firstAllocation, firstLock;
};
// Counts for `ms` at least, and on while `short_` says too little ran (a loaded machine runs a
// thread less often), up to `longest` ms.
Counted countAtLeast(int ms, const std::function<bool()>& short_, int longest) {
    beginCounting();
    const auto from = std::chrono::steady_clock::now();
    drainUntil([&] { return std::chrono::steady_clock::now() - from >= std::chrono::milliseconds(ms) && !short_(); }, longest);
    counting = false;
    return {allocations.load(), locks.load(), firstAllocationTrace(),
            traceText(firstLock, firstLockDepth.load(), firstTraceThread.load(), "lock")};
}

Counted countFor(int ms) {
    return countAtLeast(ms, [] { return false; }, ms);
}

// A pump's blocks into a program bus through a feed, as the studio hands them on; it notes the
// pump's thread and counts the blocks.
class NotingFeed {
public:
    NotingFeed(AudioDesk& desk, KorvessaAudioBus bus) : feed_(desk.programFeed(bus)) {}
    void push(std::span<const float> block) {
        if (pump == 0) pump = currentThread();
        ++blocks;
        feed_->push(block);
    }
    std::atomic<pid_t> pump {0};
    std::atomic<long> blocks {0};

private:
    const std::unique_ptr<AudioDesk::ProgramFeed> feed_;
};

// The pads' blocks into the effects bus.
class PadsIntoDesk final : public Soundboard::Listener, public NotingFeed {
public:
    explicit PadsIntoDesk(AudioDesk& desk) : NotingFeed(desk, KorvessaAudioBus::effects) {}
    void heard(std::span<const float> block) override { push(block); }
};

// The pads' local monitor, as the studio opens it: a PipeWire stream of its own at the effects
// bus's fader and mute. It notes how many blocks it played.
class PadsMonitor final : public Soundboard::MonitorOpener {
public:
    explicit PadsMonitor(std::shared_ptr<AudioDesk> desk) : desk_(std::move(desk)) {}
    std::unique_ptr<SoundMonitor> open() override {
        auto output = PreviewSoundOutput::monitor("korvessa.soundboard.monitor", "Korvessa soundboard");
        if (!output) return nullptr;
        return std::make_unique<Played>(std::move(output), played);
    }
    float gain() override {
        if (const auto control = desk_->publishedBus(KorvessaAudioBus::effects)) gain_ = control->muted ? 0.0f : control->volume;
        return gain_;
    }
    std::atomic<long> played {0};

private:
    struct Played final : SoundMonitor {
        Played(std::unique_ptr<PreviewSoundOutput> output, std::atomic<long>& count) : output(std::move(output)), count(count) {}
        void push(std::span<const float> interleaved) override {
            output->push(interleaved);
            ++count;
        }
        std::unique_ptr<PreviewSoundOutput> output;
        std::atomic<long>& count;
    };
    const std::shared_ptr<AudioDesk> desk_;
    float gain_ = 1.0f;
};

} // namespace

// The soundboard's pump mixes a looping pad into the effects bus every 5 ms and plays it on the
// local monitor, and a graphics player (a jingle with its sound) hands the desk its sound on its
// decode thread. Neither allocates nor locks for a block: the whole pump thread is watched, and
// on the player's thread the hand-over from the decoder to the desk.
TEST(RealtimeCallbacks, ThePadsAndAGraphicsPlayerHandTheDeskTheirBlocksWithoutAllocatingOrLocking) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    PrivatePipeWire daemon;
    ASSERT_EQ(daemon.start(), "");
    ASSERT_TRUE(createNode(daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    ASSERT_TRUE(createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");
    auto desk = AudioDesk::make();
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));
    const auto folder = makeTempDir("pumps");

    Soundboard board(folder / "Soundboard");
    const auto tone = makeTone(folder / "pad.wav", 440, 1.0);
    ASSERT_FALSE(tone.empty());
    auto pads = board.add({tone});
    ASSERT_EQ(pads.size(), 1u);
    pads[0].mode = PadMode::loop;
    board.update(pads[0]);
    auto intoDesk = std::make_shared<PadsIntoDesk>(*desk);
    board.setListener(intoDesk);
    auto monitor = std::make_shared<PadsMonitor>(desk);
    board.setMonitoring(true);
    board.setMonitorOpener(monitor);
    board.trigger(pads[0].id, 1.0f);
    ASSERT_TRUE(drainUntil([&] {
        return intoDesk->blocks.load() > 50 && monitor->played.load() > 50 && desk->queuedSamples(KorvessaAudioBus::effects) > 0;
    }, 10000)) << "monitored " << monitor->played.load();
    watched[0] = intoDesk->pump.load();
    const long blocksBefore = intoDesk->blocks.load(), playedBefore = monitor->played.load();
    const Counted pump = countFor(3000);
    watched[0] = 0;
    EXPECT_EQ(pump.allocations, 0) << "allocations on the soundboard's pump\n" << pump.firstAllocation;
    EXPECT_EQ(pump.locks, 0) << "locks on the soundboard's pump\n" << pump.firstLock;
    EXPECT_GT(intoDesk->blocks.load() - blocksBefore, 300) << "the pump ran meanwhile";
    EXPECT_GT(monitor->played.load() - playedBefore, 300) << "the monitor played meanwhile";
    board.stopAll();
    board.setListener(nullptr);
    board.setMonitorOpener(nullptr);

    // The player's engine is the studio's own; its sound hand-over is what counts.
    const ShowLoopPlayer::EngineFactory engines = ShowLoopPlayer::engineFactory();
    std::atomic<long> handed {0};
    ShowLoopPlayer::setEngineFactory([&engines, &handed](const ShowPlayerEngine::Request& request, ShowPlayerEngine::Sink sink) {
        sink.sound = [&handed, to = std::move(sink.sound)](std::span<const float> samples, double time) {
            inBlock = true;
            to(samples, time);
            inBlock = false;
            ++handed;
        };
        return engines(request, std::move(sink));
    });
    const auto clip = makeClip(folder / "jingle.mp4", 20);
    ASSERT_FALSE(clip.empty());
    {
        ShowLoopPlayer jingle(false, false);
        std::shared_ptr<AudioDesk::ProgramFeed> feed = desk->programFeed(KorvessaAudioBus::effects);
        jingle.onSound = [feed](std::span<const float> samples, double) { feed->push(samples); };
        jingle.play(clip, false, true);
        ASSERT_TRUE(drainUntil([&] { return handed.load() > 20; }, 10000));
        const long handedBefore = handed.load();
        const Counted player = countFor(3000);
        EXPECT_EQ(player.allocations, 0) << "allocations handing a player's sound to the desk\n" << player.firstAllocation;
        EXPECT_EQ(player.locks, 0) << "locks handing a player's sound to the desk\n" << player.firstLock;
        EXPECT_GT(handed.load() - handedBefore, 20) << "the player's sound went on meanwhile";
        jingle.stop();
    }
    ShowLoopPlayer::setEngineFactory(engines);
    desk->stop();
    DispatchQueue::main().drain();
}

// ---- the translators' pumps --------------------------------------------------------------------

#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"

namespace {

// The call lane's translation into the show's call bus.
class TranslatedIntoDesk final : public GuestTranslator::Sound, public NotingFeed {
public:
    explicit TranslatedIntoDesk(AudioDesk& desk) : NotingFeed(desk, KorvessaAudioBus::call) {}
    void play(const std::string&, std::span<const float> frames) override { push(frames); }
};

// Watches `thread` whole for three seconds: it allocates nothing and takes no lock while more
// than `atLeast` of its blocks go by.
void expectNothingPerBlock(const std::string& what, pid_t thread, const std::atomic<long>& blocks, long atLeast) {
    watched[0] = thread;
    const long before = blocks.load();
    const Counted counted = countAtLeast(3000, [&] { return blocks.load() - before <= atLeast; }, 20000);
    watched[0] = 0;
    EXPECT_EQ(counted.allocations, 0) << "allocations on " << what << "\n" << counted.firstAllocation;
    EXPECT_EQ(counted.locks, 0) << "locks on " << what << "\n" << counted.firstLock;
    EXPECT_GT(blocks.load() - before, atLeast) << what << " ran meanwhile";
}

// Only the virtual speaker's presence: the call's drain reads its ring, and no default changes.
class SpeakerThere final : public CallDevices {
public:
    bool present(const std::string&) override { return true; }
    std::string currentDefault(Role) override { return {}; }
    void makeDefault(Role, const std::string&) override {}
};

// The call's untranslated far side into the show, as the studio plays it; it notes the drain's
// thread.
class FarSideIntoShow final : public CallTranslator::Sound {
public:
    FarSideIntoShow(AudioDesk& desk, const CallTranslator& translator) : intoShow_(desk, translator) {}
    void play(std::span<const float> stereo) override {
        if (drain == 0) drain = currentThread();
        ++blocks;
        intoShow_.push(stereo);
    }
    std::atomic<pid_t> drain {0};
    std::atomic<long> blocks {0};

private:
    CallIntoShow intoShow_;
};

} // namespace

// A call translated by the translation service: the guest translator's pump paces the call
// lane's translation (and the original kept under it) into the show every 10 ms, and the call's
// drain takes the far side from the virtual speaker's ring into the show's call bus. Neither
// pump allocates or locks for a block: both threads are watched whole.
TEST(RealtimeCallbacks, TheTranslatorsPumpsHandTheDeskTheirBlocksWithoutAllocatingOrLocking) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    const auto folder = makeTempDir("translator-pumps");
    // The service answers every tenth chunk again: translations keep coming while it counts.
    LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py", {folder.string(), "pump-secret", "10"}};
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_TRUE(useTranslationService(service, "pump-secret"));
    PrivatePipeWire daemon;
    ASSERT_EQ(daemon.start(), "");
    ASSERT_TRUE(createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone"));
    UserDefaults::standard().set("korvessa.mic.uid", "test-mic");
    auto desk = AudioDesk::make();
    desk->start();
    ASSERT_TRUE(drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000));

    // The far side's voice reaches the lane as the call's drain hands it over, 10 ms at a time,
    // with some original kept under the translation: the pump has a block every tick.
    GuestTranslator translator;
    translator.setOriginalLevel("call", 0.2f);
    auto intoDesk = std::make_shared<TranslatedIntoDesk>(*desk);
    translator.setSound(intoDesk);
    translator.start("call", "en", "tr");
    ASSERT_TRUE(drainUntil([&] { return translator.state("call").connected; }, 30000));
    std::atomic<bool> talking {true};
    std::thread talker([&] {
        std::vector<float> block(960);
        for (std::size_t i = 0; talking; ++i) {
            for (std::size_t f = 0; f < 480; ++f)
                block[2 * f] = block[2 * f + 1] = 0.3f * std::sin(2 * M_PI * 440 * double(i * 480 + f) / 48000);
            translator.takes("call", block);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    pthread_setname_np(talker.native_handle(), "test.talker");
    // The service answers again every tenth chunk, so the lane may have said it more than once
    // by the time the desk has its blocks.
    const bool spoke = drainUntil([&] {
        return intoDesk->blocks.load() > 50 && desk->queuedSamples(KorvessaAudioBus::call) > 0 &&
               translator.state("call").said.find("İyi akşamlar") != std::string::npos;
    }, 20000);
    if (!spoke) {
        talking = false;
        talker.join();
    }
    ASSERT_TRUE(spoke) << "said: " << translator.state("call").said;
    expectNothingPerBlock("the guest translator's pump", intoDesk->pump, intoDesk->blocks, 200);
    talking = false;
    talker.join();
    translator.stop("call");
    translator.setSound(nullptr);

    // The call's drain: the virtual speaker's ring written as the virtual device's process body
    // writes it, the far side mixed into the show.
    audio::resetMicBusForTesting();
    ASSERT_TRUE(KorvessaSpeakerOpenWriter());
    UserDefaults callDefaults(folder / "call-defaults.json", "");
    callDefaults.set("korvessa.call.mixed", true);
    callDefaults.set("korvessa.call.route", false);
    CallTranslator::Parts parts;
    parts.devices = std::make_shared<SpeakerThere>();
    parts.savedDefaultsFile = folder / "CallDefaults.json";
    CallTranslator call(callDefaults, std::move(parts));
    auto farSide = std::make_shared<FarSideIntoShow>(*desk, call);
    call.setSound(farSide);
    call.start();
    ASSERT_TRUE(call.running());
    std::atomic<bool> speaking {true};
    std::thread speaker([&] {
        std::vector<float> block(2 * 480, 0.2f);
        auto next = std::chrono::steady_clock::now();
        while (speaking) {
            KorvessaSpeakerWrite(block.data(), 480);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
    pthread_setname_np(speaker.native_handle(), "test.speaker");
    ASSERT_TRUE(drainUntil([&] { return farSide->blocks.load() > 50 && desk->queuedSamples(KorvessaAudioBus::call) > 0; }, 10000));
    expectNothingPerBlock("the call's drain", farSide->drain, farSide->blocks, 200);
    speaking = false;
    speaker.join();
    call.stop();
    audio::resetMicBusForTesting();
    desk->stop();
    DispatchQueue::main().drain();
}

// ---- the pages' sound and the players beside the pumps -----------------------------------------

#include "Korvessa/AudioDesk/AppPlayback.hpp"

namespace {

// The loudest sample each bus carried in the isolated blocks.
class BusPeaks {
public:
    std::shared_ptr<IsolatedTap> tap() {
        return korvessa::test::tap<IsolatedTap>([this](const AudioDesk::BusBlocks& blocks, std::int64_t) {
            for (const auto& [bus, samples] : blocks) {
                std::atomic<float>& peak = peaks_[static_cast<std::size_t>(bus.index())];
                for (float x : samples) peak = std::max(peak.load(), std::fabs(x));
            }
        });
    }
    float peak(KorvessaAudioBus bus) const { return peaks_[static_cast<std::size_t>(bus.index())].load(); }
    void reset() {
        for (auto& peak : peaks_) peak = 0;
    }

private:
    std::array<std::atomic<float>, KorvessaAudioBus::count> peaks_ {};
};

// A thread handing over 10 ms blocks of a tone every 10 ms, as a page's or a player's thread hands
// its sound on; each of its steps hands one block to each of `sinks`. It notes its thread and counts
// its steps.
class Producer {
public:
    using Sink = std::function<void(std::span<const float> block, double rate)>;
    struct Part {
        double rate;
        Sink sink;
    };
    Producer(const char* name, std::vector<Part> parts) : parts_(std::move(parts)) {
        // The blocks are made before the thread runs: it only hands them on.
        for (const Part& part : parts_) {
            const auto frames = static_cast<std::size_t>(part.rate / 100);
            std::vector<float> block(2 * frames);
            for (std::size_t f = 0; f < frames; ++f) block[2 * f] = block[2 * f + 1] = 0.3f * std::sin(2 * M_PI * 440 * double(f) / part.rate);
            blocks_.push_back(std::move(block));
        }
        thread_ = std::thread([this] {
            thread = currentThread();
            auto next = std::chrono::steady_clock::now();
            while (running_) {
                for (std::size_t i = 0; i < parts_.size(); ++i) parts_[i].sink(blocks_[i], parts_[i].rate);
                ++steps;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        pthread_setname_np(thread_.native_handle(), name);
    }
    ~Producer() {
        running_ = false;
        thread_.join();
    }
    std::atomic<pid_t> thread {0};
    std::atomic<long> steps {0};

private:
    std::vector<Part> parts_;
    std::vector<std::vector<float>> blocks_;
    std::atomic<bool> running_ {true};
    std::thread thread_;
};

// Watches `threads` whole for three seconds at least: they allocate nothing and take no lock while
// more than `atLeast` steps of each go by.
void expectNothingPerStep(const std::string& what, const std::vector<Producer*>& producers, long atLeast) {
    std::vector<long> before;
    for (std::size_t i = 0; i < producers.size(); ++i) {
        watched[i] = producers[i]->thread.load();
        before.push_back(producers[i]->steps.load());
    }
    const auto fewSteps = [&] {
        for (std::size_t i = 0; i < producers.size(); ++i)
            if (producers[i]->steps.load() - before[i] <= atLeast) return true;
        return false;
    };
    const Counted counted = countAtLeast(3000, fewSteps, 20000);
    for (std::size_t i = 0; i < producers.size(); ++i) watched[i] = 0;
    EXPECT_EQ(counted.allocations, 0) << "allocations on " << what << "\n" << counted.firstAllocation;
    EXPECT_EQ(counted.locks, 0) << "locks on " << what << "\n" << counted.firstLock;
    EXPECT_FALSE(fewSteps()) << what << " ran meanwhile";
}

// A desk running on a private PipeWire with its microphone open, and the peaks of its buses.
struct RunningDesk {
    PrivatePipeWire daemon;
    std::shared_ptr<AudioDesk> desk;
    BusPeaks peaks;
    std::string start() {
        if (auto failed = daemon.start(); !failed.empty()) return failed;
        if (!createNode(daemon, "test-mic", "Audio/Source/Virtual", "Test Microphone")) return "no microphone node";
        UserDefaults::standard().set("korvessa.mic.uid", "test-mic");
        desk = AudioDesk::make();
        desk->listen(std::shared_ptr<IsolatedListener>(peaks.tap()));
        desk->start();
        if (!drainUntil([&] { return desk->microphoneRunning() && desk->micDevice() != 0; }, 8000)) return "no microphone";
        return {};
    }
    ~RunningDesk() {
        if (!desk) return;
        desk->listen(std::shared_ptr<IsolatedListener>());
        desk->stop();
        DispatchQueue::main().drain();
    }
};

} // namespace

// Pages' sound reaches the desk through the playback bridge on the pages' threads: two of them
// here, one with the web bus at the mix's rate and the meeting at 44.1 kHz, the other the web bus
// at 44.1 kHz beside it. Neither thread allocates or locks for a block, and every bus is heard.
TEST(RealtimeCallbacks, PagesHandTheDeskTheirSoundWithoutAllocatingOrLocking) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    RunningDesk running;
    ASSERT_EQ(running.start(), "");
    AppPlayback bridge;
    DeskPlaybackFeed intoDesk(bridge, running.desk, false);
    const auto page = [&bridge](KorvessaAudioBus bus) {
        return [&bridge, bus](std::span<const float> block, double rate) { bridge.hearPage(block, rate, bus); };
    };
    {
        Producer first("test.page.one", {{48000, page(KorvessaAudioBus::web)}, {44100, page(KorvessaAudioBus::conference)}});
        Producer second("test.page.two", {{44100, page(KorvessaAudioBus::web)}});
        ASSERT_TRUE(drainUntil([&] { return first.steps.load() > 50 && second.steps.load() > 50; }, 10000));
        running.peaks.reset();
        expectNothingPerStep("the pages' threads", {&first, &second}, 200);
        EXPECT_GT(running.peaks.peak(KorvessaAudioBus::web), 0.2f);
        EXPECT_GT(running.peaks.peak(KorvessaAudioBus::conference), 0.2f);
    }
}

#include "Korvessa/AudioDesk/PlayerProgramSound.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"

// The players beside the pumps: a graphics player whose file has another rate than the mix's
// hands the effects bus its sound through its feed, which resamples it, and the meeting's
// translation comes to the conference bus on the translator's pump through a feed of the pump's;
// then a slide clip's player hands its sound to the media bus on its own thread through the tap
// and the feed the decks give each player. None of them allocates or locks for a block, and
// every bus is heard.
TEST(RealtimeCallbacks, PlayersBesideThePumpsHandTheDeskTheirSoundWithoutAllocatingOrLocking) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    RunningDesk running;
    ASSERT_EQ(running.start(), "");
    const std::shared_ptr<AudioDesk::ProgramFeed> effects = running.desk->programFeed(KorvessaAudioBus::effects);
    const std::shared_ptr<AudioDesk::ProgramFeed> meeting = running.desk->pageFeed(KorvessaAudioBus::conference);
    ASSERT_TRUE(effects && meeting);
    {
        Producer player("test.player", {{44100, [&](std::span<const float> block, double rate) { effects->push(block, rate); }}});
        Producer pump("test.pump", {{48000, [&](std::span<const float> block, double rate) { meeting->push(block, rate); }}});
        ASSERT_TRUE(drainUntil([&] { return player.steps.load() > 50 && pump.steps.load() > 50; }, 10000));
        running.peaks.reset();
        expectNothingPerStep("a graphics player's and the translator's threads", {&player, &pump}, 200);
        EXPECT_GT(running.peaks.peak(KorvessaAudioBus::effects), 0.2f);
        EXPECT_GT(running.peaks.peak(KorvessaAudioBus::conference), 0.2f);
    }

    const auto folder = makeTempDir("slide-clip");
    const auto clip = makeClip(folder / "clip.mp4", 20);
    ASSERT_FALSE(clip.empty());
    AppPlayback bridge;
    std::atomic<long> handed {0};
    MediaPlayer player;
    {
        auto sound = std::make_shared<PlayerProgramSound>(*running.desk, bridge, KorvessaAudioBus::media);
        MediaPlayer::SoundOutput output;
        // The player's own thread decodes and locks for itself: the hand-over is what counts.
        output.block = [sound, &handed](std::span<const float> samples, double, double rate) {
            if (rate != 1) return;
            inBlock = true;
            sound->heard(samples);
            inBlock = false;
            ++handed;
        };
        output.flush = [] {};
        output.lead = 0.1;
        player.setSoundOutput(std::move(output));
    }
    player.load(clip.string());
    player.play();
    ASSERT_TRUE(drainUntil([&] { return handed.load() > 20; }, 10000));
    running.peaks.reset();
    const long before = handed.load();
    const Counted counted = countAtLeast(3000, [&] { return handed.load() - before <= 20; }, 20000);
    EXPECT_EQ(counted.allocations, 0) << "allocations handing a slide clip's sound to the desk\n" << counted.firstAllocation;
    EXPECT_EQ(counted.locks, 0) << "locks handing a slide clip's sound to the desk\n" << counted.firstLock;
    EXPECT_GT(handed.load() - before, 20) << "the clip's sound went on meanwhile";
    EXPECT_GT(running.peaks.peak(KorvessaAudioBus::media), 0.05f);
    player.unload();
}

// ---- a guest's sound, the meeting's and the call's on their way to the lanes and speakers -----

namespace {

// The translations as the studio plays them on the pump: the meeting's on the speakers and into
// its bus, a guest's into its live input and on the monitor, each through a feed of the pump's own.
class TranslationsOut final : public GuestTranslator::Sound {
public:
    explicit TranslationsOut(AudioDesk& desk)
        : meeting_(desk.pageFeed(KorvessaAudioBus::conference)), guest_(desk.liveFeed(KorvessaAudioBus::guest1)) {}
    void play(const std::string& slot, std::span<const float> frames) override {
        if (pump == 0) pump = currentThread();
        if (slot == "conference") {
            HardwareSpeakers::shared().play(frames, 48000);
            meeting_->push(frames);
            ++meetingBlocks;
            return;
        }
        guest_->push(frames);
        GuestMonitor::shared().play(slot, frames);
        ++guestBlocks;
    }
    std::atomic<pid_t> pump {0};
    std::atomic<long> meetingBlocks {0}, guestBlocks {0};

private:
    const std::unique_ptr<AudioDesk::ProgramFeed> meeting_, guest_;
};

} // namespace

// Every 10 ms on threads of their own: a guest's link thread whose live lane takes the voice,
// another guest's without a lane (into the desk and the monitor), the meeting page's sound at
// the mix's rate and at 44.1 kHz offered to its lane through the playback bridge, and the call's
// far side on the speakers at the mix's rate and at 44.1 kHz; then the translator's pump playing
// the meeting's translation on the speakers. None of them allocates or locks for a block, and
// each lane still hears its voice.
TEST(RealtimeCallbacks, AGuestsTheMeetingsAndTheCallsSoundReachLanesAndSpeakersWithoutAllocatingOrLocking) {
    if (!haveProgram("pipewire") || !haveProgram("wireplumber")) GTEST_SKIP() << "no PipeWire";
    const auto folder = makeTempDir("guest-sound");
    LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py", {folder.string(), "guest-secret", "10"}};
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_TRUE(useTranslationService(service, "guest-secret"));
    RunningDesk running;
    ASSERT_EQ(running.start(), "");
    ASSERT_TRUE(createNode(running.daemon, "test-speakers", "Audio/Sink", "Test Speakers"));
    AudioDesk& desk = *running.desk;

    GuestTranslator translator;
    translator.setOriginalLevel("guest1", 0.2f);
    auto out = std::make_shared<TranslationsOut>(desk);
    translator.setSound(out);
    translator.start("guest1", "en", "tr");
    translator.start("conference", "en", "tr");
    ASSERT_TRUE(drainUntil([&] { return translator.state("guest1").connected && translator.state("conference").connected; }, 30000));

    AppPlayback bridge;
    std::atomic<long> guestTaken {0}, guestLeft {0}, meetingTaken {0};
    bridge.setConferenceLane([&](std::span<const float> stereo) {
        const bool taken = translator.takes("conference", stereo);
        meetingTaken += taken ? 1 : 0;
        return taken;
    });
    // A guest's link thread as the studio's guest sound hands its blocks on.
    const std::shared_ptr<AudioDesk::ProgramFeed> first = desk.liveFeed(KorvessaAudioBus::guest1),
                                                   second = desk.liveFeed(KorvessaAudioBus::guest2);
    ASSERT_TRUE(first && second);
    const auto guestLink = [&](const std::string& slot, std::shared_ptr<AudioDesk::ProgramFeed> feed, std::atomic<long>& taken) {
        return [&, slot, feed](std::span<const float> block, double rate) {
            if (translator.takes(slot, block)) {
                ++taken;
                return;
            }
            feed->push(block, rate);
            GuestMonitor::shared().play(slot, block);
        };
    };
    {
        Producer withLane("test.guest.one", {{48000, guestLink("guest1", first, guestTaken)}});
        Producer withoutLane("test.guest.two", {{48000, guestLink("guest2", second, guestLeft)}});
        const auto meeting = [&](std::span<const float> block, double rate) { bridge.hearPage(block, rate, KorvessaAudioBus::conference); };
        Producer page("test.page", {{48000, meeting}, {44100, meeting}});
        Producer call("test.call", {{48000, [](std::span<const float> block, double rate) { HardwareSpeakers::shared().play(block, rate); }},
                                    {44100, [](std::span<const float> block, double rate) { HardwareSpeakers::shared().play(block, rate); }}});
        // Both lanes heard their voices through the feed: the service spoke back.
        ASSERT_TRUE(drainUntil([&] {
            const auto spoke = [&](const char* slot) { return translator.state(slot).said.find("İyi akşamlar") != std::string::npos; };
            return spoke("guest1") && spoke("conference") &&
                   out->meetingBlocks.load() > 50 && GuestMonitor::shared().running() && HardwareSpeakers::shared().started();
        }, 30000)) << "said: " << translator.state("guest1").said << " / " << translator.state("conference").said;
        running.peaks.reset();
        const long takenBefore = guestTaken.load(), meetingBefore = meetingTaken.load();
        expectNothingPerStep("the guests' link, the page's and the call's threads", {&withLane, &withoutLane, &page, &call}, 200);
        EXPECT_GT(guestTaken.load() - takenBefore, 200) << "the live lane took the guest's voice";
        EXPECT_EQ(guestLeft.load(), 0) << "a guest without a lane kept its voice";
        EXPECT_GT(meetingTaken.load() - meetingBefore, 400) << "the meeting's lane took the page's sound at both rates";
        EXPECT_GT(running.peaks.peak(KorvessaAudioBus::guest2), 0.2f);
        expectNothingPerBlock("the guest translator's pump", out->pump, out->meetingBlocks, 200);
    }
    translator.stop("guest1");
    translator.stop("conference");
    translator.setSound(nullptr);
    bridge.setConferenceLane(nullptr);
    GuestMonitor::shared().stop();
    DispatchQueue::main().drain();
}
