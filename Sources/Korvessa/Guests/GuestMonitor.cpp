/*
 * Queues the sound of every guest slot in its own ring and adds the rings up in the PipeWire
 * playback callback. A block goes through play, which opens the stream if needed, into its slot's
 * ring; the callback pulls it out through the mix, which GuestMonitor::render then also passes to
 * the echo reference. Positions are absolute counts: taken modulo the capacity they give the place
 * in the buffer, and written minus the larger of read and dropBefore is what is queued. The
 * playback thread alone moves read, while writers and clear move dropBefore.
 */
#include "Korvessa/Guests/GuestMonitor.hpp"

#include "Korvessa/Guests/GuestQuality.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include "Platform/PipeWire/PipeWireConnection.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace korvessa {

// ---------------------------------------------------------------------------------------------
// The rings

GuestMonitorMix::GuestMonitorMix() = default;

// Takes no lock: the acquire load pairs with the release store in findOrMake, so a ring seen here
// already has its key and samples. No ring is removed while the mix lives, so the pointer stays
// valid.
GuestMonitorMix::Ring* GuestMonitorMix::find(const std::string& slot) const {
    for (const auto& made : rings_)
        if (Ring* ring = made.load(std::memory_order_acquire); ring && ring->key == slot)
            return ring;
    return nullptr;
}

GuestMonitorMix::Ring* GuestMonitorMix::findOrMake(const std::string& slot) {
    if (Ring* ring = find(slot))
        return ring;
    std::lock_guard guard(keys_);
    // Looked up again under the lock, since another thread may have made this key's ring after the
    // first look; otherwise one slot could get two rings.
    if (Ring* ring = find(slot))
        return ring;
    for (std::size_t i = 0; i < owned_.size(); ++i) {
        if (owned_[i])
            continue;
        auto made = std::make_unique<Ring>();
        made->key = slot;
        made->samples.assign(kCapacity, 0.0f);
        Ring* ring = made.get();
        owned_[i] = std::move(made);
        rings_[i].store(ring, std::memory_order_release);
        return ring;
    }
    return nullptr;
}

bool GuestMonitorMix::write(const std::string& slot, std::span<const float> stereo) {
    // Clears the lowest bit, so 961 floats count as 960 and left and right stay paired in the
    // ring.
    const std::int64_t count = std::int64_t(stereo.size()) & ~std::int64_t(1);
    if (count < 2)
        return true;
    Ring* ring = findOrMake(slot);
    if (!ring)
        return false;
    if (ring->writing.test_and_set(std::memory_order_acquire))
        return true;
    // Clears the flag on every return below, the one that gives up the block included; a flag left
    // set would silence the slot and make clear spin forever.
    struct Done {
        std::atomic_flag& flag;
        ~Done() { flag.clear(std::memory_order_release); }
    } done {ring->writing};
    const std::int64_t w = ring->written.load(std::memory_order_relaxed);
    const std::int64_t start = std::max(ring->read.load(std::memory_order_acquire), ring->dropBefore.load(std::memory_order_relaxed));
    std::int64_t filled = std::clamp<std::int64_t>(w - start, 0, kCapacity);
    // What stays queued after this write: a full ring keeps its newest 50 ms and takes the rest;
    // past 250 ms the queue is cut back to its newest 100 ms.
    for (std::int64_t remaining = count; remaining > 0;) {
        if (filled == kCapacity) {
            filled = kKeptWhenFull;
            continue;
        }
        // With 23520 floats queued and 960 arriving, filled becomes 24480, which is above
        // kTrimAbove and so drops to 9600. The drop point then lands 9600 before the new end, and
        // the oldest 14880 floats are skipped.
        const std::int64_t n = std::min(kCapacity - filled, remaining);
        filled += n;
        remaining -= n;
    }
    if (filled > kTrimAbove)
        filled = kKeptAfterTrim;
    // Only the part of the block that stays is copied.
    const std::int64_t copy = std::min(filled, count);
    // Never over what the reader may be reading: a reader that has stalled that long (the
    // stream not yet playing) loses this block rather than getting torn frames.
    if (w + copy - ring->read.load(std::memory_order_acquire) > kCapacity)
        return true;
    // Takes the tail of the block, as the newest sound is what stays: 30000 floats into an empty
    // ring keep their last 9600.
    const float* from = stereo.data() + (count - copy);
    for (std::int64_t done = 0; done < copy;) {
        const std::int64_t at = (w + done) % kCapacity;
        const std::int64_t n = std::min(copy - done, kCapacity - at);
        std::copy(from + done, from + done + n, ring->samples.begin() + at);
        done += n;
    }
    const std::int64_t end = w + copy;
    ring->dropBefore.store(end - filled, std::memory_order_release);
    ring->written.store(end, std::memory_order_release);
    return true;
}

