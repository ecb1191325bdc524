#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "KorvessaCore/Soundboard/SoundDecode.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FileSaver.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <system_error>

namespace korvessa {

namespace fs = std::filesystem;

std::optional<fs::path>& Soundboard::folderOverride() {
    static std::optional<fs::path> folder;
    return folder;
}

Soundboard& Soundboard::shared() {
    static Soundboard* board = new Soundboard(folderOverride().value_or(Paths::dataDir() / "Soundboard"));
    return *board;
}

Soundboard::Soundboard(fs::path folder)
    : folder_(std::move(folder)),
      decoder_(std::make_unique<DispatchQueue>("korvessa.soundboard.decode", QoS::utility)),
      saver_(std::make_unique<FileSaver>("korvessa.soundboard.save", "pads")) {
    monitorBlock_.reserve(static_cast<std::size_t>(PadMixer::maxTickFrames) * 2);
    if (const auto stored = UserDefaults::standard().object(stopKeySetting)) stopShortcut_ = shortcutFrom(*stored);
    const auto monitor = UserDefaults::standard().object(monitorSetting);
    monitoring_ = !(monitor && monitor->is_boolean()) || monitor->get<bool>();
    load();
    pump_ = std::thread([this] { runPump(); });
}

Soundboard::~Soundboard() {
    lifetime_.end();
    // The decoder finishes what it holds (its voices find the pump closed), then the pump.
    decoder_.reset();
    onPumpAndWait([this] {
        closing_ = true;
        monitorOutput_.reset();
    });
    pump_.join();
}

fs::path Soundboard::folder() const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    return folder_;
}

// MARK: the pads

void Soundboard::load() {
    std::string text;
    const fs::path file = padsFile();
    const auto read = Paths::readStored(file, text);
    if (read.state == Paths::StoredRead::State::missing) return;
    StoredList<SoundPad> loaded;
    if (read.state == Paths::StoredRead::State::read) loaded = padsFrom(text);
    else loaded.lost = 1;
    if (!loaded.whole()) {
        // Every entry that reads stays; the file goes aside and the user is told which it was.
        const auto aside = SettingsSetAside::keepAside("pads", file, !loaded.items.empty(), read.reason,
                                                       static_cast<int>(loaded.lost));
        keepUnwritten_ = aside.empty();
        if (!keepUnwritten_ && !loaded.items.empty()) Paths::writeFileAtomically(file, padsJSON(loaded.items));
    }
    std::erase_if(loaded.items, [&](const SoundPad& pad) {
        std::error_code ec;
        return !fs::is_regular_file(folder_ / pad.file, ec);
    });
    pads_ = std::move(loaded.items);
    decodeAhead(pads_);
}

void Soundboard::save() {
    const fs::path file = padsFile();
    // A file that could be neither read nor moved aside is never written over.
    if (!keepUnwritten_) saver_->write(file, padsJSON(pads_));
    onShortcutsChanged();
}

void Soundboard::decodeAhead(const std::vector<SoundPad>& pads) {
    for (const SoundPad& pad : pads) decoder_->async([this, pad] { samples(pad); });
}

std::optional<SoundPad> Soundboard::pad(const std::string& id) const {
    for (const SoundPad& p : pads_)
        if (p.id == id) return p;
    return std::nullopt;
}

std::vector<Soundboard::Stored> Soundboard::store(const std::vector<fs::path>& files, std::vector<std::string>& failed) const {
    std::vector<Stored> stored;
    const fs::path dir = folder();
    for (const fs::path& source : files) {
        const std::string id = makeUUIDString();
        const std::string name = storedFileName(id, source.string());
        const fs::path target = dir / name;
        std::error_code ec;
        const bool copied = fs::copy_file(source, target, fs::copy_options::none, ec);
        if (!copied || !opensAsAudio(target)) {
            if (copied) fs::remove(target, ec);
            failed.push_back(source.filename().string());
            continue;
        }
        stored.push_back({id, titleFromPath(source.string()), name});
    }
    return stored;
}

std::vector<SoundPad> Soundboard::join(const std::vector<Stored>& stored) {
    std::vector<SoundPad> made;
    const auto& palette = SoundPad::palette();
    for (const Stored& s : stored)
        made.push_back({s.id, s.title, s.file, palette[(pads_.size() + made.size()) % palette.size()], 1.0f, PadMode::oneShot,
                        std::nullopt});
    if (made.empty()) return made;
    pads_.insert(pads_.end(), made.begin(), made.end());
    save();
    decodeAhead(made);
    onChange();
    return made;
}

std::vector<SoundPad> Soundboard::add(const std::vector<fs::path>& files) {
    std::vector<std::string> failed;
    const auto stored = store(files, failed);
    for (const auto& name : failed) onNote(L10n::t("soundboard.failed", name));
    return join(stored);
}

