/*
 * Decodes animated pictures into a short list of scaled frames with running end times, and shares
 * the results by file path. load answers from the cache or queues make on a background queue and
 * returns null, so a caller gets the animation on a later call. make reads the frames through Qt
 * or FFmpeg, thins and shrinks them, and fills the object before anyone else can see it. After
 * that, frame and image map a time to a frame through index. The first load also starts a watch
 * thread that calls purge under memory pressure.
 */
#include "KorvessaCore/Graphics/ShowAnimatedImage.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <QImageReader>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"

namespace korvessa {
namespace {

// One lock guards all the fields; file reads and decodes happen outside it.
struct Shared {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<ShowAnimatedImage>> cache;  // null: the file gives none
    // Paths with a decode queued or running, so that repeated calls to load start one job per
    // file.
    std::set<std::string> decoding;
    // Answers of isMultiFrame, and of decodes that succeeded. purge leaves them in place, since
    // they take little memory.
    std::map<std::string, bool> multiFrame;
    bool watching = false;
};

Shared& shared() {
    static Shared* state = new Shared;  // lives as long as the process and its watch thread
    return *state;
}

// Memory pressure from the kernel's pressure stall information: a trigger on /proc/pressure/memory
// (150 ms of stall within 2 s). Without PSI there is no watch.
void watchMemoryPressure() {
    // The kernel keeps the trigger for as long as this descriptor stays open, so it is handed to
    // the thread and closed there when the watch ends.
    int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const char trigger[] = "some 150000 2000000";
    // The + 1 sends the terminating zero along with the text.
    if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
        ::close(fd);
        return;
    }
    std::thread([fd] {
        for (;;) {
            pollfd p {fd, POLLPRI, 0};
            int n = ::poll(&p, 1, -1);
            if (n < 0 && errno == EINTR) continue;
            // An error on the descriptor means the trigger is gone. Leaving the loop avoids
            // spinning on a poll that would return at once.
            if (n < 0 || (p.revents & (POLLERR | POLLNVAL))) break;
            if (p.revents & POLLPRI) ShowAnimatedImage::purge();
        }
        ::close(fd);
    }).detach();
}

bool isPNGName(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".apng";
}

// The frame count an APNG announces in its acTL chunk before its first image data; 1 for a plain
// PNG, none when the file is not a PNG.
std::optional<std::uint32_t> apngFrames(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char signature[8];
    if (!in.read(signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
    // The limit of 64 chunks bounds the walk through a damaged or odd file, which then counts as a
    // plain PNG.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) return 1;
        // PNG stores lengths with the high byte first: 00 00 01 02 gives 258.
        std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) | head[3];
        std::string type(reinterpret_cast<char*>(head + 4), 4);
        if (type == "acTL" && length >= 8) {
            unsigned char body[4];
            if (!in.read(reinterpret_cast<char*>(body), 4)) return 1;
            return (std::uint32_t(body[0]) << 24) | (std::uint32_t(body[1]) << 16) | (std::uint32_t(body[2]) << 8) | body[3];
        }
        // acTL has to come before the image data, so reaching IDAT without it settles the answer.
        if (type == "IDAT" || type == "IEND") return 1;
        // Skips the chunk's data and the 4 checksum bytes after it: 13 bytes of IHDR data move the
        // position by 17.
        in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
    }
    return 1;
}

// A decoded frame at full size; delay stays empty when the file gives no usable one.
struct Frame {
    QImage image;
    std::optional<double> delay;
};

// Every frame of an APNG through FFmpeg (Qt reads only its first).
std::vector<Frame> apngFrameList(const std::filesystem::path& file) {
    std::vector<Frame> frames;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), av_find_input_format("apng"), nullptr) != 0) return frames;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scale = nullptr;
    // The loop runs once. It lets each failing step break to the shared cleanup below, where the
    // FFmpeg free calls accept pointers that are still null.
    do {
        if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams < 1) break;
        AVStream* stream = format->streams[0];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder || !(codec = avcodec_alloc_context3(decoder))) break;
        if (avcodec_parameters_to_context(codec, stream->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0) break;
        auto take = [&] {
            while (avcodec_receive_frame(codec, frame) >= 0) {
                // A new image for each frame: the list keeps it, so the next frame must not be
                // written into the same memory.
                QImage image(frame->width, frame->height, QImage::Format_RGBA8888);
                // The context is reused while size and pixel format stay the same and rebuilt when
                // they change. The size is equal on both sides, so this converts the pixel format
                // without scaling.
                scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                             frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
                if (!scale) return;
                std::uint8_t* data[4] = {image.bits(), nullptr, nullptr, nullptr};
                int lines[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
                sws_scale(scale, frame->data, frame->linesize, 0, frame->height, data, lines);
                std::optional<double> delay;
                // The duration counts ticks of the stream's time base: 40 ticks of 1/1000 give
                // 0.04 s.
                if (frame->pkt_duration > 0) delay = static_cast<double>(frame->pkt_duration) * av_q2d(stream->time_base);
                frames.push_back({image, delay});
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (avcodec_send_packet(codec, packet) >= 0) take();
            av_packet_unref(packet);
        }
        // A null packet tells the decoder that the input has ended, so the frames it still holds
        // come out in the last take().
        avcodec_send_packet(codec, nullptr);
        take();
    } while (false);
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}


} // namespace

