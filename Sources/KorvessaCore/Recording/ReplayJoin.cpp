#include "KorvessaCore/Recording/ReplayJoin.hpp"

#include "Platform/Paths.hpp"

#include "KorvessaCore/Recording/FFmpegCodec.hpp"
#include "KorvessaCore/Recording/FdOutput.hpp"
#include "Platform/UniqueFd.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace korvessa::ReplayJoin {

namespace {

constexpr AVRational kMicro {1, 1000000};
constexpr std::int64_t kShortest = 100000;   // a segment of 0.1 s or less is left out
constexpr std::int64_t kLeastTotal = 500000;  // a save needs more than 0.5 s
constexpr int kIOBufferSize = 1 << 16;

struct Input {
    AVFormatContext* context = nullptr;
    ~Input() { avformat_close_input(&context); }
};

struct Packet {
    AVPacket* packet = av_packet_alloc();
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() { av_packet_free(&packet); }
};

// What the first pass learns of one segment, in microseconds of its own time line.
struct Segment {
    std::filesystem::path url;
    int video = -1, audio = -1;
    std::int64_t videoStart = 0, videoEnd = 0;
    std::vector<std::int64_t> keys;  // key frame times
    int width = 0, height = 0;
};

struct Failure {
    std::string text;
};

std::string describe(const std::filesystem::path& file, int code) {
    return file.filename().string() + ": " + ffmpeg::errorText(code);
}

std::int64_t micro(std::int64_t value, AVRational base) { return av_rescale_q(value, base, kMicro); }

void open(Input& input, const std::filesystem::path& url) {
    if (const int rc = avformat_open_input(&input.context, url.c_str(), nullptr, nullptr); rc < 0) throw Failure{describe(url, rc)};
}

int firstStream(AVFormatContext* context, AVMediaType type) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
    return -1;
}

Segment scan(const std::filesystem::path& url) {
    Segment s;
    s.url = url;
    Input input;
    open(input, url);
    s.video = firstStream(input.context, AVMEDIA_TYPE_VIDEO);
    s.audio = firstStream(input.context, AVMEDIA_TYPE_AUDIO);
    if (s.video < 0) return s;
    s.width = input.context->streams[s.video]->codecpar->width;
    s.height = input.context->streams[s.video]->codecpar->height;
    const AVRational base = input.context->streams[s.video]->time_base;
    std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
    Packet owned;
    AVPacket* packet = owned.packet;
    int rc;
    // A picture without a duration of its own lasts as long as the one before it.
    std::int64_t previous = AV_NOPTS_VALUE, step = 0;
    while ((rc = av_read_frame(input.context, packet)) >= 0) {
        if (packet->stream_index == s.video && packet->pts != AV_NOPTS_VALUE) {
            const std::int64_t at = micro(packet->pts, base);
            if (previous != AV_NOPTS_VALUE && at > previous) step = at - previous;
            previous = at;
            first = std::min(first, at);
            const std::int64_t length = packet->duration > 0 ? micro(packet->duration, base) : step;
            last = std::max(last, at + length);
            if (packet->flags & AV_PKT_FLAG_KEY) s.keys.push_back(at);
        }
        av_packet_unref(packet);
    }
    if (rc != AVERROR_EOF) throw Failure{describe(url, rc)};
    if (first <= last) {
        s.videoStart = first;
        s.videoEnd = last;
    }
    return s;
}

// The movie file, created anew: an existing name is never reused.
UniqueFd reserve(const std::filesystem::path& folder, std::time_t when, std::filesystem::path& chosen) {
    const std::string base = fileName(when);
    const std::string stem = base.substr(0, base.size() - 4);
    for (int n = 1; n < 10000; ++n) {
        const auto candidate = folder / (n == 1 ? base : stem + " " + std::to_string(n) + ".mov");
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            chosen = candidate;
            return UniqueFd(fd);
        }
        if (errno != EEXIST) throw Failure{candidate.filename().string() + ": " + std::strerror(errno)};
    }
    throw Failure{std::strerror(EEXIST)};
}

struct Output {
    UniqueFd fd;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    ~Output() {
        if (context) avformat_free_context(context);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    static int write(void* opaque, std::uint8_t* data, int size) {
        return ffmpeg::writeAll(static_cast<Output*>(opaque)->fd.get(), data, size, nullptr);
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        return ffmpeg::seek(static_cast<Output*>(opaque)->fd.get(), offset, whence);
    }
};

void check(int rc, const std::filesystem::path& file) {
    if (rc < 0) throw Failure{describe(file, rc)};
}

} // namespace

std::vector<std::filesystem::path> segmentOrder(const std::vector<std::filesystem::path>& a,
                                                const std::vector<std::filesystem::path>& b) {
    auto number = [](const std::filesystem::path& p) {
        const std::string stem = p.stem().string();
        return stem.rfind("part-", 0) == 0 ? std::strtoll(stem.c_str() + 5, nullptr, 10) : 0LL;
    };
    std::map<long long, std::filesystem::path> ordered;
    for (const auto* list : {&a, &b})
        for (const auto& p : *list) ordered.emplace(number(p), p);
    std::vector<std::filesystem::path> out;
    for (auto& [n, p] : ordered) out.push_back(p);
    return out;
}

std::string fileName(std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "Korvessa Replay %Y-%m-%d %H-%M-%S.mov", &local);
    return text;
}

