#include "KorvessaCore/Recording/ReplayBuffer.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/ReplayJoin.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace korvessa {

namespace {

constexpr const char* kSecondsKey = "korvessa.replay.seconds";
// Longer than any length offered; keeps the segment count a small number whatever is stored.
constexpr double kLongest = 24 * 3600;

double sanitized(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return ReplayBuffer::defaultSeconds;
    return std::min(seconds, kLongest);
}

} // namespace

ReplayError ReplayError::off() { return {Kind::off, L10n::t("replay.off")}; }
ReplayError ReplayError::empty() { return {Kind::empty, L10n::t("replay.empty")}; }

ReplayBuffer::ReplayBuffer()
    : folder_(Paths::cacheDir() / "KorvessaReplay"),
      joinQueue_(std::make_unique<DispatchQueue>("korvessa.replay.join", QoS::utility)) {
    const double stored = UserDefaults::standard().doubleValue(kSecondsKey, 0);
    seconds_ = stored > 0 ? sanitized(stored) : defaultSeconds;
}

ReplayBuffer::~ReplayBuffer() {
    joinQueue_.reset();  // a running join finishes first
    timer_.reset();
    {
        std::lock_guard g(lock);
        current_.reset();
    }
    closing_.clear();
    pins_.clear();
    if (format_ || !finished_.empty()) clearFolder();
}

std::int64_t ReplayBuffer::keepCount() const {
    return static_cast<std::int64_t>(std::ceil(seconds_ / segmentSeconds_)) + 1;
}

void ReplayBuffer::setSegmentSeconds(double seconds) { segmentSeconds_ = seconds > 0.2 ? seconds : 0.2; }
void ReplayBuffer::setSoftwarePreset(std::string preset) { preset_ = std::move(preset); }

std::shared_ptr<ShowRecorder> ReplayBuffer::current() const {
    std::lock_guard g(lock);
    return current_;
}

void ReplayBuffer::append(const PixelBuffer& frame) {
    if (auto recorder = current()) recorder->append(frame);
}

void ReplayBuffer::appendMix(std::span<const float> samples, MediaTime position) {
    if (auto recorder = current()) recorder->appendMix(samples, position);
}

void ReplayBuffer::start(const Format& format, double seconds) {
    seconds_ = sanitized(seconds);
    if (format_ && *format_ == format) return;
    stop();
    clearFolder();
    Paths::ensureDirectory(folder_);
    ::chmod(folder_.c_str(), 0700);  // an older folder may have been made with wider rights
    format_ = format;
    rotate();
    timer_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
    timer_->setHandler([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) rotate();
    });
    const auto period = std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(segmentSeconds_));
    timer_->schedule(period, period);
}

void ReplayBuffer::rotate() {
    if (!format_) return;
    ++counter_;
    const auto url = folder_ / ("part-" + std::to_string(counter_) + ".mov");
    auto recorder = std::make_shared<ShowRecorder>();
    recorder->setSoftwarePreset(preset_);
    std::filesystem::path file;
    try {
        file = recorder->start(url, static_cast<int>(format_->width), static_cast<int>(format_->height),
                               static_cast<int>(format_->fps), format_->bitrate, false, format_->includeAudio, false,
                               PixelFormat::nv12Video);
    } catch (const std::exception& e) {
        ShowTrace::say(std::string("replay segment failed ") + e.what());
        return;
    }
    std::shared_ptr<ShowRecorder> previous;
    std::optional<std::filesystem::path> previousURL;
    {
        std::lock_guard g(lock);
        previous = std::exchange(current_, recorder);
        previousURL = std::exchange(currentURL_, file);
    }
    if (!previous || !previousURL) return;
    close(previous, [this, url = *previousURL](const ShowRecordResult& result) {
        std::error_code ec;
        if (result.url && std::filesystem::exists(url, ec)) keep(url);
    });
}

