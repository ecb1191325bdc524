/*
 * Keeps one translation connection going and holds the sound that passes through it. open() gets a
 * ticket on a background queue, attach() wires a new socket to the lane, and a drop or failure
 * leads through retry() back to open() or to giveUp(). Each attempt has a generation number, and
 * results that carry an old one are ignored. LaneSound converts sample rates and queues sound in
 * two rings: the lane adds to them under its lock, while the taking side reads without it and
 * learns of dropped sound through written counts. The owner's callbacks run with lock_ released.
 */
#include "KorvessaCore/Translation/TranslationLane.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateSocket.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace korvessa {

// Scales by 32767 and truncates towards zero: 0.5 gives 16383, and anything at or below -1 gives
// -32767.
std::int16_t toPcm16(float v) {
    if (v >= 1) return 32767;
    return static_cast<std::int16_t>(std::max(v, -1.0f) * 32767.0f);
}

// Steps back one whole character at a time, so the cut never splits one. For "aéb" and limit 2 it
// passes "b" and "é" and returns "éb"; limit 0 returns an empty text.
std::string lastCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0, at = text.size();
    while (at > 0) {
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (count == limit) break;
        ++count;
        at = start;
    }
    return text.substr(at);
}

// Each block holds maxOwed stereo frames, the most drain() can deliver at once, so draining never
// has to allocate.
LaneSound::LaneSound() : block_(static_cast<std::size_t>(maxOwed) * 2), underBlock_(static_cast<std::size_t>(maxOwed) * 2) {}

// Rounds both the room and the input down to whole stereo frames; a single odd float would swap
// left and right for all that follows. When the ring is full, the newest sound is what gets lost.
void LaneSound::append(SpscRing<float>& ring, std::span<const float> stereo) {
    const std::size_t room = ring.writable() / 2 * 2;
    ring.write(stereo.first(std::min(room, stereo.size() / 2 * 2)));
}

// Each input sample becomes two stereo frames. After a previous value of 0, the sample 16384 gives
// 0.25, 0.25, 0.5, 0.5. previous_ outlives the call, so the midpoint also joins one reply to the
// next. An odd last byte is ignored.
void LaneSound::enqueue(std::string_view bytes) {
    std::array<float, 512> out;
    std::size_t used = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t s;
        // Copied with memcpy because the bytes need not be aligned for a 16-bit read.
        std::memcpy(&s, bytes.data() + i, 2);
        const float g = static_cast<float>(s) / 32768.0f;
        const float m = (previous_ + g) * 0.5f;
        for (const float v : {m, m, g, g}) out[used++] = v;
        previous_ = g;
        // Four floats are added per sample and 512 is a multiple of four, so the buffer fills
        // exactly and never overruns.
        if (used == out.size()) {
            append(fifo_, std::span<const float>(out.data(), used));
            used = 0;
        }
    }
    append(fifo_, std::span<const float>(out.data(), used));
}

std::vector<std::int16_t> LaneSound::hear(std::span<const float> stereo) {
    if (level > 0) {
        std::array<float, 512> scaled;
        for (std::size_t at = 0; at < stereo.size(); at += scaled.size()) {
            const std::size_t n = std::min(scaled.size(), stereo.size() - at);
            for (std::size_t i = 0; i < n; ++i) scaled[i] = level * stereo[at + i];
            append(under_, std::span<const float>(scaled.data(), n));
        }
        // Far more original than was ever played: only the newest stays.
        const std::uint64_t written = under_.writtenCount();
        // Only the taking side may move the read position, so this side just publishes the count
        // to skip to. With 50000 floats written and none read, the mark becomes 40400 and the
        // newest 9600 (0.1 s) stay.
        if (waitingIn(under_, underDropped_) > underLimit) underDropped_.store(written - underKeep, std::memory_order_release);
    }
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) carry.push_back((stereo[i] + stereo[i + 1]) * 0.5f);
    std::vector<std::int16_t> out;
    // One or two mono samples may be left over; they stay in carry and begin the next group. With
    // 1 carried, 480 new frames give 160 results and leave 1 again.
    std::size_t used = 0;
    for (; used + 3 <= carry.size(); used += 3)
        out.push_back(toPcm16((carry[used] + carry[used + 1] + carry[used + 2]) / 3.0f));
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));
    return out;
}

