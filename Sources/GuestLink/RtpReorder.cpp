#include "GuestLink/RtpReorder.hpp"

#include "GuestLink/JanusConfig.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace korvessa {

namespace {

constexpr int kResyncDistance = 3000;
constexpr std::int64_t kFirstAskNs = 20'000'000;
constexpr std::int64_t kAskAgainNs = 30'000'000;
// The latest a first ask waits for a packet that may only be late: a repair asked for later
// than this would hardly come before the wait for it is over.
constexpr std::int64_t kMostFirstAskNs = 250'000'000;
constexpr std::int32_t kMostAsks = 10;
constexpr std::size_t kMostPerNack = 64;
constexpr std::int64_t kGiveUpNs = 300'999'999;
constexpr std::int64_t kMostWaitNs = 1'000'000'000;
constexpr std::int64_t kRepairMemoryNs = 10'000'000'000;
constexpr std::size_t kMostGivenUp = 1024;
constexpr std::size_t kMostHeld = 901;
constexpr std::int64_t kLogEveryNs = 5'000'000'000;
constexpr std::uint32_t kOwnSsrc = 1;
// A key frame is advised once a gap is older than nine in ten of the repairs lately, given
// enough of them: a repair seldom comes later (the gateway asks the sender only twice, soon after
// each other), and a key frame asked for in vain costs little beside a picture frozen longer.
constexpr std::size_t kLeastRepairsToAdvise = 10;
constexpr std::int64_t kAdviseMarginNs = 20'000'000;

// (b - a) mod 65536 as a signed 16-bit number: b is after a when positive.
int serialDelta(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b - a));
}

bool isRtp(const LinkMessage& message) {
    const auto& b = message.bytes;
    return !message.control && b.size() >= 12 && b[0] >= 0x80 && b[0] <= 0xBF && (b[1] & 0xE0) != 0xC0;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

} // namespace

int RtpReorder::DropPercentFromText(const char* text) {
    if (!text)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text)
        return 0;
    return static_cast<int>(std::clamp<long>(value, 0, 90));
}

int RtpReorder::DropPercent() {
    static const int percent = DropPercentFromText(std::getenv("KORVESSA_LINK_DROP_PCT"));
    return percent;
}

void RtpReorder::incoming(std::vector<LinkMessagePtr>& messages, const Send& send) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    incoming(messages, send, now);
}

void RtpReorder::release(std::vector<LinkMessagePtr>& out) {
    for (auto it = held_.find(expected_); it != held_.end(); it = held_.find(expected_)) {
        out.push_back(std::move(it->second));
        held_.erase(it);
        gaps_.erase(expected_);
        ++expected_;
    }
}

// One repair's round trip: the wait becomes a quarter more than the longest of the last ten
// seconds, plus 40 ms for the packets that come with it.
// Keeps `took` with its time in `list`, the last ten seconds' and at most 256.
void RtpReorder::remember(Timings& list, std::int64_t took, std::int64_t now) {
    std::erase_if(list, [now](const auto& entry) { return now - entry.first > kRepairMemoryNs; });
    if (list.size() >= 256)
        list.erase(list.begin());
    list.emplace_back(now, took);
}

void RtpReorder::repaired(std::int64_t took, std::int64_t now) {
    remember(repairs_, took, now);
    std::int64_t longest = 0;
    for (const auto& [when, length] : repairs_)
        longest = std::max(longest, length);
    const std::int64_t need = std::min(longest + longest / 4 + 40'000'000, kMostWaitNs);
    waitNs_.store(std::max(need, kGiveUpNs), std::memory_order_relaxed);
    holdNs_.store(need, std::memory_order_relaxed);
    lastRepairAt_.store(now, std::memory_order_relaxed);
}