void GuestMonitorMix::render(float* out, std::int64_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    for (const auto& made : rings_) {
        Ring* ring = made.load(std::memory_order_acquire);
        if (!ring)
            continue;
        // The writer publishes the drop point before the end, so this end has its drop point.
        const std::int64_t w = ring->written.load(std::memory_order_acquire);
        const std::int64_t start = std::max(ring->read.load(std::memory_order_relaxed), ring->dropBefore.load(std::memory_order_acquire));
        // Several writes landing between the two loads can put the drop point past this end; the
        // negative result counts as empty.
        const std::int64_t filled = w - start;
        if (filled <= 0) {
            ring->primed = false;
            continue;
        }
        if (!ring->primed && filled < kPrime)
            continue;
        ring->primed = true;
        // Said before reading, so the writer keeps off what is read now.
        ring->read.store(start, std::memory_order_release);
        std::int64_t pos = start;
        for (std::int64_t o = 0; o < 2 * frames;) {
            if (pos == w) {
                ring->primed = false;  // ran dry: silent until it holds 50 ms again
                break;
            }
            const std::int64_t at = pos % kCapacity;
            // The least of what is queued, what the output still needs and what lies before the
            // buffer's end. With pos 95800, w 97000 and 512 frames, the pieces are 200 floats and
            // then 824 from index 0.
            const std::int64_t g = std::min({w - pos, 2 * frames - o, kCapacity - at});
            const float* from = ring->samples.data() + at;
            for (std::int64_t i = 0; i < g; ++i)
                out[o + i] += from[i];
            o += g;
            pos += g;
        }
        ring->read.store(pos, std::memory_order_release);
    }
    for (std::int64_t i = 0; i < 2 * frames; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void GuestMonitorMix::clear() {
    for (const auto& made : rings_) {
        Ring* ring = made.load(std::memory_order_acquire);
        if (!ring)
            continue;
        // Waits for a writer under way, which would otherwise store a drop point worked out before
        // the clear and bring the emptied sound back.
        while (ring->writing.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
        // Moves the drop point and leaves read alone, as that belongs to the playback thread.
        ring->dropBefore.store(ring->written.load(std::memory_order_relaxed), std::memory_order_release);
        ring->writing.clear(std::memory_order_release);
    }
}

std::int64_t GuestMonitorMix::queued(const std::string& slot) const {
    const Ring* ring = find(slot);
    if (!ring)
        return 0;
    const std::int64_t w = ring->written.load(std::memory_order_acquire);
    return std::max<std::int64_t>(0, w - std::max(ring->read.load(std::memory_order_acquire), ring->dropBefore.load(std::memory_order_acquire)));
}

// ---------------------------------------------------------------------------------------------
// The playback stream on the default output. With no target the session manager moves it when
// the default output changes, so nothing restarts here.

struct GuestMonitor::Output final : PipeWireStream::Renderer {
    GuestMonitor* owner = nullptr;
    std::unique_ptr<PipeWireConnection> connection;
    std::unique_ptr<PipeWireStream> stream;  // after the connection: it goes first

    void render(std::span<float> samples, std::uint32_t frames, PipeWireStream::Format) noexcept override {
        owner->render(samples.data(), std::int64_t(frames));
    }

    static std::unique_ptr<Output> open(GuestMonitor* owner) {
        auto self = std::make_unique<Output>();
        // Set before the stream starts, because render may be called from then on. The object is
        // on the heap, so the renderer reference given to the stream survives the return of the
        // unique_ptr.
        self->owner = owner;
        auto connection = PipeWireConnection::open("korvessa.guest.monitor");
        if (!connection)
            return nullptr;
        self->connection = std::move(*connection);
        PipeWireStream::Options options;
        options.name = "Korvessa guest monitor";
        options.nodeName = "korvessa.guest.monitor";
        options.mediaRole = "Communication";
        options.properties = {{"application.name", "Korvessa"}};
        auto stream = PipeWireStream::play(self->connection->host(), options, *self);
        if (!stream)
            return nullptr;
        self->stream = std::move(*stream);
        return self;
    }
};

GuestMonitor& GuestMonitor::shared() {
    static GuestMonitor* monitor = new GuestMonitor();  // lives as long as the process
    return *monitor;
}

GuestMonitor::GuestMonitor() : left_(8192), right_(8192) {
    enabled_ = enabled();
    // Told on the thread that changes the setting, so the next block already follows it.
    settingWatch_ = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &UserDefaults::standard(), nullptr, [this](const Notification& n) {
            // A notification without a key may concern any setting, so it causes a fresh read too.
            const auto key = n.userInfo.find("key");
            if (key == n.userInfo.end() || (key->is_string() && key->get<std::string>() == GuestQuality::monitorKey))
                enabled_ = enabled();
        });
}

GuestMonitor::~GuestMonitor() = default;

bool GuestMonitor::enabled() { return GuestQuality::monitorEnabled(); }

void GuestMonitor::play(const std::string& slot, std::span<const float> stereo) {
    if (!enabled_.load() || stereo.size() < 2)
        return;
    // The block is queued even when no stream could be opened; the ring's limits bound what piles
    // up.
    ensureRunning();
    mix_.write(slot, stereo);
}

void GuestMonitor::ensureRunning() {
    if (running_.load())
        return;
    // Zero means no failure so far. After one at 100.0 s, blocks up to 103.0 s return here, so a
    // missing output is not tried again for each block.
    const double failed = lastFailure_.load();
    if (failed != 0 && HostClock::nowSeconds() - failed <= 3)
        return;
    // Another thread opening the stream makes this block wait for nothing.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock() || running_.load())
        return;
    const double now = HostClock::nowSeconds();
    if (lastFailure_ != 0 && now - lastFailure_ <= 3)
        return;
    output_ = Output::open(this);
    if (!output_) {
        lastFailure_ = now;
        SystemLog::warning("Korvessa: guest monitor could not start: no PipeWire playback stream");
        return;
    }
    running_ = true;
    SystemLog::info("Korvessa: guest monitor on, output 48000 Hz, 2 channels, float");
}

void GuestMonitor::stop() {
    mix_.clear();
    // Declared outside the locked scope, so the stream is torn down after lock_ is released.
    std::unique_ptr<Output> closing;
    {
        std::lock_guard guard(lock_);
        closing = std::move(output_);
        running_ = false;
    }
}

void GuestMonitor::render(float* out, std::int64_t frames) {
    mix_.render(out, frames);
    GuestMonitorReference* const reference = reference_.load(std::memory_order_acquire);
    if (!reference || !reference->wanted())
        return;
    for (std::int64_t done = 0; done < frames;) {
        // Fed in pieces of at most the 8192 frames the two vectors hold, so nothing is allocated
        // on the playback thread: 10000 frames go as 8192 and 1808.
        const std::int64_t n = std::min<std::int64_t>(frames - done, std::int64_t(left_.size()));
        for (std::int64_t i = 0; i < n; ++i) {
            left_[i] = out[2 * (done + i)];
            right_[i] = out[2 * (done + i) + 1];
        }
        reference->feed(left_.data(), right_.data(), n);
        done += n;
    }
}

} // namespace korvessa