// Runs on the taking side only. Both counts run from the ring's start, so a mark at or behind the
// read position means there is nothing to skip.
void LaneSound::skipDropped(SpscRing<float>& ring, const std::atomic<std::uint64_t>& until) {
    const std::uint64_t drop = until.load(std::memory_order_acquire);
    const std::uint64_t read = ring.readCount();
    if (drop > read) ring.skip(static_cast<std::size_t>(drop - read));
}

std::size_t LaneSound::waitingIn(const SpscRing<float>& ring, const std::atomic<std::uint64_t>& until) {
    // The written count is read first, so the read position may have passed it by the next line.
    // That case returns 0 instead of wrapping to a huge size.
    const std::uint64_t written = ring.writtenCount();
    const std::uint64_t from = std::max(ring.readCount(), until.load(std::memory_order_acquire));
    return written > from ? static_cast<std::size_t>(written - from) : 0;
}

std::size_t LaneSound::translatedWaiting() const { return waitingIn(fifo_, fifoDropped_); }
std::size_t LaneSound::originalWaiting() const { return waitingIn(under_, underDropped_); }

// Nothing leaves the ring here: the taking side skips to this mark at its next drain, and sound
// written afterwards is unaffected.
void LaneSound::dropTranslated() { fifoDropped_.store(fifo_.writtenCount(), std::memory_order_release); }

// The translation's frames waiting, after a backlog of more than 5 s was cut to its newest 1.5 s.
std::size_t LaneSound::skipBacklog() {
    // Dropped sound is skipped first, so it does not count towards the backlog. With 500000 floats
    // waiting, 356000 are skipped and 144000 (72000 frames) remain.
    skipDropped(fifo_, fifoDropped_);
    const std::size_t a = fifo_.readable();
    std::size_t f = a / 2;
    if (a >= skipAbove) {
        fifo_.skip(f * 2 - keepAfterSkip);
        f = keepAfterSkip / 2;
    }
    return f;
}

std::span<const float> LaneSound::drain(double now) {
    const double p = lastTick_;
    lastTick_ = now;
    skipDropped(fifo_, fifoDropped_);
    skipDropped(under_, underDropped_);
    const std::size_t a = fifo_.readable(), u = under_.readable();
    // At most one float in each ring is less than a stereo frame. Clearing owed_ keeps idle time
    // from building up into a burst when sound arrives.
    if (a <= 1 && u <= 1) {
        owed_ = 0;
        fifo_.skip(a);
        under_.skip(u);
        return {};
    }
    // A last tick of 0 stands for no earlier call, so the first one adds no time. A step of 0.01 s
    // adds 480 frames, and the cap limits the catching up after a long pause to 4800 frames (0.1
    // s).
    const double d = std::min((p == 0 ? 0.0 : (now - p) * 48000.0) + owed_, maxOwed);
    owed_ = d;
    const std::size_t f = skipBacklog();
    const std::size_t o = u / 2;
    // The longer of the two sounds sets the length, within what is owed. With 480 owed and 300
    // waiting, 300 are delivered and 180 stay owed, as does any fraction of a frame.
    const std::size_t n = std::min(std::max(f, o), static_cast<std::size_t>(std::floor(d)));
    if (n < 1) return {};
    owed_ = d - static_cast<double>(n);
    const std::span<float> block = std::span(block_).first(n * 2);
    // The block is reused, and the translation may fill only part of it; stale samples would
    // otherwise be mixed with the original.
    std::fill(block.begin(), block.end(), 0.0f);
    fifo_.read(block.first(std::min(f, n) * 2));
    const std::size_t fromUnder = under_.read(std::span(underBlock_).first(std::min(o, n) * 2));
    for (std::size_t i = 0; i < fromUnder; ++i) block[i] = std::clamp(block[i] + underBlock_[i], -1.0f, 1.0f);
    return block;
}

