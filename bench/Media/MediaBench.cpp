// Timings of the media player and the album (not a test):
//   media_bench play <movie> <seconds> [bgra|nv12]   plays at normal speed in the pictures' layout the
//                                        program gets (NV12 unless told); CPU per second of movie, late pictures
//   media_bench scan <folder> <db>       a first and a second album scan of a folder
//   media_bench search <db> <words>      an album search over an existing database
//   media_bench previews                 ms a picture for the window's previews: the program (BGRA,
//                                        landscape and vertical) and a movie (NV12) to the views' sizes

#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

using namespace korvessa;

namespace {

// Runs one of four timings, chosen by the first argument, and prints its figures. play and
// previews read the CPU time of the whole process, user and system together, so work on helper
// threads counts as well. scan and search measure elapsed time: they start a request whose
// callback fills an optional, then drain the main dispatch queue until that optional has a value
// or a time limit passes. The main thread must therefore keep draining for those answers to be
// noticed.
double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Plays the movie against the wall clock and returns 1 if loading ends in any state other than
// ready. Loading is finished before the clocks are read, so it is not part of the figures.
int play(const char* movie, double seconds, PixelFormat format) {
    MediaPlayer::Options options;
    options.pictureFormat = format;
    MediaPlayer player(options);
    player.load(movie);
    while (player.status() == MediaPlayer::Status::loading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (player.status() != MediaPlayer::Status::ready) return 1;
    const auto info = player.info();
    // A movie that reports no frame rate is asked for pictures at 30 fps.
    const double fps = info->frameRate > 0 ? info->frameRate : 30;
    const double cpu0 = cpuSeconds(), wall0 = HostClock::nowSeconds();
    player.play();
    int frames = 0, late = 0;
    // A program at the movie's rate asks for the picture of each frame time.
    for (int i = 1; i < static_cast<int>(seconds * fps); ++i) {
        // Due times are counted from the start and not from the previous frame, so a slow frame
        // does not shift the later ones. At 30 fps, frame 60 is due 2.0 s after wall0.
        const double due = wall0 + i / fps;
        while (HostClock::nowSeconds() < due) std::this_thread::sleep_for(std::chrono::microseconds(500));
        const double t = player.currentTime();
        const auto picture = player.frameAt(t);
        ++frames;
        // A picture is late when there is none or when it is more than one and a half frame times
        // old, which is 50 ms at 30 fps. The extra half frame allows for the request falling
        // between two pictures.
        if (!picture || t - picture->presentationTime().seconds() > 1.5 / fps) ++late;
    }
    const double wall = HostClock::nowSeconds() - wall0, cpu = cpuSeconds() - cpu0;
    // Playback runs at normal speed, so elapsed seconds stand in for seconds of movie in the last
    // figure.
    std::printf("play: %dx%d, %d program frames in %.2f s, %d late; CPU %.2f s = %.3f CPU s per movie second\n", info->naturalWidth,
                info->naturalHeight, frames, wall, late, cpu, cpu / wall);
    return 0;
}

int scan(const char* folder, const char* db) {
    AlbumIndex index(db);
    for (int pass = 1; pass <= 2; ++pass) {
        std::optional<AlbumIndex::Progress> done;
        // The observer is registered before the scan starts, so that its end cannot be missed.
        // Reports made while scanning is still going on are ignored.
        const int id = index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) done = p; }, {}});
        const double t0 = HostClock::nowSeconds();
        // The first pass adds the folder to the index; the second goes over the same folder with
        // its entries already there.
        if (pass == 1)
            index.addRoot(folder);
        else
            index.rescan();
        DispatchQueue::main().drainUntil([&] { return done.has_value(); }, std::chrono::minutes(10));
        // If ten minutes pass without a final report, done is still empty and the count prints as
        // -1.
        std::printf("scan pass %d: %d files in %.3f s\n", pass, done ? done->files : -1, HostClock::nowSeconds() - t0);
        // The callback refers to this pass's done, so it has to be removed before that variable
        // goes out of scope.
        index.removeObserver(id);
    }
    return 0;
}

