// The ring and gate functions over real files in a private runtime folder.

#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"
#include "KorvessaAudio/RingSignal.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvessa::test {
namespace {

namespace fs = std::filesystem;
using namespace korvessa::audio;

struct Header {
    std::uint32_t magic, sampleRate, channels, capacity;
    std::uint64_t writeFrame;
};

class MicBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeRoot_ = makeTempDir("runtime");
        ::chmod(runtimeRoot_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtimeRoot_.c_str(), 1);
        folder_ = runtimeRoot_ / "korvessa";
        resetMicBusForTesting();
    }
    void TearDown() override { resetMicBusForTesting(); }

    fs::path file(const char* name) const { return folder_ / name; }
    void makeFolder() const {
        fs::create_directory(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
    }

    // Appends `count` signal frames to a ring in blocks of `block`, continuing its numbering.
    void writeMic(std::uint64_t count, std::uint32_t block = 4800) { write(KorvessaMicWrite, micWritten_, count, block); }
    void writeSpeaker(std::uint64_t count, std::uint32_t block = 4800) {
        write(KorvessaSpeakerWrite, speakerWritten_, count, block);
    }

    ReadShape micRead(std::uint32_t count, std::uint64_t sampleTime) {
        std::vector<float> out(count * 2, 9.0f);
        KorvessaMicRead(out.data(), count, sampleTime);
        return readShape(out);
    }
    ReadShape speakerRead(std::uint32_t count) {
        std::vector<float> out(count * 2, 9.0f);
        KorvessaSpeakerRead(out.data(), count);
        return readShape(out);
    }
    std::pair<std::uint32_t, ReadShape> drain(std::uint32_t maxFrames) {
        std::vector<float> out(maxFrames * 2, 0.0f);
        const std::uint32_t got = KorvessaSpeakerDrain(out.data(), maxFrames);
        out.resize(got * 2);
        return {got, readShape(out)};
    }

    Header header(const char* name) const {
        Header h{};
        std::ifstream in(file(name), std::ios::binary);
        in.read(reinterpret_cast<char*>(&h), sizeof h);
        return h;
    }
    void patch(const char* name, std::size_t offset, const void* bytes, std::size_t size) const {
        const int fd = ::open(file(name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
        ::close(fd);
    }
    // A ring file written by hand: the given header, then signal frames 0..writeFrame-1.
    void makeRing(const fs::path& path, Header h, std::size_t bytes = kRingFileBytes) const {
        std::string data(bytes, '\0');
        std::memcpy(data.data(), &h, std::min(sizeof h, bytes));
        const std::uint64_t frames = std::min<std::uint64_t>(h.writeFrame, kRingCapacity);
        const auto ramp = rampFrames(h.writeFrame - frames, frames);
        for (std::uint64_t i = 0; i < frames; ++i) {
            const std::size_t at = kRingHeaderBytes + ((h.writeFrame - frames + i) % kRingCapacity) * kFrameBytes;
            if (at + kFrameBytes <= bytes) std::memcpy(data.data() + at, &ramp[2 * i], kFrameBytes);
        }
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        ::chmod(path.c_str(), 0600);
    }

    fs::path runtimeRoot_, folder_;
    std::uint64_t micWritten_ = 0, speakerWritten_ = 0;

private:
    static void write(void (*fn)(const float*, uint32_t), std::uint64_t& written, std::uint64_t count, std::uint32_t block) {
        while (count > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, block));
            const auto samples = rampFrames(written, n);
            fn(samples.data(), n);
            written += n;
            count -= n;
        }
    }
};

constexpr Header kGoodHeader{kRingMagic, 48000, 2, 48000, 20000};

// --- The microphone reader -------------------------------------------------------------------

struct MicStep {
    std::uint64_t writeTo;     // the writer first advances to this frame count (0: unchanged)
    std::uint64_t sampleTime;  // then one read of 512 frames at this device time
    ReadShape expected;
};
struct MicCase {
    const char* name;
    std::vector<MicStep> steps;
};