// Takes only the translation and leaves the pacing state alone: the caller's block size sets the
// pace here, not the clock.
std::vector<float> LaneSound::drainFrames(std::size_t frames) {
    std::vector<float> block(frames * 2, 0.0f);
    const std::size_t f = skipBacklog();
    const std::size_t m = std::min(f, frames);
    if (m >= 1) fifo_.read(std::span(block).first(m * 2));
    if (f <= m) fifo_.skip(fifo_.readable());
    return block;
}

void LaneSound::setLevel(float value) {
    level = std::clamp(value, 0.0f, 1.0f);
    // At level 0 hear() adds no more of the original, and this mark keeps what already waits from
    // being played.
    if (level == 0) underDropped_.store(under_.writtenCount(), std::memory_order_release);
}

// With mix 0.5, chunk 0.1, host 0.4 and level 0.25 the result is 0.5 + 0.1 - 0.3 = 0.3. The sum is
// not clamped here.
void correctReturn(std::vector<float>& mix, std::span<const float> chunk, std::span<const float> host, float level) {
    if (chunk.empty() || chunk.size() != mix.size() || chunk.size() != host.size()) return;
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += chunk[i] - (1.0f - level) * host[i];
}

std::vector<std::int16_t> VoiceDecimator::push(std::span<const float> mono, double rate) {
    std::vector<std::int16_t> out;
    if (rate <= 0) {
        reset();
        return out;
    }
    // At 44100 Hz the step is 2.75625, so the first outputs average 3, 3, 3, 3 and then 2 samples.
    // The phase left after each output keeps the average rate exact, also across calls.
    const double step = rate / 16000.0;
    for (float x : mono) {
        acc += x;
        accCount += 1;
        phase += 1;
        if (phase >= step) {
            out.push_back(toPcm16(acc / accCount));
            acc = accCount = 0;
            phase -= step;
        }
    }
    return out;
}

// The endpoint is looked up at each call, so a changed one is used from the next ticket or report
// on.
TranslationLane::Service TranslationLane::Service::live() {
    Service s;
    s.mint = [](const std::string& from, const std::string& to, const std::string& voice) {
        return TranslateSession::mint(TranslateEndpoint::current(), from, to, voice);
    };
    s.settle = [](const std::string& from, const std::string& to, long long seconds) {
        TranslateSession::settle(TranslateEndpoint::current(), from, to, seconds);
    };
    s.socket = [](const TranslateSession::Ticket& ticket, const std::string& to) {
        return std::make_shared<TranslateSocket>(ticket, to);
    };
    return s;
}

TranslationLane::TranslationLane(std::string from, std::string to, Service service)
    : from(std::move(from)), to(std::move(to)), service_(std::move(service)) {}

// No usage is reported from here; that happens in detach(), so an owner calls finish() before
// letting a connected lane go.
TranslationLane::~TranslationLane() = default;

TranslationLane::Snapshot TranslationLane::snapshot() const {
    std::lock_guard l(lock_);
    return {socket_ != nullptr, status_, lastCharacters(heard_, 180), lastCharacters(said_, 180)};
}

bool TranslationLane::connected() const {
    std::lock_guard l(lock_);
    return socket_ && !closed_;
}

bool TranslationLane::closed() const {
    std::lock_guard l(lock_);
    return closed_;
}

bool TranslationLane::take(std::span<const float> stereo) {
    std::shared_ptr<TranslateSocket> socket;
    std::vector<std::int16_t> speech;
    {
        std::lock_guard l(lock_);
        if (!socket_ || closed_) return false;
        socket = socket_;
        speech = sound_.hear(stereo);
    }
    // Sent after the lock is released, so other users of the lane do not wait for the socket. The
    // copied pointer keeps the socket alive if detach() runs meanwhile.
    if (!speech.empty()) socket->push(speech);
    return true;
}

