// Timings of the media player and the album (not a test):
//   media_bench play <movie> <seconds> [bgra|nv12]   plays at normal speed in the pictures' layout the
//                                        program gets (NV12 unless told); CPU per second of movie, late pictures
//   media_bench scan <folder> <db>       a first and a second album scan of a folder
//   media_bench search <db> <words>      an album search over an existing database

#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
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

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

int play(const char* movie, double seconds, PixelFormat format) {
    MediaPlayer::Options options;
    options.pictureFormat = format;
    MediaPlayer player(options);
    player.load(movie);
    while (player.status() == MediaPlayer::Status::loading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (player.status() != MediaPlayer::Status::ready) return 1;
    const auto info = player.info();
    const double fps = info->frameRate > 0 ? info->frameRate : 30;
    const double cpu0 = cpuSeconds(), wall0 = HostClock::nowSeconds();
    player.play();
    int frames = 0, late = 0;
    // A program at the movie's rate asks for the picture of each frame time.
    for (int i = 1; i < static_cast<int>(seconds * fps); ++i) {
        const double due = wall0 + i / fps;
        while (HostClock::nowSeconds() < due) std::this_thread::sleep_for(std::chrono::microseconds(500));
        const double t = player.currentTime();
        const auto picture = player.frameAt(t);
        ++frames;
        if (!picture || t - picture->presentationTime().seconds() > 1.5 / fps) ++late;
    }
    const double wall = HostClock::nowSeconds() - wall0, cpu = cpuSeconds() - cpu0;
    std::printf("play: %dx%d, %d program frames in %.2f s, %d late; CPU %.2f s = %.3f CPU s per movie second\n", info->naturalWidth,
                info->naturalHeight, frames, wall, late, cpu, cpu / wall);
    return 0;
}

int scan(const char* folder, const char* db) {
    AlbumIndex index(db);
    for (int pass = 1; pass <= 2; ++pass) {
        std::optional<AlbumIndex::Progress> done;
        const int id = index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) done = p; }, {}});
        const double t0 = HostClock::nowSeconds();
        if (pass == 1)
            index.addRoot(folder);
        else
            index.rescan();
        DispatchQueue::main().drainUntil([&] { return done.has_value(); }, std::chrono::minutes(10));
        std::printf("scan pass %d: %d files in %.3f s\n", pass, done ? done->files : -1, HostClock::nowSeconds() - t0);
        index.removeObserver(id);
    }
    return 0;
}

int search(const char* db, const char* words) {
    AlbumIndex index(db);
    for (int i = 0; i < 3; ++i) {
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

int main(int argc, char** argv) {
    DispatchQueue::main();
    if ((argc == 4 || argc == 5) && !std::strcmp(argv[1], "play"))
        return play(argv[2], std::atof(argv[3]), argc == 5 && !std::strcmp(argv[4], "bgra") ? PixelFormat::bgra : PixelFormat::nv12Video);
    if (argc == 4 && !std::strcmp(argv[1], "scan")) return scan(argv[2], argv[3]);
    if (argc == 4 && !std::strcmp(argv[1], "search")) return search(argv[2], argv[3]);
    std::fprintf(stderr, "usage: media_bench play <movie> <seconds> [bgra|nv12] | scan <folder> <db> | search <db> <words>\n");
    return 2;
}