std::int64_t RtpReorder::waitNs(std::int64_t now) const {
    const std::int64_t last = lastRepairAt_.load(std::memory_order_relaxed);
    return last != 0 && now - last <= kRepairMemoryNs ? waitNs_.load(std::memory_order_relaxed) : kGiveUpNs;
}

std::int64_t RtpReorder::repairWaitNs(std::int64_t now) const {
    const std::int64_t last = lastRepairAt_.load(std::memory_order_relaxed);
    return last != 0 && now - last <= kRepairMemoryNs ? holdNs_.load(std::memory_order_relaxed) : 0;
}

// A gap is counted once, though a give-up may open it again.
void RtpReorder::countMissing(std::uint16_t number) {
    if (serialDelta(countedUpTo_, number) <= 0)
        return;
    ++missing_;
    countedUpTo_ = number;
}

// A gap that filled: a repair when it was asked for, else a packet that was only late.
void RtpReorder::filled(const Gap& gap, std::int64_t now) {
    const std::int64_t took = now - gap.firstSeen;
    repaired(took, now);
    remember(gap.asks > 0 ? resent_ : cameLate_, took, now);
    if (gap.asks > 0)
        remember(inWait_, took, now);
}

std::int64_t RtpReorder::adviseNs(std::int64_t now, std::int64_t giveUpNs, std::int64_t typicalRepair) const {
    const std::int64_t halfway = std::max(giveUpNs / 2, typicalRepair + typicalRepair / 2);
    std::vector<std::int64_t> took;
    for (const auto& [when, length] : inWait_)
        if (now - when <= kRepairMemoryNs)
            took.push_back(length);
    if (took.size() < kLeastRepairsToAdvise)
        return halfway;
    const std::size_t ninth = took.size() * 9 / 10;
    std::nth_element(took.begin(), took.begin() + ninth, took.end());
    return std::min(halfway, took[ninth] + kAdviseMarginNs);
}

std::int64_t RtpReorder::firstAskNs(std::int64_t now) const {
    std::int64_t latest = 0;
    for (const auto& [when, took] : cameLate_)
        if (now - when <= kRepairMemoryNs)
            latest = std::max(latest, took);
    return std::clamp(latest + latest / 2, kFirstAskNs, kMostFirstAskNs);
}

std::int64_t RtpReorder::medianResent(std::int64_t now) const {
    std::vector<std::int64_t> took;
    for (const auto& [when, length] : resent_)
        if (now - when <= kRepairMemoryNs)
            took.push_back(length);
    if (took.empty())
        return 0;
    std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
    return took[took.size() / 2];
}

RtpReorder::Path RtpReorder::takePath(std::int64_t now) {
    std::lock_guard lock(mutex_);
    return Path{std::exchange(due_, 0), std::exchange(missing_, 0), medianResent(now)};
}

