#include "KorvessaCore/Streaming/ShowStreamer.hpp"

#include "KorvessaCore/Recording/AudioEncoder.hpp"
#include "KorvessaCore/Recording/VideoEncoder.hpp"
#include "KorvessaCore/Streaming/RTMPPublisher.hpp"
#include "KorvessaCore/Streaming/StreamPayloads.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/HostClock.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace korvessa {

namespace {

constexpr std::int32_t kScale = 600;
constexpr std::size_t kPendingLimit = 30;

std::int64_t milliseconds(MediaTime t) {
    const double ms = t.seconds() * 1000.0;
    return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

MediaTime add(MediaTime a, MediaTime b) { return {a.value + b.convertScale(a.timescale).value, a.timescale}; }

} // namespace

struct StreamOutlet {
    std::string name;
    std::shared_ptr<RTMPPublisher> publisher;
    bool ready = false;
    bool primed = false;
    std::int64_t base = 0;
};

// Everything one stream owns, from its start to its teardown. Callbacks hold the run they
// belong to, so a late one from an earlier stream cannot reach the current one.
struct StreamRun {
    std::atomic<bool> stopped {false};
    std::atomic<bool> published {false};
    int width = 0, height = 0, fps = 30;
    bool includeAudio = true;
    MediaTime frameStep = MediaTime::fromSeconds(1.0 / 30, kScale);
    // Session queue only.
    std::unique_ptr<VideoEncoder> encoder;
    std::optional<std::vector<std::uint8_t>> sequenceHeader;
    std::unique_ptr<AACPacker> aac;
    std::optional<MixFormat> audioFormat;
    std::shared_ptr<RTMPPublisher> socket;
    std::optional<std::int64_t> origin;  // host nanoseconds of time 0: the first frame's or sound block's time
    std::optional<std::int64_t> gridZero;  // host nanoseconds of the first program frame: where the frame grid starts
    MediaTime nextVideo {0, kScale};
    bool videoStarted = false;
    // The mix clock: host nanoseconds of the first sample fed to the packer (moved on a jump),
    // samples fed and AAC frames sent since.
    std::optional<std::int64_t> audioBase;
    std::int64_t audioFed = 0, audioSent = 0;
    std::vector<std::shared_ptr<StreamOutlet>> extras;
    std::optional<std::vector<std::uint8_t>> audioHeader;
    bool forceKey = false;
};

struct ShowStreamer::Impl : std::enable_shared_from_this<Impl> {
    DispatchQueue* queue = nullptr;
    ShowStreamer* owner = nullptr;  // main thread only; cleared when the owner goes

    mutable std::mutex lock;
    std::shared_ptr<StreamRun> current;  // (L)
    // A frame without a program time is placed by when it arrived, not by when the encoder
    // reaches it: a slow encode must not push every later frame back.
    struct Pending {
        PixelBuffer frame;
        std::int64_t arrived = 0;  // host nanoseconds
    };
    std::deque<Pending> pending;  // (L)
    bool drainQueued = false, accepting = false;
    Counters counters;
    bool pulling = false;  // session queue
    std::atomic<double> audioSync {0};
    std::string preset = "veryfast";  // (L)
    std::function<void()> beforeEncode;  // (L)

    template <typename F>
    void later(F&& work) {
        queue->async([weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
            if (auto self = weak.lock()) work(*self);
        });
    }

    template <typename F>
    void toOwner(F&& call) {
        DispatchQueue::main().async([weak = weak_from_this(), call = std::forward<F>(call)] {
            if (auto self = weak.lock())
                if (self->owner) call(*self->owner);
        });
    }

    bool isCurrent(const std::shared_ptr<StreamRun>& run) const { return current == run; }

    void announceLive() {
        toOwner([](ShowStreamer& owner) {
            owner.onReady(std::nullopt);
        });
    }

    // Marks the run stopped; true when it already was.
    bool stopRun(const std::shared_ptr<StreamRun>& run) {
        if (!run) return true;
        {
            std::lock_guard g(lock);
            if (run->stopped.exchange(true)) return true;
            if (isCurrent(run)) {
                accepting = false;
                pending.clear();
            }
        }
        later([run](Impl& self) { self.teardown(run); });
        return false;
    }