void Soundboard::addInBackground(std::vector<fs::path> files, std::function<void(const std::vector<SoundPad>&)> done) {
    decoder_->async([this, files = std::move(files), done = std::move(done)]() mutable {
        std::vector<std::string> failed;
        auto stored = store(files, failed);
        DispatchQueue::main().async([this, stored = std::move(stored), failed = std::move(failed), done = std::move(done)] {
            for (const auto& name : failed) onNote(L10n::t("soundboard.failed", name));
            const auto made = join(stored);
            if (done) done(made);
        });
    });
}

void Soundboard::update(const SoundPad& pad) {
    auto it = std::find_if(pads_.begin(), pads_.end(), [&](const SoundPad& p) { return p.id == pad.id; });
    if (it == pads_.end()) return;
    *it = pad;
    save();
    onChange();
}

void Soundboard::replaceSound(const std::string& id, const fs::path& source) {
    auto existing = pad(id);
    if (!existing) return;
    const fs::path dir = folder();
    const std::string name = storedFileName(makeUUIDString(), source.string());
    std::error_code ec;
    const bool copied = fs::copy_file(source, dir / name, fs::copy_options::none, ec);
    if (!copied || !opensAsAudio(dir / name)) {
        fs::remove(dir / name, ec);
        onNote(L10n::t("soundboard.failed", source.filename().string()));
        return;
    }
    stop(id);
    fs::remove(dir / existing->file, ec);
    evict(existing->file);
    existing->file = name;
    update(*existing);
    decodeAhead({*existing});
}

void Soundboard::remove(const std::string& id) {
    const auto existing = pad(id);
    if (!existing) return;
    stop(id);
    std::erase_if(pads_, [&](const SoundPad& p) { return p.id == id; });
    std::error_code ec;
    fs::remove(folder() / existing->file, ec);
    evict(existing->file);
    save();
    onChange();
}

void Soundboard::move(const std::string& id, int index) {
    auto it = std::find_if(pads_.begin(), pads_.end(), [&](const SoundPad& p) { return p.id == id; });
    if (it == pads_.end()) return;
    SoundPad moving = *it;
    pads_.erase(it);
    const auto at = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(pads_.size()));
    pads_.insert(pads_.begin() + at, std::move(moving));
    save();
    onChange();
}

void Soundboard::setStopShortcut(std::optional<SoundShortcut> shortcut) {
    stopShortcut_ = std::move(shortcut);
    if (stopShortcut_) UserDefaults::standard().set(stopKeySetting, shortcutJSON(*stopShortcut_));
    else UserDefaults::standard().remove(stopKeySetting);
    onShortcutsChanged();
}

// MARK: samples

PadSamples Soundboard::cached(const std::string& file) const {
    std::lock_guard guard(lock_);
    const auto it = cache_.find(file);
    return it == cache_.end() ? nullptr : it->second;
}

void Soundboard::evict(const std::string& file) {
    std::lock_guard guard(lock_);
    cache_.erase(file);
}

PadSamples Soundboard::samples(const SoundPad& pad) {
    if (PadSamples hit = cached(pad.file)) return hit;
    auto decoded = decodeSound(folder_ / pad.file);
    if (!decoded) return nullptr;
    auto shared = std::make_shared<const std::vector<float>>(std::move(decoded->samples));
    {
        std::lock_guard guard(lock_);
        cache_[pad.file] = shared;
    }
    if (decoded->trimmed)
        toMain([title = pad.title](Soundboard& board) {
            board.onNote(L10n::t("soundboard.trimmed", title));
        });
    return shared;
}

// MARK: playing

std::uint64_t Soundboard::stopEpoch(const std::string& id) const {
    std::lock_guard guard(lock_);
    const auto it = stops_.find(id);
    return stopAlls_ + (it == stops_.end() ? 0 : it->second);
}

void Soundboard::trigger(const std::string& id, float gain) {
    const auto found = pad(id);
    if (!found) return;
    if (PadSamples ready = cached(found->file)) {
        onPump([this, pad = *found, ready, gain] { addVoice(pad, ready, gain); });
        return;
    }
    // Not decoded yet: decode on the worker, then start the voice unless a stop came since.
    const std::uint64_t epoch = stopEpoch(id);
    decoder_->async([this, pad = *found, gain, epoch] {
        PadSamples decoded = samples(pad);
        if (!decoded) return;
        onPump([this, pad, decoded, gain, epoch] {
            if (stopEpoch(pad.id) == epoch) addVoice(pad, decoded, gain);
        });
    });
}

