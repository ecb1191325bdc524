#include "GuestLink/Codec/KVVideoDecoder.hpp"

#include "Platform/FFmpegPieces.hpp"
#include "Platform/HostClock.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <syslog.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace korvessa {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

void appendUnit(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), data, data + size);
}

} // namespace

struct KVVideoDecoder::Impl {
    ffmpeg::CodecContextPtr context;
    ffmpeg::PacketPtr packet;
    ffmpeg::FramePtr frame;
    std::unique_ptr<PixelBufferPool> pool;
    ffmpeg::Bt709Scaler scaler;
    std::vector<std::uint8_t> sample;
    bool awaitingKey = true;  // a fresh decoder has no references for a predicted picture
    bool lost = false;        // ... nor one that lost part of the stream
    // Held through each unit: invalidate() from another thread waits for it.
    std::mutex busy;
    std::atomic<std::thread::id> decodingThread {};
    bool ended = false;


    // The decoded picture in a pooled buffer of the wanted format.
    PixelBuffer convert(const AVFrame* src, bool native) {
        const bool full = src->color_range == AVCOL_RANGE_JPEG;
        const PixelFormat want = native ? (full ? PixelFormat::nv12Full : PixelFormat::nv12Video) : PixelFormat::bgra;
        if (!pool || pool->width() != src->width || pool->height() != src->height || pool->format() != want)
            pool = std::make_unique<PixelBufferPool>(src->width, src->height, want);
        if (!pool->valid()) return {};
        PixelBuffer out = pool->get();
        if (!out) return out;
        const AVPixelFormat dst = native ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
        const int range = full ? 1 : 0;
        AVFrame* d = out.avFrame();
        if (!d || d->format != dst) return {};
        // NV12 keeps the source range; BGRA is always full range.
        if (!scaler.scale(src, range, d, native ? range : 1)) return {};
        return out;
    }
};

KVVideoDecoder::KVVideoDecoder(janus::VideoCodec kind)
    : impl_(std::make_unique<Impl>()), kind_(kind), hevc_(kind == janus::VideoCodec::H265) {
    impl_->packet.reset(av_packet_alloc());
    impl_->frame.reset(av_frame_alloc());
}

KVVideoDecoder::~KVVideoDecoder() { invalidate(); }

std::vector<KVVideoDecoder::Unit> KVVideoDecoder::splitAnnexB(const std::uint8_t* data, std::size_t size) {
    std::vector<Unit> units;
    if (!data || size < 3) return units;
    std::size_t start = SIZE_MAX;
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (start != SIZE_MAX) {
            std::size_t end = i;
            while (end > start && data[end - 1] == 0) --end;
            units.push_back({data + start, end - start});
        }
        start = i + 3;
        i += 2;
    }
    if (start != SIZE_MAX && start <= size) units.push_back({data + start, size - start});
    return units;
}

void KVVideoDecoder::decodeAnnexB(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp90k) {
    Impl& impl = *impl_;
    std::lock_guard busy(impl.busy);
    if (impl.ended) return;
    impl.decodingThread = std::this_thread::get_id();
    decodeUnits(data, size, timestamp90k);
    impl.decodingThread = std::thread::id();
    // invalidate() from one of our callbacks left the codec to us.
    if (impl.ended) release();
}