void ReplayBuffer::close(std::shared_ptr<ShowRecorder> recorder, std::function<void(const ShowRecordResult&)> then) {
    const ShowRecorder* key = recorder.get();
    closing_[key] = recorder;
    recorder->stop([this, alive = std::weak_ptr<int>(alive_), key, then = std::move(then)](const ShowRecordResult& result) {
        if (!alive.lock()) return;
        auto held = std::move(closing_[key]);
        closing_.erase(key);
        if (then) then(result);
        if (!closing_.empty()) return;
        auto jobs = std::move(waiters_);
        waiters_.clear();
        for (auto& job : jobs) job();
        // Off by now: whatever finished after the stop goes, once the saves above took theirs.
        if (!format_) discardFinished();
    });
}

void ReplayBuffer::keep(const std::filesystem::path& url) {
    const std::int64_t count = keepCount();
    std::vector<std::filesystem::path> dropped;
    {
        std::lock_guard g(lock);
        finished_.push_back(url);
        while (static_cast<std::int64_t>(finished_.size()) > count) {
            dropped.push_back(finished_.front());
            finished_.erase(finished_.begin());
        }
    }
    for (const auto& file : dropped) discard(file);
}

void ReplayBuffer::discard(const std::filesystem::path& url) {
    {
        std::lock_guard g(lock);
        if (const auto pin = pins_.find(url); pin != pins_.end() && pin->second > 0) {
            doomed_.push_back(url);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::remove(url, ec);
}

void ReplayBuffer::discardFinished() {
    std::vector<std::filesystem::path> taken;
    {
        std::lock_guard g(lock);
        taken.swap(finished_);
    }
    for (const auto& file : taken) discard(file);
}

void ReplayBuffer::unpin(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> gone;
    {
        std::lock_guard g(lock);
        for (const auto& url : urls) {
            auto pin = pins_.find(url);
            if (pin == pins_.end() || --pin->second > 0) continue;
            pins_.erase(pin);
            if (const auto doomed = std::find(doomed_.begin(), doomed_.end(), url); doomed != doomed_.end()) {
                doomed_.erase(doomed);
                gone.push_back(url);
            }
        }
    }
    for (const auto& file : gone) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

void ReplayBuffer::clearFolder() {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) discard(entry);
}

void ReplayBuffer::stop() {
    timer_.reset();
    format_.reset();
    std::shared_ptr<ShowRecorder> open;
    std::optional<std::filesystem::path> openURL;
    {
        std::lock_guard g(lock);
        open = std::exchange(current_, nullptr);
        openURL = std::exchange(currentURL_, std::nullopt);
    }
    discardFinished();  // a save that holds some of them deletes them when done
    if (open) {
        close(open, [this, openURL](const ShowRecordResult&) {
            if (openURL) discard(*openURL);
        });
    }
}

void ReplayBuffer::save(const std::filesystem::path& into, SaveCompletion completion) {
    if (!format_) {
        if (completion) completion(SaveResult{std::nullopt, ReplayError::off()});
        return;
    }
    rotate();
    // What is finished now stays on disk for this save even if the buffer stops or restarts
    // before the save gets to it.
    std::vector<std::filesystem::path> early;
    {
        std::lock_guard g(lock);
        early = finished_;
        for (const auto& file : early) ++pins_[file];
    }
    auto job = [this, alive = std::weak_ptr<int>(alive_), early, into, completion = std::move(completion)] {
        if (!alive.lock()) return;
        std::vector<std::filesystem::path> late;
        {
            std::lock_guard g(lock);
            late = finished_;
            for (const auto& file : late) ++pins_[file];
        }
        const double seconds = seconds_;
        const std::time_t now = std::time(nullptr);
        joinQueue_->async([this, early, late, seconds, into, now, completion] {
            const auto outcome = ReplayJoin::join(ReplayJoin::segmentOrder(early, late), seconds, into, now);
            unpin(early);
            unpin(late);
            SaveResult result;
            if (outcome.file)
                result.file = outcome.file;
            else if (outcome.empty)
                result.error = ReplayError::empty();
            else
                result.error = ReplayError{ReplayError::Kind::failed, outcome.error};
            DispatchQueue::main().async([completion, result] {
                if (completion) completion(result);
            });
        });
    };
    if (!closing_.empty())
        waiters_.push_back(std::move(job));
    else
        job();
}

} // namespace korvessa
