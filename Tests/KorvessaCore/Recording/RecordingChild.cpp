// A recording in a process of its own, for the tests that end it the hard way:
//   recording_child <folder> <seconds> [file-size-limit-bytes|0] [preset] [width height]
// Prints the movie's path once it started, then records program frames and sound in real time
// (320 x 180, ultrafast, unless told). With a file size limit the writer fails part way; the
// result's message is printed.

#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "Platform/DispatchQueue.hpp"

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path folder = argv[1];
    const double seconds = std::stod(argv[2]);
    if (argc > 3 && std::string(argv[3]) != "0") {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlim_t limit = std::stoull(argv[3]);
        rlimit rl {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    DispatchQueue::main();
    ShowRecorder recorder;
    recorder.setSoftwarePreset(argc > 4 ? argv[4] : "ultrafast");
    const int width = argc > 6 ? std::stoi(argv[5]) : 320, height = argc > 6 ? std::stoi(argv[6]) : 180;
    std::optional<ShowRecordResult> ended;
    recorder.setOnInterrupted([&](const ShowRecordResult& r) { ended = r; });
    const auto file = recorder.start(folder / "Crash.mov", width, height, 30, 800'000, false, true, false,
                                     PixelFormat::nv12Video);
    std::printf("%s\n", file.c_str());
    std::fflush(stdout);

    double phase = 0;
    int index = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto nextFrame = begin, nextCheck = begin;
    while (!ended && std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextFrame) {
            recorder.append(test::makeFrame(width, height, index++));
            nextFrame += 33333us;
        }
        if (now >= nextCheck) {
            recorder.monitor();
            nextCheck += 200ms;
        }
        recorder.appendMix(test::tone(480, 440, phase));
        DispatchQueue::main().drain();
        std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        recorder.stop([&](const ShowRecordResult& r) { ended = r; });
        DispatchQueue::main().drainUntil([&] { return ended.has_value(); }, 30s);
    }
    if (ended) std::printf("%s\n", ended->message.value_or("clean").c_str());
    return 0;
}