// Bytes grow with the square of the side, hence the root. For 1280 x 720 and 120 kept frames,
// 29360128 / (3686400 x 120) is about 0.066, its root about 0.258, and the longer side becomes
// 330. The result stays within 64 to 720, so very many or very wide frames can end above the
// budget's own answer. The product is taken in double because it can exceed int.
int ShowAnimatedImage::longerSide(int width, int height, int kept) {
    double bytes = std::max(1.0, static_cast<double>(width) * height * 4);
    double g = std::sqrt(29360128.0 / (bytes * std::max(kept, 1)));
    double side = std::max(width, height) * std::min(g, 1.0);
    return static_cast<int>(std::lround(std::clamp(side, 64.0, 720.0)));
}

// NaN and infinity count as missing too. 0.01 becomes 0.1, while 0.02 stays.
double ShowAnimatedImage::frameDelay(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.011) return 0.1;
    return *seconds;
}

// Returns null for a still picture, for a file that cannot be read and when fewer than two frames
// survive conversion. load stores that null as the answer for the file.
std::shared_ptr<ShowAnimatedImage> ShowAnimatedImage::make(const std::filesystem::path& file) {
    // Read every frame with its delay; GIF and WebP through Qt, APNG through FFmpeg.
    std::vector<Frame> frames;
    bool apng = isPNGName(file) && apngFrames(file).value_or(1) > 1;
    if (apng) {
        frames = apngFrameList(file);
    } else {
        QImageReader reader(QString::fromStdString(file.string()));
        reader.setAutoTransform(true);
        int count = reader.imageCount();
        // A reader may be unable to tell its count and report 0, so a low count rules the file out
        // only when the format has no animation either.
        if (count <= 1 && !reader.supportsAnimation()) return nullptr;
        for (int i = 0; reader.canRead() && i < 100000; ++i) {
            QImage image = reader.read();
            if (image.isNull()) break;
            // The delay of the frame just read (GIF sets it while reading the frame).
            int delayMs = reader.nextImageDelay();
            frames.push_back({image, delayMs > 0 ? std::optional<double>(delayMs / 1000.0) : std::nullopt});
            if (count > 0 && static_cast<int>(frames.size()) >= count) break;
        }
    }
    int count = static_cast<int>(frames.size());
    if (count <= 1) return nullptr;
    // 250 frames give a step of (250 + 119) / 120 = 3, and (250 + 2) / 3 = 84 kept frames, the
    // last group holding a single frame.
    int stepSize = step(count);
    int kept = (count + stepSize - 1) / stepSize;
    int width = frames[0].image.width() > 0 ? frames[0].image.width() : 640;
    int height = frames[0].image.height() > 0 ? frames[0].image.height() : 360;
    int side = longerSide(width, height, kept);
    auto animation = std::make_shared<ShowAnimatedImage>();
    double total = 0;
    // Each group shows its first frame for the sum of the group's delays, so thinning does not
    // shorten the animation: three delays of 0.04 s become one of 0.12 s.
    for (int group = 0; group < count; group += stepSize) {
        double delays = 0;
        for (int i = group; i < std::min(count, group + stepSize); ++i) delays += frameDelay(frames[static_cast<std::size_t>(i)].delay);
        QImage image = frames[static_cast<std::size_t>(group)].image;
        if (std::max(image.width(), image.height()) > side)
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        auto buffer = pixelBufferFromImage(image);
        if (!buffer) continue;  // skipped with its delays
        if (animation->poster_.isNull()) animation->poster_ = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        animation->buffers_.push_back(std::move(buffer));
        total += delays;
        animation->ends_.push_back(total);
        // A short rest after every eighth kept frame keeps a long conversion from holding the
        // processor without a break.
        if (animation->buffers_.size() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (animation->buffers_.size() < 2 || animation->poster_.isNull()) return nullptr;
    return animation;
}

// Null means either not decoded yet or known to give none; unlike load, this starts nothing.
std::shared_ptr<ShowAnimatedImage> ShowAnimatedImage::cached(const std::filesystem::path& file) {
    auto& s = shared();
    std::lock_guard guard(s.lock);
    auto it = s.cache.find(file.string());
    return it == s.cache.end() ? nullptr : it->second;
}

std::shared_ptr<ShowAnimatedImage> ShowAnimatedImage::load(const std::filesystem::path& file) {
    auto& s = shared();
    auto key = file.string();
    {
        std::lock_guard guard(s.lock);
        // A stored null is returned here as well, so a file that gives no animation is not decoded
        // on each call.
        if (auto it = s.cache.find(key); it != s.cache.end()) return it->second;
        if (s.decoding.count(key)) return nullptr;
        s.decoding.insert(key);
        if (!s.watching) {
            // Set before the attempt and never cleared: without PSI the watch is not tried again.
            s.watching = true;
            watchMemoryPressure();
        }
    }
    DispatchQueue::global(QoS::userInitiated).async([file, key] {
        auto animation = make(file);
        auto& s = shared();
        std::lock_guard guard(s.lock);
        // The result goes in and the decoding mark goes out under one lock. Otherwise another load
        // could find neither and decode the file again.
        s.cache[key] = animation;
        s.decoding.erase(key);
        if (animation) s.multiFrame[key] = true;
    });
    return nullptr;
}

bool ShowAnimatedImage::isMultiFrame(const std::filesystem::path& file) {
    auto& s = shared();
    auto key = file.string();
    {
        std::lock_guard guard(s.lock);
        if (auto it = s.multiFrame.find(key); it != s.multiFrame.end()) return it->second;
    }
    std::error_code error;
    // A missing or unreadable file is not remembered, so it is examined again once it is there.
    if (!std::filesystem::is_regular_file(file, error)) return false;
    bool multi;
    if (isPNGName(file)) {
        multi = apngFrames(file).value_or(1) > 1;
    } else {
        QImageReader reader(QString::fromStdString(file.string()));
        if (!reader.canRead()) return false;
        multi = reader.imageCount() > 1;
    }
    std::lock_guard guard(s.lock);
    s.multiFrame[key] = multi;
    return multi;
}

// Drops the cache's references; a caller that holds an animation keeps it. Stored nulls go as
// well, so those files are decoded again when next asked for.
void ShowAnimatedImage::purge() {
    auto& s = shared();
    std::lock_guard guard(s.lock);
    s.cache.clear();
}

std::size_t ShowAnimatedImage::index(double time) const {
    if (ends_.empty() || !(ends_.back() > 0) || ends_.size() == 1) return 0;
    double u = std::fmod(time, ends_.back());
    if (!(u >= 0)) return 0;
    auto it = std::upper_bound(ends_.begin(), ends_.end(), u);
    return std::min<std::size_t>(static_cast<std::size_t>(it - ends_.begin()), ends_.size() - 1);
}

PixelBuffer ShowAnimatedImage::frame(double time) const {
    if (buffers_.empty()) return {};
    return buffers_[std::min(index(time), buffers_.size() - 1)];
}

QImage ShowAnimatedImage::image(double time) const {
    if (buffers_.empty()) return {};
    auto i = std::min(index(time), buffers_.size() - 1);
    std::lock_guard guard(lastLock_);
    if (static_cast<std::ptrdiff_t>(i) == lastIndex_ && !lastImage_.isNull()) return lastImage_;
    const auto& buffer = buffers_[i];
    // This image only refers to the buffer's memory. The deep copy below makes the remembered
    // picture independent of it.
    QImage copy(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                QImage::Format_ARGB32_Premultiplied);
    lastImage_ = copy.copy();
    lastIndex_ = static_cast<std::ptrdiff_t>(i);
    return lastImage_;
}

} // namespace korvessa