void RtpReorder::incoming(std::vector<LinkMessagePtr>& messages, const Send& send, std::int64_t now) {
    std::lock_guard lock(mutex_);
    const std::int64_t firstAskAfter = firstAskNs(now);
    const std::int64_t wait = waitNs(now);
    // However late the first ask, its repair has the first wait's time to come.
    const std::int64_t giveUpNs = std::max(wait, firstAskAfter + (kGiveUpNs - kFirstAskNs));
    // Asked again at most ten times, spread over a longer wait.
    const std::int64_t askAgainNs = wait > kGiveUpNs ? wait / kMostAsks : kAskAgainNs;
    // What most repairs lately took: a gap open half as long again seldom gets one.
    const std::int64_t typicalRepair = medianResent(now);
    const std::int64_t adviseAfter = adviseNs(now, giveUpNs, typicalRepair);
    std::vector<LinkMessagePtr> out;
    out.reserve(messages.size());

    for (auto& message : messages) {
        if (!message || !isRtp(*message)) {
            if (message)
                out.push_back(std::move(message));
            continue;
        }
        const auto& bytes = message->bytes;
        const auto seq = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
        const int drop = dropPercent();
        if (drop >= 1 && (static_cast<std::uint32_t>(seq) * 0x9E3779B1u) % 100u < static_cast<std::uint32_t>(drop))
            continue;
        ssrc_ = std::uint32_t(bytes[8]) << 24 | std::uint32_t(bytes[9]) << 16 | std::uint32_t(bytes[10]) << 8 | bytes[11];
        ++packets_;
        // Due: every number up to the newest seen, once.
        if (!started_ || serialDelta(newestSeen_, seq) > kResyncDistance || serialDelta(newestSeen_, seq) < -kResyncDistance) {
            ++due_;
            newestSeen_ = seq;
            countedUpTo_ = seq;
        } else if (serialDelta(newestSeen_, seq) > 0) {
            due_ += static_cast<std::uint32_t>(serialDelta(newestSeen_, seq));
            newestSeen_ = seq;
        }
        if (!started_) {
            started_ = true;
            expected_ = seq;
        }

        const int d = serialDelta(expected_, seq);
        bool accept = false;
        if (d < -kResyncDistance || d > kResyncDistance) {
            held_.clear();
            gaps_.clear();
            expected_ = seq;
            accept = true;
        } else if (d < 0) {
            ++late_;
            // A repair that came after its gap was given up: the wait was too short.
            if (auto given = givenUpAt_.find(seq); given != givenUpAt_.end()) {
                if (now - given->second <= 3 * kMostWaitNs) {
                    repaired(now - given->second, now);
                    remember(resent_, now - given->second, now);
                }
                givenUpAt_.erase(given);
            }
            continue;
        } else if (d == 0) {
            if (auto gap = gaps_.find(seq); gap != gaps_.end()) {
                filled(gap->second, now);
                gaps_.erase(gap);
            }
            accept = true;
        } else {
            if (held_.count(seq))
                continue;
            if (auto gap = gaps_.find(seq); gap != gaps_.end())
                filled(gap->second, now);
            held_.emplace(seq, std::move(message));
            ++outOfOrder_;
        }
        if (accept) {
            out.push_back(std::move(message));
            ++expected_;
        }
        release(out);
        if (held_.empty())
            continue;

        // The held number after all the others: the end of the scan.
        std::uint16_t newest = held_.begin()->first;
        std::uint16_t oldest = newest;
        for (const auto& [number, packet] : held_) {
            if (serialDelta(newest, number) > 0)
                newest = number;
            if (serialDelta(oldest, number) < 0)
                oldest = number;
        }
        std::vector<std::uint16_t> missing;
        for (std::uint16_t cursor = expected_; serialDelta(cursor, newest) > 0 && missing.size() < kMostPerNack;
             ++cursor) {
            if (held_.count(cursor))
                continue;
            auto [it, created] = gaps_.try_emplace(cursor, Gap{now, now, 0});
            Gap& gap = it->second;
            const bool due = (gap.asks == 0 && now - gap.firstSeen >= firstAskAfter)
                || (gap.asks >= 1 && gap.asks < kMostAsks && now - gap.lastAsked >= askAgainNs);
            if (due) {
                // Counted as lost once asked for: a packet only overtaken on the way is not.
                if (gap.asks == 0)
                    countMissing(cursor);
                missing.push_back(cursor);
                gap.lastAsked = now;
                ++gap.asks;
            }
        }
        if (!missing.empty()) {
            if (send)
                send(std::make_shared<LinkMessage>(LinkMessage{BuildGenericNack(ssrc_, missing), true}));
            askedAgain_ += static_cast<std::uint32_t>(missing.size());
        }

        std::erase_if(gaps_, [this](const auto& entry) { return serialDelta(expected_, entry.first) < 0; });

        std::int64_t firstSeen = now;
        for (const auto& [number, gap] : gaps_)
            firstSeen = std::min(firstSeen, gap.firstSeen);
        if (!gaps_.empty() && now - firstSeen > adviseAfter && advisedFor_ != firstSeen) {
            advisedFor_ = firstSeen;
            keyframeAdvised.store(true, std::memory_order_release);
        }
        if ((!gaps_.empty() && now - firstSeen > giveUpNs) || held_.size() >= kMostHeld) {
            givenUp_ += static_cast<std::uint16_t>(oldest - expected_);
            std::erase_if(givenUpAt_, [now](const auto& given) { return now - given.second > 3 * kMostWaitNs; });
            for (const auto& [number, gap] : gaps_) {
                if (gap.asks == 0)
                    countMissing(number);
                if (givenUpAt_.size() < kMostGivenUp)
                    givenUpAt_[number] = gap.firstSeen;
            }
            expected_ = oldest;
            keyframeWanted.store(true, std::memory_order_release);
            gaps_.clear();
            release(out);
        }
    }
    messages = std::move(out);

    if (lastLog_ == 0)
        lastLog_ = now;
    const double seconds = static_cast<double>(now - lastLog_) / 1e9;
    if (now - lastLog_ >= kLogEveryNs) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "video packets: %u in %.0fs, %u out of order, %u asked again, %u given up, %u late", packets_,
                      seconds, outOfOrder_, askedAgain_, givenUp_, late_);
        janus::log(line);
        lastLog_ = now;
        packets_ = outOfOrder_ = askedAgain_ = givenUp_ = late_ = 0;
    }
}

