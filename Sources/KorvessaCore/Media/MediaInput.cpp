/*
 * Opens a media address with FFmpeg, decodes one of its streams and makes turned pixel buffers
 * from the decoded pictures. An Input goes through openFormat, then openStream, then repeated
 * calls of next, with seek allowed in between; a failed step leaves it closed or without a
 * decoder. Its `index` names the stream that the time conversions, seek and next work on, and
 * `zero` shifts stream time to item time. PictureConverter does not depend on Input: it scales and
 * converts first, turns second, and keeps its scaler and buffer pools from one frame to the next.
 */
#include "KorvessaCore/Media/MediaInput.hpp"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace korvessa::media {

namespace {

// FFmpeg polls this during blocking input, and a result of 1 makes the pending call give up. A
// null flag means the input cannot be interrupted.
int interrupted(void* opaque) {
    const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The -1 lets ffmpegAddress tell a real escape from a stray percent sign before it combines two
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool startsWith(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

} // namespace

std::optional<std::string> ffmpegAddress(const std::string& url) {
    if (url.empty()) return std::nullopt;
    if (startsWith(url, "http://") || startsWith(url, "https://")) return url;
    std::string path = url;
    if (startsWith(url, "file://")) {
        // file:///a%20b -> /a b; a host other than localhost is not a local file.
        std::string rest = url.substr(7);
        // Cuts the nine letters of "localhost" and keeps the slash, so "localhost/a" becomes "/a"
        // and passes the absolute path check below.
        if (startsWith(rest, "localhost/")) rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/') return std::nullopt;
        path.clear();
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // Both digits must exist and be hexadecimal, otherwise the percent sign is copied as
            // it stands. "%20" gives 2 * 16 + 0 = 32, a space; "%zz" or a final "%2" stays
            // literal.
            if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
                path.push_back(static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
    } else {
        // Another scheme (ftp:, rtmp:, pipe:...) is not something the player opens.
        const auto colon = url.find(':');
        const auto slash = url.find('/');
        // A colon counts as a scheme only before the first slash: "/a:b" is a path, while "a:b" is
        // refused.
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return std::nullopt;
    }
    // An escape "%00" decodes to a zero byte. openFormat passes the address as a C string, which
    // would end there and name a different, shorter path.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return "file:" + path;
}

int matrixRotation(const AVStream* stream) {
    const auto* matrix = reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    // A degenerate matrix has no angle and gives NaN, which lround cannot turn into a meaningful
    // number.
    if (!std::isfinite(counterClockwise)) return 0;
    // FFmpeg's angle runs counter-clockwise, hence the minus sign. An angle of -90 gives quarter
    // 1, so 90; an angle of 90 gives -1, and because % keeps the sign, 4 is added to reach 3, so
    // 270.
    int quarter = static_cast<int>(std::lround(-counterClockwise / 90.0)) % 4;
    if (quarter < 0) quarter += 4;
    return quarter * 90;
}

std::optional<double> creationTime(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    std::tm parts {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Accepts a "T" or a space between date and time. All six numbers must be read; whatever
    // follows the seconds, such as ".000000Z", is ignored.
    if (std::sscanf(entry->value, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6 &&
        std::sscanf(entry->value, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    if (year < 1971 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;  // 1970/1904 placeholders
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
    const std::time_t t = timegm(&parts);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

// Both FFmpeg calls accept a null pointer and leave null behind, so closing twice or after a
// half-finished open does no harm. `abort` and `zero` keep their values.
void Input::close() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    index = -1;
}

Expected<void> Input::openFormat(const std::string& address) {
    close();
    static std::once_flag network;
    std::call_once(network, [] { avformat_network_init(); });
    format = avformat_alloc_context();
    if (!format) return Error {"media.noMemory", "out of memory"};
    // The context is allocated by hand so that the callback is in place before
    // avformat_open_input, which can itself block. The pointer in `abort` is copied here: set it
    // before openFormat, and keep the flag alive as long as the container is open.
    format->interrupt_callback.callback = interrupted;
    format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    AVDictionary* options = nullptr;
    // Playlists may name segments over these and nothing else.
    av_dict_set(&options, "protocol_whitelist", "file,http,https,tcp,tls,crypto", 0);
    // The value is in microseconds, so a network read or write that stalls gives up after 15
    // seconds.
    av_dict_set(&options, "rw_timeout", "15000000", 0);
    const int rc = avformat_open_input(&format, address.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and on failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        format = nullptr;  // freed by avformat_open_input on failure
        return Error {"media.openFailed", errorText(rc)};
    }
    if (const int info = avformat_find_stream_info(format, nullptr); info < 0) {
        close();
        return Error {"media.noStreamInfo", errorText(info)};
    }
    return {};
}

// The product is compared with 1920x1088 at 30 fps, computed as double so that large sizes cannot
// overflow an int. 1920x1080 at 30 gives 62,208,000 against 62,668,800 and gets one thread; at 60
// it gives 124,416,000 and gets two. An unknown rate counts as 30.
int decoderThreads(int width, int height, double frameRate) {
    const double rate = frameRate > 0 ? frameRate : 30;
    return static_cast<double>(width) * height * rate <= 1920.0 * 1088 * 30 ? 1 : 2;
}

// Replaces any decoder opened before. On failure `codec` is null and `index` is -1 while the
// container stays open, so the caller can try another stream.
Expected<void> Input::openStream(int stream, int threads) {
    avcodec_free_context(&codec);
    index = -1;
    if (!format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return Error {"media.noStream", "no such stream"};
    // The chosen stream is set back to the default explicitly, since an earlier call may have
    // marked it as discarded.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    if (!decoder) return Error {"media.noDecoder", "no decoder"};
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0) {
        avcodec_free_context(&codec);
        return Error {"media.decoderSetup", "decoder setup failed"};
    }
    codec->thread_count = threads;
    // Packets reach the decoder with their stream's own timestamps, so it has to be told the unit
    // they count in.
    codec->pkt_timebase = format->streams[stream]->time_base;
    if (const int rc = avcodec_open2(codec, decoder, nullptr); rc < 0) {
        avcodec_free_context(&codec);
        return Error {"media.decoderOpen", errorText(rc)};
    }
    // Set last, so that openStream leaves a valid index only together with an open decoder.
    index = stream;
    return {};
}

// A stream's start counts in its own time base, the container's in AV_TIME_BASE units. When
// neither is known, or the stream does not exist, the start is 0.
double Input::startOf(int stream) const {
    if (!format || stream < 0 || stream >= static_cast<int>(format->nb_streams)) return 0;
    const AVStream* s = format->streams[stream];
    if (s->start_time != AV_NOPTS_VALUE) return static_cast<double>(s->start_time) * av_q2d(s->time_base);
    if (format->start_time != AV_NOPTS_VALUE) return static_cast<double>(format->start_time) / AV_TIME_BASE;
    return 0;
}

// Needs an open stream, as `index` is used unchecked. With a time base of 1/90000 and `zero` at
// 1.4, timestamp 216000 is 2.4 s in the stream and 1.0 s in the item.
double Input::seconds(std::int64_t ts) const {
    const AVStream* s = format->streams[index];
    return static_cast<double>(ts) * av_q2d(s->time_base) - zero;
}

// The inverse of seconds(), rounded to the nearest tick: plain truncation could land one tick
// early when the division comes out slightly low.
std::int64_t Input::timestamp(double t) const {
    const AVStream* s = format->streams[index];
    return static_cast<std::int64_t>(std::floor((t + zero) / av_q2d(s->time_base) + 0.5));
}

// Prefers FFmpeg's estimate, then the frame's own stamp. `fallback` is returned as given, so it
// must already be in item time.
double Input::framePts(const AVFrame* frame, double fallback) const {
    const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    return ts == AV_NOPTS_VALUE ? fallback : seconds(ts);
}

void Input::seek(double t) {
    if (!format || index < 0) return;
    // A little before, so a frame stamped a hair early still counts as the one at `t`. Sound
    // from a packet or two before (the start's priming one included): a decoder that begins at
    // `t` itself lacks the overlap of the frame before and starts with a stretch of quiet.
    const bool sound = format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    // Only pictures are held at 0 or later. At `t` = 0 sound aims for -0.1, which reaches packets
    // stamped before the item's start, while a picture aims for 0.
    const std::int64_t ts = timestamp(sound ? t - 0.1 : std::max(0.0, t - 0.001));
    // The second attempt has `ts` as its upper limit too, so it also may not land after the
    // target.
    if (av_seek_frame(format, index, ts, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(format, index, INT64_MIN, ts, ts, 0);
    // Drops frames held from the old position. It also ends the drained state that next() leaves
    // at the end of the stream, so decoding can resume after a seek back.
    avcodec_flush_buffers(codec);
}

// The decoder is asked for a frame before anything is read, because one packet can yield several
// frames. Only when it wants more input is another packet fed, and the loop repeats until a frame
// comes out, the stream ends, decoding fails or `abort` is set.
bool Input::next(AVFrame* frame, AVPacket* packet) {
    if (!codec) return false;
    for (;;) {
        const int rc = avcodec_receive_frame(codec, frame);
        if (rc == 0) return true;
        if (rc != AVERROR(EAGAIN)) return false;
        if (abort && abort->load(std::memory_order_relaxed)) return false;
        const int read = av_read_frame(format, packet);
        if (read < 0) {
            // An interrupted read stops at once. Any other read failure is handled like the end of
            // the file, so frames still inside the decoder are delivered first.
            if (read == AVERROR_EXIT) return false;
            avcodec_send_packet(codec, nullptr);  // drains the decoder, then AVERROR_EOF
            continue;
        }
        // The result is not checked: a packet the decoder rejects is passed over and the loop
        // reads on. The unref below is needed for packets of other streams too, as each read hands
        // over a new reference.
        if (packet->stream_index == index) avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
    }
}

PictureConverter::~PictureConverter() { sws_freeContext(sws_); }

// Stretches to square pixels, limits the longer side, then swaps for a quarter turn. 1440x1080
// with aspect 4:3 becomes 1920x1080; a limit of 1280 makes it 1280x720; 90 degrees gives 720x1280.
// Pictures are never enlarged to reach the limit.
std::pair<int, int> PictureConverter::outputSize(int width, int height, AVRational sar, int largestSide, int degrees) {
    double w = width, h = height;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) w = w * sar.num / sar.den;
    if (largestSide > 0 && std::max(w, h) > largestSide) {
        const double scale = largestSide / std::max(w, h);
        w *= scale;
        h *= scale;
    }
    // Clearing the lowest bit makes each side even (721 becomes 720), which NV12 needs because its
    // chroma plane has half the width and height. The minimum of 2 keeps very thin pictures from
    // vanishing.
    int outW = std::max(2, static_cast<int>(std::lround(w)) & ~1);
    int outH = std::max(2, static_cast<int>(std::lround(h)) & ~1);
    if (degrees == 90 || degrees == 270) std::swap(outW, outH);
    return {outW, outH};
}

namespace {

// Turns one plane of `bytes`-sized elements (a pixel, or an interleaved chroma pair) clockwise.
template <typename Element>
void turnPlane(const std::uint8_t* srcBase, std::size_t srcStride, int w, int h, std::uint8_t* dstBase, std::size_t dstStride,
               int degrees) {
    // Blocks keep both pictures' rows in the cache.
    constexpr int block = 32;
    for (int by = 0; by < h; by += block)
        for (int bx = 0; bx < w; bx += block)
            for (int y = by; y < std::min(by + block, h); ++y) {
                const auto* src = reinterpret_cast<const Element*>(srcBase + static_cast<std::size_t>(y) * srcStride);
                for (int x = bx; x < std::min(bx + block, w); ++x) {
                    // For quarter turns the target is `h` wide and `w` high. With `w` = 3, `h` = 2
                    // and 90 degrees, the top left element (0, 0) goes to dx = 1, dy = 0, the top
                    // right. Zero degrees would fall into the 270 case, so convert returns before
                    // calling this.
                    int dx = 0, dy = 0;
                    switch (degrees) {
                    case 90: dx = h - 1 - y; dy = x; break;
                    case 180: dx = w - 1 - x; dy = h - 1 - y; break;
                    default: dx = y; dy = w - 1 - x; break;  // 270
                    }
                    reinterpret_cast<Element*>(dstBase + static_cast<std::size_t>(dy) * dstStride)[dx] = src[x];
                }
            }
}

// Moved as one two-byte element, so a turn never separates the two chroma values or changes their
// order.
struct ChromaPair {
    std::uint8_t u, v;
};

} // namespace

namespace {

// The matrix a decoded picture was made with, read as FFmpeg's own conversions read it: the
// stream's tag, BT.601 when untagged.
int sourceMatrix(const AVFrame* frame) {
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
    }
}

// An unknown format yields an empty description with no flags set, so callers can test flags
// without a null check.
const AVPixFmtDescriptor* pixelDescription(const AVFrame* frame) {
    static const AVPixFmtDescriptor none {};
    const auto* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    return d ? d : &none;
}

// The YUVJ formats mean full range by themselves, whatever the frame's range tag says.
bool fullRangeSource(const AVFrame* frame) {
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

} // namespace

PixelFormat PictureConverter::formatFor(const AVFrame* frame, PixelFormat wanted) {
    if (wanted != PixelFormat::nv12Video || !frame) return wanted;
    const auto* description = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // NV12 has no room for alpha, and RGB has no YUV matrix to keep, so both go to BGRA, as does a
    // format FFmpeg cannot describe.
    if (!description || (description->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB))) return PixelFormat::bgra;
    // The canvas reads NV12 with the BT.709 or the BT.601 matrix only.
    const int matrix = sourceMatrix(frame);
    return matrix == SWS_CS_ITU709 || matrix == SWS_CS_ITU601 ? PixelFormat::nv12Video : PixelFormat::bgra;
}

PixelBuffer PictureConverter::convert(const AVFrame* frame, int largestSide, int degrees, PixelFormat wanted, bool premultiply) {
    if (!frame || frame->width <= 0 || frame->height <= 0) return {};
    if (wanted != PixelFormat::bgra && wanted != PixelFormat::nv12Video) return {};
    const PixelFormat format = formatFor(frame, wanted);
    const bool nv12 = format == PixelFormat::nv12Video;
    const auto [outW, outH] = outputSize(frame->width, frame->height, frame->sample_aspect_ratio, largestSide, degrees);
    const bool sideways = degrees == 90 || degrees == 270;
    // outputSize gives the size after turning, but scaling happens before it, so the sides are
    // swapped back: an output of 720x1280 at 90 degrees is scaled as 1280x720.
    const int uprightW = sideways ? outH : outW, uprightH = sideways ? outW : outH;
    if (!upright_ || upright_->width() != uprightW || upright_->height() != uprightH || upright_->format() != format)
        upright_ = std::make_unique<PixelBufferPool>(uprightW, uprightH, format);
    // Returns the same context while sizes and formats stay the same; otherwise it frees the old
    // one and makes another. The result must therefore replace `sws_`, even when it is null.
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), uprightW,
                                uprightH, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_ || !upright_->valid()) return {};
    const int matrix = sourceMatrix(frame);
    if (!(pixelDescription(frame)->flags & AV_PIX_FMT_FLAG_RGB)) {
        // YUV to BGRA with the picture's own matrix and range; to NV12 only the range changes.
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Set for each YUV frame, since a reused context may still hold the matrix or range of the
        // frame before. Brightness, contrast and saturation are read only to be handed back
        // unchanged.
        if (sws_getColorspaceDetails(sws_, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
            const int* coefficients = sws_getCoefficients(matrix);
            sws_setColorspaceDetails(sws_, coefficients, fullRangeSource(frame) ? 1 : 0, coefficients, nv12 ? 0 : 1, brightness,
                                     contrast, saturation);
        }
    }
    PixelBuffer upright = upright_->get();
    if (!upright) return {};
    // The samples keep the source's matrix, so the buffer has to name it. SMPTE 170M uses the same
    // matrix as BT.601.
    if (nv12) upright.avFrame()->colorspace = matrix == SWS_CS_ITU709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    std::uint8_t* planes[4] = {upright.plane(0).data(), nv12 ? upright.plane(1).data() : nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(upright.bytesPerRow(0)), nv12 ? static_cast<int>(upright.bytesPerRow(1)) : 0, 0, 0};
    if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
    if (!nv12 && premultiply && (pixelDescription(frame)->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        for (int y = 0; y < uprightH; ++y) {
            std::uint8_t* row = upright.plane(0).data() + static_cast<std::size_t>(y) * upright.bytesPerRow(0);
            for (int x = 0; x < uprightW; ++x) {
                std::uint8_t* p = row + 4 * x;
                const unsigned a = p[3];
                if (a == 255) continue;
                // Scales the three colour bytes by alpha and leaves alpha itself alone; adding 127
                // rounds to nearest. Colour 200 with alpha 128 gives (25600 + 127) / 255 = 100.
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
            }
        }
    }
    if (degrees == 0) return upright;

    if (!turned_ || turned_->width() != outW || turned_->height() != outH || turned_->format() != format)
        turned_ = std::make_unique<PixelBufferPool>(outW, outH, format);
    PixelBuffer turned = turned_->valid() ? turned_->get() : PixelBuffer();
    if (!turned) return {};
    // The turned picture sits in a buffer of its own, which would otherwise lack the matrix tag
    // set on the upright one.
    turned.avFrame()->colorspace = upright.avFrame()->colorspace;
    if (nv12) {
        turnPlane<std::uint8_t>(upright.plane(0).data(), upright.bytesPerRow(0), uprightW, uprightH, turned.plane(0).data(),
                                turned.bytesPerRow(0), degrees);
        // The chroma plane is turned at half size, counted in pairs; the even sizes from
        // outputSize make these halves exact.
        turnPlane<ChromaPair>(upright.plane(1).data(), upright.bytesPerRow(1), uprightW / 2, uprightH / 2, turned.plane(1).data(),
                              turned.bytesPerRow(1), degrees);
    } else {
        turnPlane<std::uint32_t>(upright.plane(0).data(), upright.bytesPerRow(0), uprightW, uprightH, turned.plane(0).data(),
                                 turned.bytesPerRow(0), degrees);
    }
    return turned;
}

} // namespace korvessa::media