int search(const char* db, const char* words) {
    AlbumIndex index(db);
    // Each of the three searches is printed separately instead of averaged, so a slower first one
    // stays visible.
    for (int i = 0; i < 3; ++i) {
        // An optional tells an answer with zero entries apart from no answer yet; a plain 0 would
        // end the wait at once.
        std::optional<std::size_t> count;
        const double t0 = HostClock::nowSeconds();
        AlbumQuery query;
        query.search = words;
        index.fetch(query, [&](std::vector<AlbumEntry> entries) { count = entries.size(); });
        DispatchQueue::main().drainUntil([&] { return count.has_value(); }, std::chrono::minutes(1));
        std::printf("search \"%s\": %zu entries in %.1f ms\n", words, count.value_or(0), (HostClock::nowSeconds() - t0) * 1000);
    }
    return 0;
}

} // namespace

int previews() {
    struct Case {
        const char* what;
        int width, height;
        PixelFormat format;
        QSize size;
    };
    // The movie sizes 1016 and 1015 differ by a single column, which sets an even target width
    // beside an odd one.
    const Case cases[] = {
        {"program 1920x1080 BGRA -> 176x99 (monitor)", 1920, 1080, PixelFormat::bgra, QSize(176, 99)},
        {"program 1920x1080 BGRA -> 352x198", 1920, 1080, PixelFormat::bgra, QSize(352, 198)},
        {"program 1920x1080 BGRA -> 1016x571 (large view)", 1920, 1080, PixelFormat::bgra, QSize(1016, 571)},
        {"vertical 1080x1920 BGRA -> 56x99 (monitor)", 1080, 1920, PixelFormat::bgra, QSize(56, 99)},
        {"movie 1920x1080 NV12 -> 1016x571 (media view)", 1920, 1080, PixelFormat::nv12Video, QSize(1016, 571)},
        {"movie 1920x1080 NV12 -> 1015x571 (media view)", 1920, 1080, PixelFormat::nv12Video, QSize(1015, 571)},
        {"movie 1920x1080 NV12 -> 383x216 (thumbnail)", 1920, 1080, PixelFormat::nv12Video, QSize(383, 216)},
    };
    for (const Case& c : cases) {
        PixelBuffer frame = PixelBuffer::create(c.width, c.height, c.format);
        if (!frame) return 1;
        // Fills every plane with bytes that jump about instead of a flat colour: each is bits 24
        // to 31 of the index times a constant, so the first three are 0, 158 and 60.
        for (int p = 0; p < frame.planeCount(); ++p)
            for (std::size_t i = 0; i < frame.plane(p).size(); ++i) frame.plane(p)[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        for (const auto quality : {PreviewScaler::Quality::smooth, PreviewScaler::Quality::fast}) {
            constexpr int kRounds = 60;
            // CPU time is read around all 60 rounds together, since one small preview may take
            // less than the counter can resolve. A null result ends the whole run with 1.
            const double before = cpuSeconds();
            for (int i = 0; i < kRounds; ++i)
                if (PreviewScaler::scaled(frame, c.size, quality).isNull()) return 1;
            std::printf("%-48s %-6s %6.2f ms\n", c.what, quality == PreviewScaler::Quality::smooth ? "smooth" : "fast",
                        (cpuSeconds() - before) * 1000 / kRounds);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    DispatchQueue::main();
    // Any fifth argument other than bgra plays as NV12. A duration that is not a number becomes 0,
    // and play then asks for no pictures.
    if ((argc == 4 || argc == 5) && !std::strcmp(argv[1], "play"))
        return play(argv[2], std::atof(argv[3]), argc == 5 && !std::strcmp(argv[4], "bgra") ? PixelFormat::bgra : PixelFormat::nv12Video);
    if (argc == 4 && !std::strcmp(argv[1], "scan")) return scan(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "search")) return search(argv[2], argv[3]);
    if (argc == 2 && !std::strcmp(argv[1], "previews")) return previews();
    std::fprintf(stderr, "usage: media_bench play <movie> <seconds> [bgra|nv12] | scan <folder> <db> | search <db> <words> | previews\n");
    return 2;
}
