// The microphone and speaker rings as their readers see them while the other process writes the
// headers: the input is a list of steps, each either a header another process wrote (magic,
// rate, channels, capacity, write position), a read, a drain, a write of ours, or a ring file
// replaced with one of another length. Every read must stay inside the ring's file.

#include "KorvessaAudio/MicBus.h"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/RingFiles.hpp"

#include "FuzzFolder.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace korvessa::audio;
namespace fuzz = korvessa::fuzz;

namespace {

std::filesystem::path folder;

struct Mapped {
    const char* name;
    unsigned char* base = nullptr;
};
Mapped rings[] = {{kMicrophoneRingName}, {kSpeakerRingName}};

// Our own view of a ring file, as the other process has it.
void mapOwn(Mapped& ring)
{
    if (ring.base)
        ::munmap(ring.base, kRingFileBytes);
    ring.base = nullptr;
    const int fd = ::open((folder / ring.name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void* base = ::mmap(nullptr, kRingFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base != MAP_FAILED)
        ring.base = static_cast<unsigned char*>(base);
}

void openWriters()
{
    FUZZ_CHECK(KorvessaMicOpenWriter() == 1 && KorvessaSpeakerOpenWriter() == 1);
    for (auto& ring : rings)
        mapOwn(ring);
}

// Mostly blocks as audio threads ask for, sometimes more than a whole ring.
std::uint32_t frames(FuzzedDataProvider& in)
{
    return in.ConsumeIntegralInRange<std::uint32_t>(0, in.ConsumeIntegralInRange<int>(0, 15) == 0 ? 2 * kRingCapacity : 2048);
}

template <typename T> void put(unsigned char* base, std::size_t offset, T value)
{
    std::memcpy(base + offset, &value, sizeof value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const auto runtime = fuzz::privateFolder("rings");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    folder = runtime / "korvessa";
    openWriters();
    if (fuzz::seedFolder()) {
        // Steps over headers as the writers leave them: a fresh ring, one a second in, one wrapped.
        auto header = [](std::uint32_t capacity, std::uint64_t write) {
            std::string step(1, '\0');
            auto add = [&](auto v) { step.append(reinterpret_cast<const char*>(&v), sizeof v); };
            add(kRingMagic), add(kSampleRate), add(kChannels), add(capacity), add(write);
            return step;
        };
        const std::string reads = std::string("\x01\x02\x03\x04\x05\x06", 6);
        fuzz::writeSeed("fresh", "", header(kRingCapacity, 0) + reads);
        fuzz::writeSeed("running", "", header(kRingCapacity, 48000 + 960) + reads);
        fuzz::writeSeed("wrapped", "", header(kRingCapacity, (std::uint64_t(1) << 33) + 17) + reads + reads);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<float> out;
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            Mapped& ring = rings[in.ConsumeIntegralInRange<int>(0, 1)];
            if (!ring.base)
                break;
            const bool ours = in.ConsumeBool();
            put<std::uint32_t>(ring.base, kMagicOffset, ours ? kRingMagic : in.ConsumeIntegral<std::uint32_t>());
            put<std::uint32_t>(ring.base, kSampleRateOffset, in.ConsumeIntegral<std::uint32_t>());
            put<std::uint32_t>(ring.base, kChannelsOffset, in.ConsumeIntegral<std::uint32_t>());
            put<std::uint32_t>(ring.base, kCapacityOffset, in.ConsumeIntegral<std::uint32_t>());
            put<std::uint64_t>(ring.base, kWriteFrameOffset, in.ConsumeIntegral<std::uint64_t>());
            break;
        }
        case 1: {
            out.assign(std::size_t(frames(in)) * kChannels, 1.0f);
            KorvessaMicRead(out.data(), std::uint32_t(out.size() / kChannels), in.ConsumeIntegral<std::uint64_t>());
            break;
        }
        case 2:
            out.assign(std::size_t(frames(in)) * kChannels, 1.0f);
            KorvessaSpeakerRead(out.data(), std::uint32_t(out.size() / kChannels));
            break;
        case 3: {
            const std::uint32_t most = frames(in);
            out.assign(std::size_t(most) * kChannels, 1.0f);
            FUZZ_CHECK(KorvessaSpeakerDrain(out.data(), most) <= most);
            break;
        }
        case 4:
            KorvessaSpeakerDrainReset();
            break;
        case 5:
            restartMicReader();
            break;
        case 6: {
            out.assign(std::size_t(frames(in)) * kChannels, 0.5f);
            if (in.ConsumeBool())
                KorvessaMicWrite(out.data(), std::uint32_t(out.size() / kChannels));
            else
                KorvessaSpeakerWrite(out.data(), std::uint32_t(out.size() / kChannels));
            break;
        }
        case 7: {
            // The file replaced under its name by one of another length; readers map again.
            Mapped& ring = rings[in.ConsumeIntegralInRange<int>(0, 1)];
            const auto path = folder / ring.name;
            const auto temporary = folder / "replacement";
            const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            FUZZ_CHECK(fd >= 0);
            FUZZ_CHECK(::ftruncate(fd, off_t(in.ConsumeIntegralInRange<std::size_t>(0, 2 * kRingFileBytes))) == 0);
            ::close(fd);
            FUZZ_CHECK(::rename(temporary.c_str(), path.c_str()) == 0);
            resetMicBusForTesting();
            out.assign(64 * kChannels, 1.0f);
            KorvessaMicRead(out.data(), 64, 0);
            KorvessaSpeakerRead(out.data(), 64);
            (void)KorvessaSpeakerDrain(out.data(), 64);
            openWriters();
            break;
        }
        }
    }
    return 0;
}