    void teardown(const std::shared_ptr<StreamRun>& run) {
        if (run->encoder) {
            std::vector<EncodedPacket> discarded;
            run->encoder->flush(discarded);
            run->encoder.reset();
        }
        run->aac.reset();
        run->audioFormat.reset();
        if (run->socket) {
            run->socket->close();
            run->socket.reset();
        }
        for (auto& outlet : run->extras) outlet->publisher->close();
        run->extras.clear();
        run->audioHeader.reset();
        run->sequenceHeader.reset();
        std::lock_guard g(lock);
        if (isCurrent(run)) counters.liveExtras = 0;
    }

    void fail(const std::shared_ptr<StreamRun>& run, const std::string& message) {
        if (stopRun(run)) return;
        const bool wasLive = run->published;
        toOwner([wasLive, message](ShowStreamer& owner) {
            if (wasLive) {
                owner.onInterrupted(message);
            } else {
                owner.onReady(message);
            }
        });
    }

    // --- pictures ---

    void drain() {
        if (pulling) return;
        pulling = true;
        std::unique_lock guard(lock);
        // One frame, then the queue's other work gets its turn: with an encoder slower than the
        // program the frames never run out, and the sound queued behind them would reach the
        // server ever later and be lost at the stop.
        bool encodedOne = false;
        while (accepting) {
            const auto run = current;
            if (!run || run->stopped || !run->published || pending.empty() || !run->encoder) break;
            if (std::exchange(encodedOne, true)) {
                // drainQueued stays set: this pass goes on behind what is queued now.
                guard.unlock();
                pulling = false;
                later([](Impl& self) { self.drain(); });
                return;
            }
            PixelBuffer frame = std::move(pending.front().frame);
            const std::int64_t arrived = pending.front().arrived;
            pending.pop_front();
            const std::function<void()> hook = beforeEncode;
            guard.unlock();

            const MediaTime program = frame.presentationTime();
            const std::int64_t at = program.isValid() ? program.convertScale(1'000'000'000).value : arrived;
            if (!run->origin) run->origin = at;
            MediaTime t = MediaTime::fromNanos(at - *run->origin).convertScale(kScale);
            if (program.isValid() && t.isValid()) {
                // On the program's grid, counted from the first frame: sound that started the
                // stream earlier must not round every frame up to half a frame off its sound.
                // Grid points that brought no frame are dropped frames.
                if (!run->gridZero) run->gridZero = at;
                const MediaTime zero = MediaTime::fromNanos(*run->gridZero - *run->origin).convertScale(kScale);
                const std::int64_t from = t.value - zero.value;
                const std::int64_t k = (from * run->fps + (from < 0 ? -kScale / 2 : kScale / 2)) / kScale;
                t = MediaTime {zero.value + k * run->frameStep.value, kScale};
                if (run->videoStarted && t > run->nextVideo) {
                    std::lock_guard g(lock);
                    if (isCurrent(run))
                        counters.dropped += static_cast<int>((t.value - run->nextVideo.value + run->frameStep.value / 2) /
                                                             run->frameStep.value);
                }
            }
            // A second program frame for a place already filled (a repeated or older time) is
            // left out: moved to the next place it would put every later frame a frame late.
            if (program.isValid() && t.isValid() && run->videoStarted && t < run->nextVideo) {
                encodedOne = false;
                guard.lock();
                continue;
            }
            if (!t.isValid() || t.value < 0) t = MediaTime{0, kScale};
            if (t < run->nextVideo) t = run->nextVideo;
            run->nextVideo = add(t, run->frameStep);
            run->videoStarted = true;
            if (hook) hook();
            const bool key = std::exchange(run->forceKey, false);
            std::vector<EncodedPacket> packets;
            if (run->encoder->encode(frame, t.value, key, packets) < 0) {
                std::lock_guard g(lock);
                if (isCurrent(run)) ++counters.dropped;
            }
            for (const auto& packet : packets) encoded(run, packet);
            guard.lock();
        }
        drainQueued = false;
        guard.unlock();
        pulling = false;
    }

    void encoded(const std::shared_ptr<StreamRun>& run, const EncodedPacket& packet) {
        if (run->stopped) return;
        if (!run->sequenceHeader) {
            if (auto sets = StreamPayloads::parameterSets(run->encoder->extradata()))
                run->sequenceHeader = StreamPayloads::avcHeader(sets->sps, sets->pps);
            else if (auto inBand = StreamPayloads::parameterSets(packet.data))
                run->sequenceHeader = StreamPayloads::avcHeader(inBand->sps, inBand->pps);
            if (run->sequenceHeader) run->socket->sendVideo(*run->sequenceHeader, 0, true, true);
        }
        auto payload = StreamPayloads::avccPayload(packet.data);
        if (!payload) return;
        const MediaTime pts {packet.pts, kScale};
        const std::int64_t timestamp = milliseconds(pts);
        run->socket->sendVideo(*payload, timestamp, packet.key, false);
        for (auto& outlet : run->extras) {
            if (!outlet->ready) continue;
            if (!outlet->primed) {
                if (!packet.key || !run->sequenceHeader) continue;
                outlet->base = timestamp;
                outlet->publisher->sendVideo(*run->sequenceHeader, 0, true, true);
                if (run->audioHeader) outlet->publisher->sendAudio(*run->audioHeader, 0, true);
                outlet->primed = true;
            }
            outlet->publisher->sendVideo(*payload, timestamp - outlet->base, packet.key, false);
        }
        std::lock_guard g(lock);
        if (isCurrent(run)) {
            ++counters.sent;
            counters.elapsed = pts.seconds();
        }
    }

    // --- sound ---

    void writeMix(const std::shared_ptr<StreamRun>& run, const std::vector<float>& block, MediaTime position) {
        if (run->stopped || !run->published || !run->includeAudio || !run->audioFormat) return;
        std::size_t frames = block.size() / 2, skip = 0, silence = 0;
        const std::int64_t now = HostClock::nowNanos();
        const std::int64_t at = position.isValid() ? position.convertScale(1'000'000'000).value : now;
        if (!run->origin) run->origin = at;
        if (position.isValid()) {
            // Blocks follow each other on the mix clock. Sound lost on the way leaves its silence
            // and sound that comes twice is cut, so what follows keeps its place; a jump of more
            // than two seconds starts the count afresh.
            const std::int64_t fed = run->audioFed * 1'000'000'000 / 48000;
            const std::int64_t off = run->audioBase ? at - (*run->audioBase + fed) : 0;
            if (!run->audioBase || std::llabs(off) > 2'000'000'000) run->audioBase = at - fed;
            else if (off > 5'000'000) silence = static_cast<std::size_t>(off * 48000 / 1'000'000'000);
            else if (off < -5'000'000) skip = std::min(frames, static_cast<std::size_t>(-off * 48000 / 1'000'000'000));
        }
        MediaTime t = MediaTime::fromNanos(at - *run->origin).convertScale(kScale);
        if (!t.isValid() || t.value < 0) t = MediaTime{0, kScale};
        const double sync = audioSync.load();
        if (std::fabs(sync) > 0.0005) {
            t = add(t, MediaTime::fromSeconds(sync, kScale));
            if (t.value < 0) t = MediaTime{0, kScale};
        }
        if (!run->aac) run->aac = AACPacker::create(*run->audioFormat);
        if (!run->aac) return;
        if (silence > 0) {
            const std::vector<float> quiet(silence * 2, 0.0f);
            sendSound(run, quiet, position.isValid(), milliseconds(t), sync);
        }
        frames -= skip;
        if (frames > 0) sendSound(run, std::span<const float>(block.data() + skip * 2, frames * 2), position.isValid(), milliseconds(t), sync);
    }

    void sendSound(const std::shared_ptr<StreamRun>& run, std::span<const float> samples, bool placed, std::int64_t timestamp,
                   double sync) {
        auto packet = run->aac->pack(samples);
        if (!packet) return;
        if (packet->carriesConfig) {
            run->audioHeader = packet->config;
            run->socket->sendAudio(packet->config, 0, true);
        }
        run->audioFed += static_cast<std::int64_t>(samples.size() / 2);
        const std::size_t count = packet->packets.size();
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t at;
            if (placed && run->audioBase) {
                // Each AAC frame at the mix-clock time of its first sample (the encoder's priming
                // frame comes first).
                const std::int64_t first = (run->audioSent++ - 1) * AudioEncoder::kFrameSize;
                MediaTime when = MediaTime::fromNanos(*run->audioBase + first * 1'000'000'000 / 48000 - *run->origin);
                if (std::fabs(sync) > 0.0005) when = MediaTime::fromNanos(when.value + static_cast<std::int64_t>(sync * 1e9));
                // A frame due before the stream's start cannot be placed: at zero it would push
                // every later one a frame late for the reader, so it is left out.
                if (when.value < 0) continue;
                at = milliseconds(when);
            } else {
                // Frames finished by one block lie one AAC frame apart, the last one at the block.
                const auto earlier = static_cast<std::int64_t>((count - 1 - i) * 1024 * 1000 / 48000);
                at = std::max<std::int64_t>(0, timestamp - earlier);
            }
            run->socket->sendAudio(packet->packets[i], at, false);
            for (auto& outlet : run->extras)
                if (outlet->primed) outlet->publisher->sendAudio(packet->packets[i], std::max<std::int64_t>(0, at - outlet->base), false);
        }
    }
};

ShowStreamer::ShowStreamer()
    : queue_(std::make_unique<DispatchQueue>("korvessa.stream.session", QoS::userInitiated)),
      impl_(std::make_shared<Impl>()) {
    impl_->queue = queue_.get();
    impl_->owner = this;
    // The encoder's threads start from this queue and share its level.
    queue_->async([] { raiseToInteractiveLevel(); });
}

ShowStreamer::~ShowStreamer() {
    stop();
    impl_->owner = nullptr;
    impl_.reset();
    queue_.reset();  // finishes the teardown
}

void ShowStreamer::start(const std::string& server, const std::string& key, int width, int height, int fps,
                         std::int64_t bitrate, bool includeAudio) {
    // There is no microphone permission to ask for on this system.
    if (width < 2 || height < 2) throw ShowStreamError(ShowStreamError::Code::notStarted, {}, "picture smaller than 2x2");
    const RTMPEndpoint endpoint = RTMPPublisher::endpoint(server, trimStreamText(key));

    auto run = std::make_shared<StreamRun>();
    run->width = width & ~1;
    run->height = height & ~1;
    run->fps = fps < 2 ? 1 : fps;
    run->frameStep = MediaTime::fromSeconds(1.0 / run->fps, kScale);
    run->includeAudio = includeAudio;
    VideoEncoderSettings settings;
    settings.width = run->width;
    settings.height = run->height;
    settings.fps = run->fps;
    settings.bitrate = bitrate;
    settings.timeBase = kScale;
    settings.lowLatency = true;
    {
        std::lock_guard g(impl_->lock);
        settings.softwarePreset = impl_->preset;
    }
    auto encoder = VideoEncoder::create(settings);
    if (!encoder) throw ShowStreamError(ShowStreamError::Code::noEncoder);
    run->encoder = std::move(*encoder);
    if (includeAudio) run->audioFormat = mixFormat();

    {
        std::lock_guard g(impl_->lock);
        impl_->pending.clear();
        impl_->drainQueued = false;
        impl_->accepting = false;
        impl_->counters = Counters{};
        impl_->current = run;
    }

    auto publisher = std::make_shared<RTMPPublisher>(endpoint);
    std::weak_ptr<Impl> weakImpl = impl_;
    std::weak_ptr<StreamRun> weakRun = run;
    publisher->onReady = [weakImpl, weakRun] {
        auto impl = weakImpl.lock();
        auto r = weakRun.lock();
        if (!impl || !r) return;
        impl->later([r](Impl& self) {
            if (r->stopped || r->published) return;
            r->published = true;
            // The frames that waited for the publish go out now, before the next one arrives.
            {
                std::lock_guard g(self.lock);
                if (self.drainQueued || self.pending.empty()) return self.announceLive();
                self.drainQueued = true;
            }
            self.later([](Impl& again) { again.drain(); });
            self.announceLive();
        });
    };
    publisher->onBytes = [weakImpl, weakRun](std::size_t count) {
        auto impl = weakImpl.lock();
        auto r = weakRun.lock();
        if (!impl || !r) return;
        std::lock_guard g(impl->lock);
        if (impl->isCurrent(r)) impl->counters.bytesSent += static_cast<std::int64_t>(count);
    };
    publisher->onDropped = [weakImpl, weakRun](int count) {
        auto impl = weakImpl.lock();
        auto r = weakRun.lock();
        if (!impl || !r) return;
        std::lock_guard g(impl->lock);
        if (impl->isCurrent(r)) impl->counters.dropped += count;
    };
    publisher->onFailure = [weakImpl, weakRun](const std::string& message) {
        auto impl = weakImpl.lock();
        auto r = weakRun.lock();
        if (impl && r) impl->fail(r, message);
    };
    // The session queue owns the run's fields from here on.
    queue_->sync([&] { run->socket = publisher; });
    publisher->connect();
    std::lock_guard g(impl_->lock);
    if (impl_->current == run && !run->stopped) impl_->accepting = true;
}

void ShowStreamer::addDestination(const std::string& name, const std::string& server, const std::string& key) {
    const RTMPEndpoint endpoint = RTMPPublisher::endpoint(server, trimStreamText(key));
    std::shared_ptr<StreamRun> run;
    {
        std::lock_guard g(impl_->lock);
        run = impl_->current;
    }
    if (!run || run->stopped) return;
    auto outlet = std::make_shared<StreamOutlet>();
    outlet->name = name;
    outlet->publisher = std::make_shared<RTMPPublisher>(endpoint);
    std::weak_ptr<Impl> weakImpl = impl_;
    std::weak_ptr<StreamRun> weakRun = run;
    std::weak_ptr<StreamOutlet> weakOutlet = outlet;
    outlet->publisher->onReady = [weakImpl, weakRun, weakOutlet] {
        auto impl = weakImpl.lock();
        if (!impl) return;
        impl->later([weakRun, weakOutlet](Impl& self) {
            auto r = weakRun.lock();
            auto o = weakOutlet.lock();
            if (!r || !o || r->stopped) return;
            o->ready = true;
            r->forceKey = true;  // so the newcomer starts at once
            {
                std::lock_guard g(self.lock);
                if (self.isCurrent(r)) ++self.counters.liveExtras;
            }
            self.toOwner([name = o->name](ShowStreamer& owner) {
                owner.onDestination(name, std::nullopt);
            });
        });
    };
    outlet->publisher->onFailure = [weakImpl, weakRun, weakOutlet](const std::string& message) {
        auto impl = weakImpl.lock();
        if (!impl) return;
        impl->later([weakRun, weakOutlet, message](Impl& self) {
            auto r = weakRun.lock();
            auto o = weakOutlet.lock();
            if (!r || !o) return;
            auto found = std::find(r->extras.begin(), r->extras.end(), o);
            if (found == r->extras.end()) return;
            r->extras.erase(found);
            o->publisher->close();
            {
                std::lock_guard g(self.lock);
                if (o->ready && self.isCurrent(r)) --self.counters.liveExtras;
            }
            self.toOwner([name = o->name, message](ShowStreamer& owner) {
                owner.onDestination(name, message);
            });
        });
    };
    impl_->later([run, outlet](Impl&) {
        if (run->stopped) return;  // discarded unconnected
        run->extras.push_back(outlet);
        outlet->publisher->connect();
    });
}

void ShowStreamer::append(const PixelBuffer& frame) {
    Impl& impl = *impl_;
    bool schedule = false;
    {
        std::lock_guard g(impl.lock);
        if (!impl.accepting || !impl.current || impl.current->stopped) return;
        if (impl.pending.size() >= kPendingLimit) {
            // A frame with a program time leaves a hole in the grid, counted when the encoder
            // reaches it; one without is counted here.
            if (impl.current->published && !impl.pending.front().frame.presentationTime().isValid()) ++impl.counters.dropped;
            impl.pending.pop_front();
        }
        impl.pending.push_back({frame, HostClock::nowNanos()});
        if (!impl.drainQueued) {
            impl.drainQueued = true;
            schedule = true;
        }
    }
    if (schedule) impl.later([](Impl& self) { self.drain(); });
}

void ShowStreamer::setBeforeEncode(std::function<void()> hook) {
    std::lock_guard g(impl_->lock);
    impl_->beforeEncode = std::move(hook);
}

void ShowStreamer::appendMix(std::span<const float> samples, MediaTime position) {
    std::shared_ptr<StreamRun> run;
    {
        std::lock_guard g(impl_->lock);
        run = impl_->current;
    }
    if (!run || !run->includeAudio || samples.size() < 2) return;
    impl_->later([run, block = std::vector<float>(samples.begin(), samples.end()), position](Impl& self) {
        self.writeMix(run, block, position);
    });
}

void ShowStreamer::stop() {
    std::shared_ptr<StreamRun> run;
    {
        std::lock_guard g(impl_->lock);
        run = impl_->current;
        impl_->accepting = false;
        impl_->pending.clear();
    }
    impl_->stopRun(run);
}

ShowStreamer::Counters ShowStreamer::counters() const {
    std::lock_guard g(impl_->lock);
    return impl_->counters;
}

double ShowStreamer::audioSyncSeconds() const { return impl_->audioSync.load(); }
void ShowStreamer::setAudioSyncSeconds(double seconds) { impl_->audioSync = seconds; }

void ShowStreamer::setSoftwarePreset(std::string preset) {
    std::lock_guard g(impl_->lock);
    impl_->preset = std::move(preset);
}

} // namespace korvessa