void KVVideoDecoder::decodeUnits(const std::uint8_t* data, std::size_t size, std::uint32_t timestamp90k) {
    Impl& impl = *impl_;
    if (size > (1u << 30)) return;  // no picture is this large; the packet length is an int
    impl.sample.clear();
    impl.sample.reserve(size + 16);
    bool key = false;
    bool changed = false;
    auto keep = [&changed](std::vector<std::uint8_t>& stored, const Unit& u) {
        if (stored.size() == u.size && std::equal(stored.begin(), stored.end(), u.data)) return;
        stored.assign(u.data, u.data + u.size);
        changed = true;
    };
    for (const Unit& u : splitAnnexB(data, size)) {
        if (u.size < 2) continue;
        if (hevc_) {
            const int type = (u.data[0] >> 1) & 0x3F;
            if (type >= 16 && type <= 23) key = true;
            if (type == 32) keep(vps_, u);
            else if (type == 33) keep(sps_, u);
            else if (type == 34) keep(pps_, u);
            else if (type <= 31) appendUnit(impl.sample, u.data, u.size);
        } else {
            const int type = u.data[0] & 0x1F;
            if (type == 5) key = true;
            if (type == 7) keep(sps_, u);
            else if (type == 8) keep(pps_, u);
            else if (type == 1 || type == 5) appendUnit(impl.sample, u.data, u.size);
        }
    }
    if (changed || !impl.context) {
        if (!buildSession()) {
            if (!impl.sample.empty() && onNeedKeyFrame) onNeedKeyFrame();
            return;
        }
    }
    if (impl.sample.empty() || !impl.context) return;
    if (impl.awaitingKey && !key) {
        // Would only give grey or smeared pictures. A fresh decoder waits quietly: the sender
        // starts every subscription with a key frame.
        if (impl.lost) fail();
        return;
    }
    impl.awaitingKey = false;
    impl.lost = false;

    framesIn_.fetch_add(1);
    totalIn_.fetch_add(1);
    if (key) {
        keys_.fetch_add(1);
        totalKeys_.fetch_add(1);
    }
    AVPacket* p = impl.packet.get();
    av_packet_unref(p);
    p->data = impl.sample.data();
    p->size = static_cast<int>(impl.sample.size());
    p->pts = timestamp90k;
    p->dts = AV_NOPTS_VALUE;
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    bool decoded = false;
    if (avcodec_send_packet(impl.context.get(), p) >= 0) {
        for (;;) {
            const int rc = avcodec_receive_frame(impl.context.get(), impl.frame.get());
            if (rc < 0) break;
            const AVFrame* f = impl.frame.get();
            const bool damaged = (f->flags & AV_FRAME_FLAG_CORRUPT) || f->decode_error_flags != 0;
            PixelBuffer picture = damaged ? PixelBuffer() : impl.convert(f, nativeOutput_);
            const auto stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(f->pts));
            av_frame_unref(impl.frame.get());
            if (!picture) continue;
            decoded = true;
            failures_ = 0;
            framesOut_.fetch_add(1);
            totalOut_.fetch_add(1);
            if (onPicture) onPicture(picture, stamp);
            if (impl.ended) break;
        }
    }
    p->data = nullptr;
    p->size = 0;
    if (impl.ended) return;
    if (!decoded && key) {
        // A key frame that came broken: what follows would build on what it concealed.
        impl.awaitingKey = true;
        impl.lost = true;
        avcodec_flush_buffers(impl.context.get());
    }
    if (!decoded) fail();
    report();
}

// The third failure in a row drops the decoder and asks for a key frame; the next unit builds
// it again from the stored parameter sets.
void KVVideoDecoder::fail() {
    framesFailed_.fetch_add(1);
    totalFailed_.fetch_add(1);
    if (failures_++ < 2) return;
    failures_ = 0;
    teardownSession();
    if (onNeedKeyFrame) onNeedKeyFrame();
}

void KVVideoDecoder::report() {
    const double now = HostClock::nowNanos() / 1e9;
    if (lastReport_ == 0) lastReport_ = now;
    if (now - lastReport_ < 5) return;
    syslog(LOG_INFO, "KorvessaLink: %s decoder: %d in, %d out, %d failed, %d key frames in %.0fs", hevc_ ? "H.265" : "H.264",
           framesIn_.exchange(0), framesOut_.exchange(0), framesFailed_.exchange(0), keys_.exchange(0), now - lastReport_);
    lastReport_ = now;
}

bool KVVideoDecoder::buildSession() {
    teardownSession();
    if ((hevc_ && vps_.empty()) || sps_.empty() || pps_.empty()) return false;
    const AVCodec* codec = avcodec_find_decoder(hevc_ ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return false;
    ffmpeg::CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return false;
    std::vector<std::uint8_t> sets;
    if (hevc_) appendUnit(sets, vps_.data(), vps_.size());
    appendUnit(sets, sps_.data(), sps_.size());
    appendUnit(sets, pps_.data(), pps_.size());
    c->extradata = static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) return false;
    std::copy(sets.begin(), sets.end(), c->extradata);
    c->extradata_size = static_cast<int>(sets.size());
    // One picture in, one picture out, and slice errors reach the caller: one thread, no
    // reorder delay. (Slice threads let pictures decoded against a lost one through.)
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_count = 1;
    c->err_recognition |= AV_EF_EXPLODE;
    c->pkt_timebase = AVRational {1, 90000};
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return false;
    impl_->context = std::move(c);
    impl_->awaitingKey = true;
    return true;
}

void KVVideoDecoder::teardownSession() { impl_->context.reset(); }

void KVVideoDecoder::skipToKeyFrame() {
    std::lock_guard busy(impl_->busy);
    impl_->awaitingKey = true;
    impl_->lost = true;
    // Pictures the decoder still holds may lean on what was lost.
    if (impl_->context) avcodec_flush_buffers(impl_->context.get());
}

void KVVideoDecoder::invalidate() {
    if (impl_->decodingThread.load() == std::this_thread::get_id()) {
        // Called back from the unit in progress, which still runs inside both.
        impl_->ended = true;
        return;
    }
    std::lock_guard busy(impl_->busy);
    impl_->ended = true;
    release();
}

void KVVideoDecoder::release() {
    onPicture = nullptr;
    onNeedKeyFrame = nullptr;
    teardownSession();
}

KVVideoDecoder::Counts KVVideoDecoder::counts() const {
    return {totalIn_.load(), totalOut_.load(), totalFailed_.load(), totalKeys_.load()};
}

} // namespace korvessa