Outcome join(const std::vector<std::filesystem::path>& urls, double seconds, const std::filesystem::path& into,
             std::time_t when) {
    Outcome outcome;
    std::filesystem::path file;
    try {
        std::vector<Segment> segments;
        for (const auto& url : urls) {
            Segment s = scan(url);
            if (s.video < 0 || s.videoEnd - s.videoStart <= kShortest) continue;
            segments.push_back(std::move(s));
        }
        // Segments of an earlier output format cannot share one track with the newest ones.
        if (!segments.empty()) {
            const int width = segments.back().width, height = segments.back().height;
            std::erase_if(segments, [&](const Segment& s) { return s.width != width || s.height != height; });
        }
        std::int64_t total = 0;
        for (const auto& s : segments) total += s.videoEnd - s.videoStart;
        if (total <= kLeastTotal) {
            outcome.empty = true;
            return outcome;
        }
        // Without encoding again the output begins at a key frame: the last one at or before
        // the wanted start on the joined time line.
        const double span = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
        const std::int64_t wanted = std::max<std::int64_t>(0, total - static_cast<std::int64_t>(std::min(span, 1e12) * 1e6));
        std::int64_t begin = 0, cursor = 0;
        bool found = false;
        for (const auto& s : segments) {
            for (const std::int64_t key : s.keys) {
                const std::int64_t at = cursor + key - s.videoStart;
                if (at <= wanted && (!found || at > begin)) {
                    begin = at;
                    found = true;
                }
            }
            cursor += s.videoEnd - s.videoStart;
        }

        if (!Paths::ensureDirectory(into)) throw Failure{into.filename().string() + ": " + std::strerror(errno)};

        Output out;
        out.fd = reserve(into, when, file);
        check(avformat_alloc_output_context2(&out.context, nullptr, "mov", nullptr), file);
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
        out.io = avio_alloc_context(buffer, kIOBufferSize, 1, &out, nullptr, &Output::write, &Output::seek);
        if (!out.io) {
            av_free(buffer);
            throw Failure{describe(file, AVERROR(ENOMEM))};
        }
        out.context->pb = out.io;

        // Stream layout from the first segment that has each kind of track.
        AVStream* videoOut = nullptr;
        AVStream* audioOut = nullptr;
        {
            Input first;
            open(first, segments.front().url);
            videoOut = avformat_new_stream(out.context, nullptr);
            check(avcodec_parameters_copy(videoOut->codecpar, first.context->streams[segments.front().video]->codecpar), file);
            videoOut->codecpar->codec_tag = 0;
            videoOut->time_base = first.context->streams[segments.front().video]->time_base;
        }
        for (const auto& s : segments) {
            if (s.audio < 0) continue;
            Input withSound;
            open(withSound, s.url);
            audioOut = avformat_new_stream(out.context, nullptr);
            check(avcodec_parameters_copy(audioOut->codecpar, withSound.context->streams[s.audio]->codecpar), file);
            audioOut->codecpar->codec_tag = 0;
            audioOut->time_base = withSound.context->streams[s.audio]->time_base;
            break;
        }
        check(avformat_write_header(out.context, nullptr), file);

        cursor = 0;
        Packet owned;
        AVPacket* packet = owned.packet;
        for (const auto& s : segments) {
            Input input;
            open(input, s.url);
            const AVRational videoBase = input.context->streams[s.video]->time_base;
            const AVRational audioBase = s.audio >= 0 ? input.context->streams[s.audio]->time_base : AVRational {1, 1};
            int rc;
            while ((rc = av_read_frame(input.context, packet)) >= 0) {
                const bool isVideo = packet->stream_index == s.video;
                const bool isAudio = audioOut && packet->stream_index == s.audio;
                if ((!isVideo && !isAudio) || packet->pts == AV_NOPTS_VALUE) {
                    av_packet_unref(packet);
                    continue;
                }
                const AVRational base = isVideo ? videoBase : audioBase;
                const std::int64_t own = micro(packet->pts, base);
                // Sound outside its segment's picture is not kept.
                const bool inside = isVideo || (own >= s.videoStart && own < s.videoEnd);
                const std::int64_t at = cursor + own - s.videoStart;
                if (!inside || at < begin) {
                    av_packet_unref(packet);
                    continue;
                }
                AVStream* target = isVideo ? videoOut : audioOut;
                const std::int64_t duration = packet->duration > 0 ? av_rescale_q(packet->duration, base, target->time_base) : 0;
                packet->pts = packet->dts = av_rescale_q(at - begin, kMicro, target->time_base);
                packet->duration = duration;
                packet->stream_index = target->index;
                packet->pos = -1;
                check(av_interleaved_write_frame(out.context, packet), file);
            }
            if (rc != AVERROR_EOF) throw Failure{describe(s.url, rc)};
            cursor += s.videoEnd - s.videoStart;
        }
        check(av_write_trailer(out.context), file);
        avio_flush(out.io);
        if (::fsync(out.fd.get()) != 0) throw Failure{file.filename().string() + ": " + std::strerror(errno)};
        outcome.file = file;
        return outcome;
    } catch (const Failure& failure) {
        if (!file.empty()) {
            std::error_code ec;
            std::filesystem::remove(file, ec);  // our own unfinished file
        }
        outcome.error = failure.text;
        return outcome;
    }
}

} // namespace korvessa::ReplayJoin