void Soundboard::addVoice(const SoundPad& pad, PadSamples samples, float gain) {
    if (closing_) return;
    PadMixer::ProgressCell progress;
    {
        std::lock_guard guard(lock_);
        auto& cell = progress_[pad.id];
        if (!cell) cell = std::make_shared<std::atomic<double>>(0.0);
        cell->store(0.0, std::memory_order_relaxed);  // a new voice starts from the top
        progress = cell;
    }
    mixer_.trigger(pad.id, std::move(samples), pad.mode, gain * pad.volume, std::move(progress));
    // Pumping before playing shows: a reader never sees a playing pad without the pump.
    startPump();
    publish();
}

void Soundboard::stop(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        ++stops_[id];
    }
    onPump([this, id] {
        mixer_.stop(id);
        publish();
    });
}

void Soundboard::stopAll() {
    {
        std::lock_guard guard(lock_);
        ++stopAlls_;
    }
    onPump([this] {
        mixer_.stopAll();
        publish();
    });
}

void Soundboard::setMonitoring(bool on) {
    monitoring_ = on;
    UserDefaults::standard().set(monitorSetting, on);
    onPump([this, on] {
        monitorFailed_ = false;
        if (!on) monitorOutput_.reset();
        else monitor({});
    });
}

bool Soundboard::isPlaying(const std::string& id) const {
    std::lock_guard guard(lock_);
    return playing_.count(id) > 0;
}

double Soundboard::progress(const std::string& id) const {
    std::lock_guard guard(lock_);
    const auto it = progress_.find(id);
    return it == progress_.end() ? 0.0 : it->second->load(std::memory_order_relaxed);
}

std::vector<std::string> Soundboard::playingIDs() const {
    std::lock_guard guard(lock_);
    return {playing_.begin(), playing_.end()};
}

// Set on the pump thread, which alone reads them.
void Soundboard::setListener(std::shared_ptr<Listener> listener) {
    onPumpAndWait([&] { listener_ = std::move(listener); });
}

void Soundboard::setMonitorOpener(std::shared_ptr<MonitorOpener> opener) {
    onPumpAndWait([&] { monitorOpener_ = std::move(opener); });
}

void Soundboard::waitQueued() {
    decoder_->sync([] {});
    onPumpAndWait([] {});
    flushSaves();
}

void Soundboard::flushSaves() { saver_->flush(); }

// MARK: the pump

void Soundboard::runPump() {
    ::pthread_setname_np(::pthread_self(), "korvessa.soundb");
    runPacedPump(
        posted_, pumpWake_, std::chrono::milliseconds(5), [this] { return closing_; }, [this] { return pumping_.load(); },
        [this] { tick(); });
}

void Soundboard::startPump() {
    if (pumping_) return;
    startedAt_ = HostClock::nowSeconds();
    produced_ = 0;
    pumping_ = true;
}

void Soundboard::tick() {
    const std::int64_t owed = PadMixer::owedFrames(HostClock::nowSeconds() - startedAt_, produced_);
    if (owed < 1) return;
    const std::int64_t frames = std::min(owed, PadMixer::maxTickFrames);
    produced_ += owed;  // after a stall the pump goes on from now instead of catching up
    bool changed = false;
    const std::span<const float> block = mixer_.mix(frames, &changed);
    if (listener_) listener_->heard(block);
    monitor(block);
    if (changed) publish();
    if (mixer_.empty()) pumping_ = false;
}

void Soundboard::publish() {
    bool differs = false;
    {
        std::set<std::string> now = mixer_.playing();
        std::lock_guard guard(lock_);
        differs = now != playing_;
        playing_ = std::move(now);
        std::erase_if(progress_, [&](const auto& entry) { return !playing_.count(entry.first); });
    }
    if (differs)
        toMain([](Soundboard& board) {
            board.onChange();
        });
}

void Soundboard::monitor(std::span<const float> block) {
    if (!monitoring_) return;
    if (!monitorOutput_ && monitorOpener_ && !monitorFailed_) {
        monitorOutput_ = monitorOpener_->open();
        // Tried again at the next switch on; one line in the trace, not one per block.
        if (!monitorOutput_) {
            monitorFailed_ = true;
            ShowTrace::say("soundboard.monitor.failed no sound output");
        }
    }
    if (!monitorOutput_ || block.empty()) return;
    const float gain = monitorOpener_ ? monitorOpener_->gain() : 1.0f;
    monitorBlock_.assign(block.begin(), block.end());
    for (float& s : monitorBlock_) s *= gain;
    monitorOutput_->push(monitorBlock_);
}

void Soundboard::toMain(std::function<void(Soundboard&)> work) {
    DispatchQueue::main().async(lifetime_.bind([this, work = std::move(work)] { work(*this); }));
}

} // namespace korvessa
