/*
 * Has ffmpeg make movies whose frames carry their own number and reads that number back from a
 * decoded picture, so a test can tell exactly which frame it got. A movie is made once and its
 * path handed out again; the HLS copy is cut from such a movie. ffmpeg can also decode a single
 * picture, as a reference that does not depend on the player. Failures come back as an empty path
 * or no value, which the caller must check.
 */
#include "KorvessaCore/Media/MediaMovies.hpp"

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <map>
#include <mutex>

namespace korvessa::test {

namespace {

std::mutex lock;
std::map<std::string, std::filesystem::path> made;

} // namespace

// The name alone is the key: a second spec with the same name and other values gets the first
// movie, so different movies need different names. The lock is held while ffmpeg runs, so two
// threads cannot write the same file. A failed run is not remembered and is tried again on the
// next call.
std::filesystem::path makeMovie(const MovieSpec& spec) {
    std::lock_guard guard(lock);
    if (auto it = made.find(spec.name); it != made.end()) return it->second;
    static const auto folder = makeTempDir("movies");
    const auto path = folder / (spec.name + "." + spec.container);
    const std::string length = std::to_string(spec.seconds);
    // Block floor(X/40) shows that bit of N plus the first number as luma 235 or 16. Frame 5 is
    // binary 101, so blocks 0 and 2 are white.
    const std::string numbers = "color=c=black:s=320x96:r=30:d=" + length + ",geq=lum='if(mod(floor((N+" +
                                std::to_string(spec.firstNumber) + ")/pow(2\\,floor(X/40)))\\,2)\\,235\\,16)':cb=128:cr=128";
    std::vector<std::string> args {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", numbers};
    if (spec.sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + length});
    // A key frame at least every 30 frames, one second, lets makeHls cut one-second segments while
    // copying the stream, since a copy can be cut only at key frames.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
    if (spec.sound) args.insert(args.end(), {"-c:a", "aac"});
    const auto plain = spec.quarterTurn ? folder / (spec.name + ".plain." + spec.container) : path;
    args.push_back(plain.string());
    auto run = ChildProcess::run(args);
    if (!run || run->status != 0) return {};
    if (spec.quarterTurn) {
        // ffmpeg 5.1 writes the display matrix only when copying.
        run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
                                 "-metadata:s:v:0", "rotate=90", path.string()});
        if (!run || run->status != 0) return {};
    }
    made[spec.name] = path;
    return path;
}

std::filesystem::path makeHls(const std::filesystem::path& movie) {
    const auto folder = makeTempDir("hls");
    const auto playlist = folder / "index.m3u8";
    const auto run = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie.string(), "-c", "copy", "-f", "hls",
                                        "-hls_time", "1", "-hls_playlist_type", "vod", playlist.string()});
    if (!run || run->status != 0) return {};
    return playlist;
}

std::optional<int> frameNumber(const PixelBuffer& picture, int degrees) {
    const bool nv12 = picture.format() == PixelFormat::nv12Video;
    if (!picture || (!nv12 && picture.format() != PixelFormat::bgra)) return std::nullopt;
    const int w = picture.width(), h = picture.height();
    const bool sideways = degrees == 90 || degrees == 270;
    // The size the picture has once upright; the sampling points are chosen there and then turned
    // into the stored picture.
    const int uw = sideways ? h : w, uh = sideways ? w : h;
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        // The centre of the block, scaled to the width: bit 7 is read at 300 of 320, or at 600 of
        // 640.
        const int ux = (bit * 40 + 20) * uw / 320, uy = uh / 2;
        int x = ux, y = uy;
        switch (degrees) {
        // For a 96 x 320 picture turned by 90, the upright point (20, 48) is stored at x = 96 - 1
        // - 48 = 47, y = 20.
        case 90: x = uh - 1 - uy; y = ux; break;
        case 180: x = uw - 1 - ux; y = uh - 1 - uy; break;
        case 270: x = uy; y = uw - 1 - ux; break;
        default: break;
        }
        const auto row = picture.plane(0).subspan(static_cast<std::size_t>(y) * picture.bytesPerRow(0));
        // NV12 is read by its luma: white 235, black 16.
        const int green = nv12 ? row[static_cast<std::size_t>(x)] : row[static_cast<std::size_t>(x) * 4 + 1];
        if (green > (nv12 ? 180 : 200))
            number |= 1 << bit;
        else if (green > 60)
            return std::nullopt;
    }
    return number;
}

std::optional<RawPicture> ffmpegPicture(const std::filesystem::path& movie, double seconds) {
    const auto probe = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(seconds), "-i", movie.string(),
                                          "-frames:v", "1", "-f", "image2pipe", "-pix_fmt", "rgb24", "-vcodec", "ppm", "-"});
    if (!probe || probe->status != 0) return std::nullopt;
    // P6\n<w> <h>\n255\n<rgb>
    int w = 0, h = 0, max = 0, consumed = 0;
    // %n stores the characters read so far but does not count as a conversion, hence 3. One more
    // byte, the line break after 255, is skipped before the pixels.
    if (std::sscanf(probe->out.c_str(), "P6 %d %d %d%n", &w, &h, &max, &consumed) != 3) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    if (probe->out.size() < start + static_cast<std::size_t>(w * h * 3)) return std::nullopt;
    RawPicture raw {w, h, {}};
    raw.bgra.resize(static_cast<std::size_t>(w * h * 4));
    for (int i = 0; i < w * h; ++i) {
        raw.bgra[i * 4 + 0] = static_cast<unsigned char>(probe->out[start + i * 3 + 2]);
        raw.bgra[i * 4 + 1] = static_cast<unsigned char>(probe->out[start + i * 3 + 1]);
        raw.bgra[i * 4 + 2] = static_cast<unsigned char>(probe->out[start + i * 3 + 0]);
        raw.bgra[i * 4 + 3] = 255;
    }
    return raw;
}

} // namespace korvessa::test