// Takes samples that are already 16 kHz mono and bypasses hear(), so none of this voice is kept
// under the translation.
void TranslationLane::pushVoice(std::span<const std::int16_t> samples) {
    std::shared_ptr<TranslateSocket> socket;
    {
        std::lock_guard l(lock_);
        if (closed_) return;
        socket = socket_;
    }
    if (socket) socket->push(samples);
}

bool TranslationLane::current(std::uint64_t generation) const {
    {
        std::lock_guard l(lock_);
        if (closed_ || generation != generation_) return false;
    }
    // Called without the lock, because the owner's callback may ask the lane something that locks
    // it, and the mutex is not recursive. With no callback set, the lane counts as stored.
    return !stillStored || stillStored(*this);
}

void TranslationLane::open() {
    std::uint64_t g;
    {
        std::lock_guard l(lock_);
        // g is the number before the increment, so this attempt is g + 1. The first open() has g =
        // 0 and its result carries 1; a second open() raises the count to 2, and that first result
        // is then ignored.
        g = generation_++;
        status_ = L10n::t(g == 0 ? "translate.lane.connecting" : "translate.lane.reconnecting");
    }
    const std::string voice = UserDefaults::standard().string("korvessa.translate.voice").value_or("");
    std::weak_ptr<TranslationLane> weak = weak_from_this();
    // Copied, like from and to, so the background work never touches a lane that may be gone by
    // then.
    auto mint = service_.mint;
    DispatchQueue::global(QoS::userInitiated).async([weak, mint, from = from, to = to, voice, g] {
        auto result = mint(from, to, voice);
        DispatchQueue::main().async([weak, result = std::move(result), g]() mutable {
            auto lane = weak.lock();
            if (!lane) return;
            if (auto* ticket = std::get_if<TranslateSession::Ticket>(&result))
                lane->attach(g + 1, std::move(*ticket));
            else
                lane->failed(g + 1, std::move(result));
        });
    });
}

void TranslationLane::attach(std::uint64_t generation, TranslateSession::Ticket ticket) {
    if (!current(generation)) return;
    auto socket = service_.socket(ticket, to);
    std::weak_ptr<TranslationLane> weak = weak_from_this();
    // Applies a change under the lock, then notifies on the main thread. The weak pointer matters
    // because the lane owns the socket and the socket owns these callbacks.
    auto post = [weak](auto change) {
        if (auto lane = weak.lock()) {
            {
                std::lock_guard l(lane->lock_);
                if (lane->closed_) return;
                change(*lane);
            }
            DispatchQueue::main().async([weak] {
                if (auto held = weak.lock(); held && held->notify) held->notify();
            });
        }
    };
    socket->onPlayback = [weak](std::string bytes) {
        if (bytes.size() < 2) return;
        if (auto lane = weak.lock()) {
            std::lock_guard l(lane->lock_);
            if (lane->closed_) return;
            // Only arriving sound clears the failure count. A service that accepts connections and
            // drops them before any sound still leads to giving up.
            lane->failures_ = 0;
            lane->sound_.enqueue(bytes);
        }
    };
    // Capturing text by reference works because post runs the change before it returns; only the
    // notification is deferred.
    socket->onSource = [post](std::string text) { post([&](TranslationLane& l) { l.heard_ = std::move(text); }); };
    socket->onTranslated = [post](std::string text) { post([&](TranslationLane& l) { l.said_ = std::move(text); }); };
    socket->onStatus = [post](std::string text) { post([&](TranslationLane& l) { l.status_ = std::move(text); }); };
    socket->onDropped = [weak, generation] {
        DispatchQueue::main().async([weak, generation] {
            if (auto lane = weak.lock()) lane->dropped(generation);
        });
    };
    {
        std::lock_guard l(lock_);
        socket_ = socket;
        startedAt_ = std::chrono::steady_clock::now();
        // Samples left from the previous connection would otherwise be averaged into the first
        // speech of this one.
        sound_.carry.clear();
        if (emptyFifoOnAttach) sound_.dropTranslated();
        status_ = L10n::t("translate.lane.live");
    }
    if (onLive) onLive(true);
    socket->open();
    if (notify) notify();
}