TEST_F(MicBusTest, MicReadFollowsTheDeviceClock960FramesBehindTheWriter) {
    const std::vector<MicCase> cases = {
        {"first read anchors 960 behind; the next underruns by what the writer has not written",
         {{10000, 777, frames(9040, 512, 0)}, {0, 777 + 512, frames(9552, 448, 64)}}},
        {"a stopped writer gives silence and keeps the anchor",
         {{10000, 0, frames(9040, 512, 0)}, {0, 1024, silence(512)}, {11000, 1024, frames(10064, 512, 0)}}},
        {"a time before the anchor gives silence, then anchors afresh",
         {{10000, 5000, frames(9040, 512, 0)}, {12000, 4000, silence(512)}, {0, 4100, frames(11040, 512, 0)}}},
        {"a fresh ring of at most 960 frames anchors at the writer",
         {{500, 0, silence(512)}, {800, 512, silence(512)}, {2000, 1024, frames(1524, 476, 36)}}},
        {"reads wrap around the ring's end",
         {{48600, 0, frames(47640, 512, 0)}, {0, 512, frames(48152, 448, 64)}}},
        // Overrun: anchored at 1000, the writer then runs to 100000; frames below 52000 are gone,
        // and the writer may be rewriting the next 256 (its next stride).
        {"a reader that fell past the ring's oldest frame re-anchors",
         {{1960, 0, frames(1000, 512, 0)}, {100000, 50487, frames(99040, 512, 0)}}},
        {"re-anchors as soon as the request starts on an overwritten slot",
         {{1960, 0, frames(1000, 512, 0)}, {100000, 50488, frames(99040, 512, 0)}}},
        {"re-anchors on a slot the writer's next stride may be rewriting",
         {{1960, 0, frames(1000, 512, 0)}, {100000, 51255, frames(99040, 512, 0)}}},
        {"the oldest frame beyond the writer's next stride is read in place",
         {{1960, 0, frames(1000, 512, 0)}, {100000, 51256, frames(52256, 512, 0)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMicBusForTesting();
        fs::remove_all(folder_);
        micWritten_ = 0;
        for (const auto& step : c.steps) {
            if (step.writeTo) writeMic(step.writeTo - micWritten_);
            EXPECT_EQ(micRead(512, step.sampleTime), step.expected) << "at device time " << step.sampleTime;
        }
    }
}

// --- The microphone reader against a driven writer ---------------------------------------------
//
// The studio's mix thread writes 480-frame blocks on its own clock and, after a stall, catches
// up at most a second at once; the device reads 512-frame blocks on the audio server's clock.
// Both clocks are simulated here in frames of real time, so minutes of sound run in a moment.

struct Stall {
    std::uint64_t from, to;  // real time, in frames, during which the writer does not run
    bool catchesUp;          // afterwards: the missed blocks at once (up to a second), or none
};

struct DrivenRun {
    std::uint64_t readerStartsAt = 48000;  // real time of the first read
    std::uint64_t earlier = 0;             // frames an earlier run of the studio left in the ring
    std::uint64_t writerStartsAt = 0;      // real time of the writer's first block
    double readerPpm = 0;                  // how much faster than real time the device clock runs
    std::vector<Stall> stalls;
    std::uint64_t length = 10 * 48000;     // real time simulated
    std::uint64_t request = 512;           // the device's period: frames per read
};

// What the device delivered, frame by frame, checked against what was written.
struct Delivery {
    std::uint64_t reads = 0, silent = 0;
    std::uint64_t repeated = 0;     // frames delivered again, or out of order
    std::uint64_t silentAfter = 0;  // silent frames read after `soundFrom` (real time)
    std::uint64_t lastFrame = 0;    // the newest frame delivered
    std::uint64_t written = 0;      // frames in the ring at the end
};

Delivery drive(const DrivenRun& run, std::uint64_t soundFrom) {
    constexpr std::uint64_t block = 480;
    const std::uint64_t request = run.request;
    constexpr std::uint64_t wrap = 1u << 24;  // the signal names frames modulo 2^24
    Delivery d;
    d.written = run.earlier;
    for (std::uint64_t left = run.earlier; left > 0;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 4800));
        const auto samples = rampFrames(run.earlier - left, n);
        KorvessaMicWrite(samples.data(), n);
        left -= n;
    }
    std::uint64_t mixPosition = run.writerStartsAt;  // the writer's clock, as in the mix thread
    std::uint64_t nextWake = run.writerStartsAt + block;
    std::uint64_t sampleTime = 0;
    bool delivered = false;
    std::vector<float> out(request * 2);
    auto readAt = [&](std::uint64_t st) {
        return run.readerStartsAt + static_cast<std::uint64_t>(static_cast<double>(st) / (1 + run.readerPpm * 1e-6));
    };
    auto stalledAt = [&](std::uint64_t t) -> const Stall* {
        for (const auto& s : run.stalls)
            if (t >= s.from && t < s.to) return &s;
        return nullptr;
    };
    while (true) {
        const std::uint64_t readTime = readAt(sampleTime);
        if (readTime >= run.length && nextWake >= run.length) break;
        if (nextWake <= readTime) {  // the writer wakes first
            const std::uint64_t now = nextWake;
            nextWake += block;
            if (const Stall* s = stalledAt(now)) {
                if (!s->catchesUp) mixPosition = s->to;
                continue;
            }
            if (now - mixPosition > 48000) mixPosition = now - 48000;  // a stall of over a second is skipped
            while (mixPosition + block <= now) {
                const auto samples = rampFrames(d.written, block);
                KorvessaMicWrite(samples.data(), block);
                d.written += block;
                mixPosition += block;
            }
            continue;
        }
        KorvessaMicRead(out.data(), request, sampleTime);
        ++d.reads;
        for (std::uint64_t i = 0; i < request; ++i) {
            const auto index = rampIndex(out[2 * i], out[2 * i + 1]);
            if (!index) {
                ++d.silent;
                if (readTime >= soundFrom) ++d.silentAfter;
                continue;
            }
            // Back to a full frame number: the one nearest above the newest delivered.
            std::uint64_t frame = (d.lastFrame & ~(wrap - 1)) | *index;
            if (delivered && frame + wrap / 2 < d.lastFrame) frame += wrap;
            if (delivered && frame <= d.lastFrame) ++d.repeated;
            d.lastFrame = frame;
            delivered = true;
        }
        sampleTime += request;
    }
    return d;
}

// The graph may run at another period than the device's own 512 frames (the shortest its
// readers ask for): at every period each read is whole, no frame is lost or repeated, and the
// lag stays 960 frames up to 512 and is the read and a writer's step beyond it.
TEST_F(MicBusTest, EveryPeriodGetsEveryFrameWholeAndInOrder) {
    for (const std::uint64_t period : {128u, 256u, 480u, 512u, 1024u, 2048u}) {
        SCOPED_TRACE(testing::Message() << period << "-frame reads");
        resetMicBusForTesting();
        fs::remove_all(folder_);
        ASSERT_EQ(KorvessaMicOpenWriter(), 1);
        DrivenRun run;
        run.request = period;
        const Delivery d = drive(run, 48000 + 2 * period);
        EXPECT_EQ(d.silentAfter, 0u) << "silent frames once sound had started";
        EXPECT_EQ(d.repeated, 0u);
        const std::uint64_t lag = std::max<std::uint64_t>(960, period + 448);
        EXPECT_EQ(d.lastFrame, 48000 - lag + d.reads * period - 1) << "the reader's place is the clock's";
    }
}

TEST_F(MicBusTest, AReaderAheadOfTheWriterComesBackBehindItWithoutReplaying) {
    const struct {
        const char* name;
        DrivenRun run;
        std::uint64_t soundFrom;  // from when on the device must carry the writer's sound
    } cases[] = {
        {"the device reads before the writer starts", {0, 0, 3 * 48000, 0, {}}, 3 * 48000 + 4800},
        {"the device reads before the writer starts again on an old ring", {0, 20000, 3 * 48000, 0, {}}, 3 * 48000 + 4800},
        {"the writer stops two seconds and resumes without catching up",
         {48000, 0, 0, 0, {{2 * 48000, 4 * 48000, false}}}, 4 * 48000 + 4800},
        {"a stall of over a second is caught up only in part",
         {48000, 0, 0, 0, {{2 * 48000, 2 * 48000 + 72000, true}}}, 2 * 48000 + 72000 + 4800},
        {"the device clock runs 100 ppm fast for 20 minutes", {48000, 0, 0, 100, {}, 20 * 60 * 48000}, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMicBusForTesting();
        fs::remove_all(folder_);
        ASSERT_EQ(KorvessaMicOpenWriter(), 1);  // as the studio's desk does when it starts
        const Delivery d = drive(c.run, c.soundFrom);
        EXPECT_EQ(d.repeated, 0u) << "no frame is played twice";
        // Coming back costs the lag in silence and a few reads that came up short; a clock that
        // drifts needs it every two minutes or so (the reader that stays ahead: over 90%).
        const std::uint64_t allowed = c.run.readerPpm > 0 ? c.run.length / 500 : 2 * 960 + 2 * 512;
        EXPECT_LE(d.silentAfter, allowed) << d.silentAfter << " silent frames of " << d.reads * 512;
        EXPECT_GE(d.lastFrame + 960 + 2 * 480 + 512, d.written) << "the reader keeps up with the writer";
    }
}

TEST_F(MicBusTest, AWriterThatCatchesUpAfterAStallFindsTheAnchorKept) {
    // Half a second without the writer, then it writes what it missed at once: the device is
    // silent meanwhile and then plays on exactly where its clock is, 960 frames behind.
    const DrivenRun stalled {48000, 0, 0, 0, {{2 * 48000, 2 * 48000 + 24000, true}}, 4 * 48000};
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    const Delivery d = drive(stalled, 2 * 48000 + 24000 + 1024);
    EXPECT_EQ(d.repeated, 0u);
    EXPECT_EQ(d.silentAfter, 0u);
    EXPECT_LE(d.silent, 24000u + 1024);
    // Anchored at the first read, 960 behind the writer's first block there.
    // The first read anchored 960 frames behind the writer's first second; the last one
    // delivered what its clock says, not more than 960 frames behind.
    EXPECT_EQ(d.lastFrame, 48000 - 960 + d.reads * 512 - 1) << "the reader's place is the clock's";
}

TEST_F(MicBusTest, DeviceClockRestartAnchorsTheNextReadAfresh) {
    writeMic(10000);
    EXPECT_EQ(micRead(512, 0), frames(9040, 512, 0));
    writeMic(5000);
    restartMicReader();
    // The clock starts at 0 again, which is not before the old anchor: only the restart moves it.
    EXPECT_EQ(micRead(512, 0), frames(14040, 512, 0));
}

TEST_F(MicBusTest, MicReadWithoutARingGivesSilenceAndCreatesNothing) {
    EXPECT_EQ(micRead(256, 0), silence(256));
    EXPECT_FALSE(fs::exists(folder_)) << "a reader never creates the folder or a ring";
    EXPECT_EQ(KorvessaMicOpenWriter(), 1);
    writeMic(3000);
    EXPECT_EQ(micRead(256, 100), frames(2040, 256, 0));
}

TEST_F(MicBusTest, NullBuffersAndEmptyRequestsReturnAtOnce) {
    writeMic(5000);
    std::vector<float> out(8, 9.0f);
    KorvessaMicRead(out.data(), 0, 0);
    KorvessaSpeakerRead(out.data(), 0);
    EXPECT_EQ(out, std::vector<float>(8, 9.0f));
    KorvessaMicRead(nullptr, 4, 0);
    KorvessaSpeakerRead(nullptr, 4);
    KorvessaMicWrite(nullptr, 4);
    KorvessaSpeakerWrite(nullptr, 4);
    KorvessaMicWrite(out.data(), 0);
    EXPECT_EQ(KorvessaSpeakerDrain(nullptr, 4), 0u);
    EXPECT_EQ(KorvessaSpeakerDrain(out.data(), 0), 0u);
    EXPECT_EQ(header(kMicrophoneRingName).writeFrame, 5000u);
    EXPECT_FALSE(fs::exists(file(kSpeakerRingName)));
}

// --- The writer --------------------------------------------------------------------------------

TEST_F(MicBusTest, WriterCreatesTheRingCompleteAndPrivate) {
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(file(kMicrophoneRingName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 384024);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const Header h = header(kMicrophoneRingName);
    EXPECT_EQ(std::memcmp(&h.magic, "IMVK", 4), 0);
    EXPECT_EQ(h.sampleRate, 48000u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.capacity, 48000u);
    EXPECT_EQ(h.writeFrame, 0u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(MicBusTest, WritesLandInSlotsModuloTheCapacity) {
    // One block longer than the ring keeps its last 48000 frames; blocks then wrap.
    writeMic(50000, 50000);
    writeMic(47000, 1000);
    EXPECT_EQ(header(kMicrophoneRingName).writeFrame, 97000u);
    std::ifstream in(file(kMicrophoneRingName), std::ios::binary);
    std::vector<float> slots(kRingCapacity * 2);
    in.seekg(kRingHeaderBytes);
    in.read(reinterpret_cast<char*>(slots.data()), static_cast<std::streamsize>(slots.size() * sizeof(float)));
    for (std::uint64_t f = 97000 - kRingCapacity; f < 97000; ++f) {
        const std::size_t slot = f % kRingCapacity;
        ASSERT_EQ(rampIndex(slots[2 * slot], slots[2 * slot + 1]), f) << "slot " << slot;
    }
}

TEST_F(MicBusTest, ARestartedWriterContinuesTheFramesNumbering) {
    writeMic(1234);
    resetMicBusForTesting();  // as a new process would start
    ASSERT_EQ(KorvessaMicOpenWriter(), 1);
    writeMic(100);
    EXPECT_EQ(header(kMicrophoneRingName).writeFrame, 1334u);
    EXPECT_EQ(micRead(512, 0), frames(374, 512, 0));
}

TEST_F(MicBusTest, AMappingOutlivesTheRemovedFile) {
    writeMic(5000);
    EXPECT_EQ(micRead(64, 0), frames(4040, 64, 0));
    fs::remove(file(kMicrophoneRingName));
    writeMic(1000);
    EXPECT_EQ(micRead(64, 64), frames(4104, 64, 0));
}

// --- A writer and a reader at once ---------------------------------------------------------------

// Whether a read holds silence, then frames that follow each other, then silence: a frame out of
// its place was rewritten by the writer while the reader copied it. `position` becomes the frame
// the read's first sample stands for, -1 when it held no sound.
bool inPlace(const std::vector<float>& out, std::int64_t& position) {
    position = -1;
    bool soundEnded = false;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        const auto index = rampIndex(out[2 * i], out[2 * i + 1]);
        if (!index) {
            if (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f) return false;
            soundEnded = soundEnded || position >= 0;
            continue;
        }
        const auto at = static_cast<std::int64_t>(*index) - static_cast<std::int64_t>(i);
        if (soundEnded || at < 0 || (position >= 0 && position != at)) return false;
        position = at;
    }
    return true;
}

TEST_F(MicBusTest, AReaderNeverGetsFramesTheWriterIsRewriting) {
    // A writer as fast as it can go, and a reader at the far end of the ring, where the writer
    // comes round to the frames it is copying: the microphone reader lagging 1500 frames short of
    // a whole second, and the speaker's newest second.
    struct Case {
        const char* name;
        const char* ring;
        void (*write)(const float*, uint32_t);
        std::uint32_t request;
    };
    const Case cases[] = {
        {"the microphone reader almost a second behind", kMicrophoneRingName, KorvessaMicWrite, 4800},
        {"the speaker's newest second", kSpeakerRingName, KorvessaSpeakerWrite, kRingCapacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMicBusForTesting();
        fs::remove_all(folder_);
        ASSERT_EQ(c.ring == kMicrophoneRingName ? KorvessaMicOpenWriter() : KorvessaSpeakerOpenWriter(), 1);
        std::uint64_t written = 0;
        for (; written < kRingCapacity; written += 480) c.write(rampFrames(written, 480).data(), 480);
        // The signal names frames below 2^24: the writer ends before it runs out of names.
        std::atomic<bool> stop{false}, writerDone{false};
        std::thread writer([&, frame = written]() mutable {
            for (; !stop.load(std::memory_order_relaxed) && frame + 480 < (1u << 24); frame += 480)
                c.write(rampFrames(frame, 480).data(), 480);
            writerDone = true;
        });
        const int fd = ::open(file(c.ring).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto writePosition = [&] {
            std::uint64_t w = 0;
            EXPECT_EQ(::pread(fd, &w, sizeof w, kWriteFrameOffset), static_cast<ssize_t>(sizeof w));
            return w;
        };
        std::vector<float> out(std::size_t(c.request) * 2);
        int reads = 0, misplaced = 0;
        std::int64_t position = -1;
        std::int64_t base = 0;  // the microphone reader's frame at device time 0
        std::uint64_t sampleTime = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (!writerDone && std::chrono::steady_clock::now() < until) {
            if (c.ring == kSpeakerRingName) {
                KorvessaSpeakerRead(out.data(), c.request);
            } else {
                // Aim the device clock at the frame 1500 after the oldest one the ring holds.
                const auto aim = static_cast<std::int64_t>(writePosition() - kRingCapacity + 1500) - base;
                if (reads > 0 && aim < static_cast<std::int64_t>(sampleTime)) continue;  // the clock never runs back
                sampleTime = reads > 0 ? static_cast<std::uint64_t>(aim) : 0;
                KorvessaMicRead(out.data(), c.request, sampleTime);
            }
            ++reads;
            if (!inPlace(out, position)) ++misplaced;
            else if (position >= 0) base = position - static_cast<std::int64_t>(sampleTime);
        }
        stop = true;
        writer.join();
        ::close(fd);
        EXPECT_EQ(misplaced, 0) << misplaced << " of " << reads << " reads held frames written over during the copy";
    }
}

// --- Files that are refused --------------------------------------------------------------------

struct RefusedFile {
    const char* name;
    std::function<void(const fs::path& ring)> make;
    bool writerRepairs;  // the writer may initialise or replace the file (it is ours)
};

TEST_F(MicBusTest, ReadersRefuseCorruptShortLongAndSymlinkedRings) {
    const fs::path elsewhere = makeTempDir("elsewhere") / "ring.bus";
    auto header = [](std::uint32_t magic, std::uint32_t capacity) { return Header{magic, 48000, 2, capacity, 20000}; };
    const std::vector<RefusedFile> rows = {
        {"bad magic", [&](const fs::path& ring) { makeRing(ring, header(0x12345678, 48000)); }, true},
        {"zero capacity", [&](const fs::path& ring) { makeRing(ring, header(kRingMagic, 0)); }, true},
        {"capacity beyond the file",
         [&](const fs::path& ring) { makeRing(ring, header(kRingMagic, 48001)); }, true},
        {"huge capacity",
         [&](const fs::path& ring) { makeRing(ring, header(kRingMagic, 0xFFFFFFFF)); }, true},
        {"short file",
         [&](const fs::path& ring) { makeRing(ring, kGoodHeader, 24 + 8 * 1000); }, true},
        {"header only", [&](const fs::path& ring) { makeRing(ring, kGoodHeader, 16); }, true},
        {"long file",
         [&](const fs::path& ring) { makeRing(ring, kGoodHeader, kRingFileBytes + 1); }, true},
        {"symlink to a good ring",
         [&](const fs::path& ring) {
             makeRing(elsewhere, kGoodHeader);
             fs::create_symlink(elsewhere, ring);
         },
         false},
        {"directory", [&](const fs::path& ring) { fs::create_directory(ring); }, false},
        {"fifo", [&](const fs::path& ring) { ::mkfifo(ring.c_str(), 0600); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetMicBusForTesting();
        fs::remove_all(folder_);
        fs::remove(elsewhere);
        makeFolder();
        row.make(file(kMicrophoneRingName));
        EXPECT_EQ(micRead(512, 0), silence(512));
        EXPECT_EQ(micRead(512, 512), silence(512));
        if (row.writerRepairs) {
            // Ours but unusable: the writer starts a fresh ring in its place.
            ASSERT_EQ(KorvessaMicOpenWriter(), 1);
            EXPECT_EQ(fs::file_size(file(kMicrophoneRingName)), kRingFileBytes);
            const Header h = this->header(kMicrophoneRingName);
            EXPECT_EQ(h.magic, kRingMagic);
            EXPECT_EQ(h.capacity, 48000u);
            EXPECT_EQ(h.writeFrame, 0u);
        } else {
            EXPECT_EQ(KorvessaMicOpenWriter(), 0);
            KorvessaMicWrite(rampFrames(0, 16).data(), 16);
            if (fs::exists(elsewhere)) {
                Header h{};
                std::ifstream(elsewhere, std::ios::binary).read(reinterpret_cast<char*>(&h), sizeof h);
                EXPECT_EQ(h.writeFrame, 20000u) << "nothing is written through the symlink";
            }
        }
    }
}

TEST_F(MicBusTest, RingsInASymlinkedOrForeignFolderAreRefused) {
    const fs::path real = makeTempDir("real-folder");
    fs::permissions(real, fs::perms::owner_all);
    makeRing(real / kMicrophoneRingName, kGoodHeader);
    fs::create_directory_symlink(real, folder_);
    EXPECT_EQ(micRead(512, 0), silence(512));
    EXPECT_EQ(KorvessaMicOpenWriter(), 0);
    KorvessaSpeakerSetEnabled(0);
    EXPECT_FALSE(fs::exists(real / kSpeakerGateName));

    // A folder someone else owns (needs the right to give it away).
    fs::remove(folder_);
    makeFolder();
    makeRing(file(kMicrophoneRingName), kGoodHeader);
    if (::chown(folder_.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot change owners here";
    EXPECT_EQ(micRead(512, 0), silence(512));
    EXPECT_EQ(KorvessaMicOpenWriter(), 0);
}

TEST_F(MicBusTest, AFolderOpenToOthersIsClosedBeforeUse) {
    makeFolder();
    fs::permissions(folder_, fs::perms::all);
    makeRing(file(kMicrophoneRingName), kGoodHeader);
    ::chmod(file(kMicrophoneRingName).c_str(), 0666);
    EXPECT_EQ(micRead(512, 0), frames(19040, 512, 0));
    struct stat st {};
    ::stat(folder_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::stat(file(kMicrophoneRingName).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MicBusTest, AHeaderCorruptedWhileMappedGivesSilenceUntilTheWriterRepairsIt) {
    writeMic(20000);
    EXPECT_EQ(micRead(512, 0), frames(19040, 512, 0));
    const std::uint32_t zero = 0, huge = 0xFFFFFFFF;
    for (std::uint32_t capacity : {zero, huge}) {
        patch(kMicrophoneRingName, kCapacityOffset, &capacity, 4);
        EXPECT_EQ(micRead(512, 512), silence(512)) << "capacity " << capacity;
    }
    patch(kMicrophoneRingName, kMagicOffset, &zero, 4);
    EXPECT_EQ(micRead(512, 512), silence(512));
    // The next write starts the ring again from frame 0, far below the reader's anchor: the
    // reader anchors again instead of waiting for the writer to come back to it.
    micWritten_ = 0;
    writeMic(3000);
    EXPECT_EQ(header(kMicrophoneRingName).writeFrame, 3000u);
    EXPECT_EQ(micRead(512, 1024), frames(2040, 512, 0));
}

// --- The speaker ---------------------------------------------------------------------------------

TEST_F(MicBusTest, SpeakerReadReturnsTheNewestFrames) {
    writeSpeaker(100);
    EXPECT_EQ(speakerRead(512), frames(0, 100, 412));
    writeSpeaker(100000 - 100);
    EXPECT_EQ(speakerRead(512), frames(99488, 512, 0));
    // More than the ring holds: its second but the oldest 256 frames, which a writer may be
    // rewriting at that moment, then silence.
    EXPECT_EQ(speakerRead(60000), frames(52256, 47744, 12256));
}

TEST_F(MicBusTest, DrainDeliversEachFrameOnceFromWhereItWasPrimed) {
    struct Step {
        std::uint64_t writeMore;
        bool reset;
        std::uint32_t maxFrames;
        std::uint32_t expectedCount;
        std::optional<std::uint64_t> expectedFirst;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"the first drain primes even with frames waiting",
         {{5000, false, 4800, 0, {}}, {1000, false, 4800, 1000, 5000}, {0, false, 4800, 0, {}}}},
        {"at most maxFrames per call, nothing twice",
         {{100, false, 4800, 0, {}},
          {10000, false, 4800, 4800, 100},
          {0, false, 4800, 4800, 4900},
          {0, false, 4800, 400, 9700}}},
        {"a lag of exactly half a ring is delivered", {{100, false, 4800, 0, {}}, {24000, false, 24000, 24000, 100}}},
        {"a lag of more than half a ring skips to now",
         {{100, false, 4800, 0, {}}, {30000, false, 24000, 0, {}}, {500, false, 4800, 500, 30100}}},
        {"a reset skips what was written before it",
         {{100, false, 4800, 0, {}},
          {2000, false, 4800, 2000, 100},
          {500, true, 4800, 0, {}},
          {300, false, 4800, 300, 2600}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetMicBusForTesting();
        fs::remove_all(folder_);
        speakerWritten_ = 0;
        for (const auto& step : c.steps) {
            writeSpeaker(step.writeMore);
            if (step.reset) KorvessaSpeakerDrainReset();
            const auto [count, shape] = drain(step.maxFrames);
            EXPECT_EQ(count, step.expectedCount);
            if (count) {
                EXPECT_EQ(shape, frames(*step.expectedFirst, count, 0));
            }
        }
    }
}

TEST_F(MicBusTest, DrainRePrimesWhenTheRingStartsAgain) {
    writeSpeaker(5000);
    EXPECT_EQ(drain(4800).first, 0u);
    writeSpeaker(100);
    EXPECT_EQ(drain(4800).first, 100u);
    const std::uint32_t badMagic = 0;
    patch(kSpeakerRingName, kMagicOffset, &badMagic, 4);
    EXPECT_EQ(drain(4800).first, 0u) << "an uninitialised ring drains nothing";
    speakerWritten_ = 0;
    writeSpeaker(300);  // the writer restarts the ring at frame 0, below the cursor
    EXPECT_EQ(drain(4800).first, 0u);
    writeSpeaker(200);
    const auto [count, shape] = drain(4800);
    EXPECT_EQ(count, 200u);
    EXPECT_EQ(shape, frames(300, 200, 0));
}

TEST_F(MicBusTest, DrainWithoutASpeakerRingReturnsZero) {
    std::vector<float> out(4800 * 2);
    EXPECT_EQ(KorvessaSpeakerDrain(out.data(), 4800), 0u);
    EXPECT_FALSE(fs::exists(file(kSpeakerRingName)));
}

TEST_F(MicBusTest, TheGateDropsSpeakerWritesOnlyWhenOff) {
    auto gateValue = [&] {
        std::uint32_t v = 0xdead;
        std::ifstream(file(kSpeakerGateName), std::ios::binary).read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    auto speakerFrames = [&] { return header(kSpeakerRingName).writeFrame; };

    writeSpeaker(100);  // a gate that was never set lets sound through
    EXPECT_EQ(gateValue(), 0u);
    EXPECT_EQ(fs::file_size(file(kSpeakerGateName)), 4u);
    EXPECT_EQ(speakerFrames(), 100u);

    const struct {
        std::uint32_t value;
        bool passes;
    } rows[] = {{1, false}, {2, true}, {0, true}, {3, true}};
    for (const auto& row : rows) {
        patch(kSpeakerGateName, 0, &row.value, 4);
        const auto before = speakerFrames();
        writeSpeaker(10);
        EXPECT_EQ(speakerFrames() - before, row.passes ? 10u : 0u) << "gate " << row.value;
    }

    KorvessaSpeakerSetEnabled(0);
    EXPECT_EQ(gateValue(), 1u);
    KorvessaSpeakerSetEnabled(1);
    EXPECT_EQ(gateValue(), 2u);
    struct stat st {};
    ::stat(file(kSpeakerGateName).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MicBusTest, AnUnusableGateLeavesTheSpeakerOn) {
    makeFolder();
    const fs::path elsewhere = makeTempDir("gate-target") / "gate";
    std::ofstream(elsewhere, std::ios::binary).write("\1\0\0\0", 4);
    fs::create_symlink(elsewhere, file(kSpeakerGateName));
    KorvessaSpeakerSetEnabled(0);
    writeSpeaker(50);
    EXPECT_EQ(header(kSpeakerRingName).writeFrame, 50u) << "the symlinked gate (holding 1) is not used";
    std::uint32_t v = 0;
    std::ifstream(elsewhere, std::ios::binary).read(reinterpret_cast<char*>(&v), 4);
    EXPECT_EQ(v, 1u) << "nothing is written through the symlink";
}

TEST_F(MicBusTest, AGateOfTheWrongLengthIsReplaced) {
    makeFolder();
    std::ofstream(file(kSpeakerGateName), std::ios::binary).write("\1\0", 2);
    KorvessaSpeakerSetEnabled(0);
    EXPECT_EQ(fs::file_size(file(kSpeakerGateName)), 4u);
    writeSpeaker(20);
    EXPECT_FALSE(fs::exists(file(kSpeakerRingName))) << "the new gate holds off";
}

// --- The runtime folder --------------------------------------------------------------------------

TEST_F(MicBusTest, TheFolderRuleMatchesThePlatformRuntimeFolder) {
    char path[4096];
    ASSERT_TRUE(runtimeFolderPath(path, sizeof path));
    EXPECT_EQ(fs::path(path), Paths::runtimeDir());
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtimeFolderPath(path, sizeof path));
    EXPECT_EQ(std::string(path), "/tmp/korvessa-" + std::to_string(::geteuid()));
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    ASSERT_TRUE(runtimeFolderPath(path, sizeof path));
    EXPECT_EQ(std::string(path), "/tmp/korvessa-" + std::to_string(::geteuid())) << "only an absolute path counts";
    char tiny[8];
    EXPECT_FALSE(runtimeFolderPath(tiny, sizeof tiny));
}

} // namespace
} // namespace korvessa::test