std::vector<std::uint8_t> BuildGenericNack(std::uint32_t mediaSsrc, const std::vector<std::uint16_t>& missing) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
    for (std::size_t i = 0; i < missing.size();) {
        const std::uint16_t pid = missing[i++];
        std::uint16_t blp = 0;
        while (i < missing.size()) {
            const auto offset = static_cast<std::uint16_t>(missing[i] - pid);
            if (offset < 1 || offset > 16)
                break;
            blp = static_cast<std::uint16_t>(blp | (1u << (offset - 1)));
            ++i;
        }
        entries.emplace_back(pid, blp);
    }
    std::vector<std::uint8_t> out;
    out.reserve(12 + 4 * entries.size());
    out.push_back(0x81);
    out.push_back(205);
    put16(out, static_cast<std::uint16_t>(entries.size() + 2));
    put32(out, kOwnSsrc);
    put32(out, mediaSsrc);
    for (const auto& [pid, blp] : entries) {
        put16(out, pid);
        put16(out, blp);
    }
    return out;
}

std::vector<std::uint8_t> BuildPli(std::uint32_t mediaSsrc) {
    std::vector<std::uint8_t> out;
    out.reserve(12);
    out.push_back(0x81);  // version 2, FMT 1: picture loss indication
    out.push_back(206);   // PSFB
    put16(out, 2);        // three words minus one
    put32(out, kOwnSsrc);
    put32(out, mediaSsrc);
    return out;
}

std::vector<std::uint8_t> BuildRemb(std::uint32_t mediaSsrc, std::uint32_t bitsPerSecond) {
    std::uint32_t mantissa = bitsPerSecond;
    std::uint32_t exponent = 0;
    while (mantissa >= (1u << 18)) {
        mantissa >>= 1;
        ++exponent;
    }
    std::vector<std::uint8_t> out;
    out.reserve(24);
    out.push_back(0x8F);  // version 2, FMT 15: application layer feedback
    out.push_back(206);   // PSFB
    put16(out, 5);        // six words minus one
    put32(out, kOwnSsrc);
    put32(out, 0);        // media source: always 0 for REMB
    for (char c : {'R', 'E', 'M', 'B'})
        out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(1);     // one SSRC follows
    out.push_back(static_cast<std::uint8_t>(exponent << 2 | mantissa >> 16));
    put16(out, static_cast<std::uint16_t>(mantissa));
    put32(out, mediaSsrc);
    return out;
}

} // namespace korvessa