void TranslationLane::failed(std::uint64_t generation, TranslateSession::Minted result) {
    if (!current(generation)) return;
    // What the service or the network said goes to the log; the user reads our own words.
    if (auto* refused = std::get_if<TranslateError>(&result)) {
        SystemLog::warning("translation lane refused: " + refused->message.substr(0, 300));
        // A refusal ends the lane at once; other failures are tried again.
        giveUp(L10n::t("translate.status.refused"));
        return;
    }
    const auto* error = std::get_if<Error>(&result);
    if (error) SystemLog::warning("translation lane: " + (error->detail.empty() ? error->code : error->detail).substr(0, 300));
    // This text reaches the user only if retry() gives up; until then the status says the lane is
    // reconnecting.
    retry(error ? std::optional<std::string>(L10n::t("translate.status.unreachable")) : std::nullopt);
}

void TranslationLane::dropped(std::uint64_t generation) {
    if (!current(generation)) return;
    // Detaching first releases the old socket and reports its usage before a new attempt is
    // planned.
    detach();
    retry(std::nullopt);
}

// Takes socket and start time out under the lock, so a second call has nothing to stop or report.
// onLive(false) is still called each time, for example at a drop and again in finish(), so its
// receiver must accept repeats.
void TranslationLane::detach() {
    std::shared_ptr<TranslateSocket> socket;
    std::optional<std::chrono::steady_clock::time_point> startedAt;
    {
        std::lock_guard l(lock_);
        socket = std::move(socket_);
        socket_.reset();
        startedAt = startedAt_;
        startedAt_.reset();
    }
    if (onLive) onLive(false);
    if (socket) socket->stop();
    report(startedAt);
}

void TranslationLane::report(std::optional<std::chrono::steady_clock::time_point> startedAt) {
    if (!startedAt) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *startedAt).count();
    // Seconds are truncated: 61.9 s is reported as 61, and a connection shorter than one second is
    // not reported.
    if (seconds < 1) return;
    auto settle = service_.settle;
    DispatchQueue::global(QoS::utility).async([settle, from = from, to = to, seconds] { settle(from, to, seconds); });
}

void TranslationLane::retry(std::optional<std::string> reason) {
    int failures;
    std::uint64_t generation;
    {
        std::lock_guard l(lock_);
        failures = ++failures_;
        generation = generation_;
    }
    if (failures > 5) {
        giveUp(reason.value_or(L10n::t("translate.lane.dropping")));
        return;
    }
    {
        std::lock_guard l(lock_);
        status_ = L10n::t("translate.lane.reconnecting");
    }
    if (notify) notify();
    std::weak_ptr<TranslationLane> weak = weak_from_this();
    // The wait in seconds equals the failure count. If open() runs or the lane closes in the
    // meantime, current() fails and this timer does nothing.
    DispatchQueue::main().asyncAfter(std::chrono::seconds(failures), [weak, generation] {
        if (auto lane = weak.lock(); lane && lane->current(generation)) lane->open();
    });
}

// Finishing first means that closed() is already true when the owner hears of it.
void TranslationLane::giveUp(const std::string& note) {
    finish();
    if (gaveUp) gaveUp(note);
}

void TranslationLane::finish() {
    {
        std::lock_guard l(lock_);
        if (closed_) return;
    }
    // Called with the lock released, because detach() takes it itself. closed_ is set only
    // afterwards, when the socket is already stopped.
    detach();
    std::lock_guard l(lock_);
    closed_ = true;
    // Translation still waiting is not played after the end.
    sound_.dropTranslated();
}

} // namespace korvessa
