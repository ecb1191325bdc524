/*
 * Drives a guest's visit as a chain of asynchronous steps: speed test, camera, microphone, entry
 * request, media link. Each step carries the generation_ it began with and gives up once that
 * number has moved on; the entry loop carries a second number, entryLoop_, so that it can be
 * restarted within a visit. Link callbacks arrive through LinkEvents, which posts state changes to
 * the clock but passes pictures, sound and camera wishes on directly. Because of that, sharedLink_
 * and the stats fields have their own mutexes, while the rest of the state relies on the main
 * thread. A lost link leads back to the entry request, and stopMedia() or leave() ends the visit.
 */
#include "Guest/Sources/GuestClient.hpp"

#include "Guest/Sources/JoinCode.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace korvessa {

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, since vsnprintf never writes past the buffer and ends it
// with a null.
std::string format(const char* pattern, ...) {
    char line[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    return line;
}

class MainQueueClock final : public GuestClock {
public:
    void post(std::function<void()> task) override { DispatchQueue::main().async(std::move(task)); }
    void after(double seconds, std::function<void()> task) override {
        // The cast turns fractional seconds into the queue clock's whole ticks, so a delay such as
        // 2.5 s keeps its fraction instead of being cut to 2.
        DispatchQueue::main().asyncAfter(std::chrono::duration_cast<DispatchQueue::Clock::duration>(
                                             std::chrono::duration<double>(seconds)),
                                         std::move(task));
    }
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

// The name as the host sees it: spaces and tabs trimmed, at most 40 user-perceived characters.
std::string displayName(const std::string& typed) {
    std::size_t begin = 0, end = typed.size();
    while (begin < end && (typed[begin] == ' ' || typed[begin] == '\t')) ++begin;
    while (end > begin && (typed[end - 1] == ' ' || typed[end - 1] == '\t')) --end;
    // A blank name becomes the localized default, so the host is not sent an empty one.
    if (begin == end) return L("guest.default");
    const QString text = QString::fromUtf8(typed.data() + begin, qsizetype(end - begin));
    // Counting graphemes rather than bytes or UTF-16 units keeps an accented letter or a joined
    // emoji whole. The first boundary found is the end of the first character, so the 40th is the
    // end of the 40th: a name of 45 plain letters is cut at position 40, and one of 12 runs out of
    // boundaries and keeps its full length.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = text.size();
    while (graphemes.toNextBoundary() != -1) {
        if (++count == 40) {
            cut = graphemes.position();
            break;
        }
    }
    return text.left(cut).toStdString();
}

// Converting an out-of-range double to an integer is undefined behaviour, so the limits are tested
// first. The negated comparison also sends NaN to 0; 4e9 becomes 2147483647.
std::int32_t clampToInt32(double value) {
    if (!(value > 0)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::shared_ptr<GuestClock> mainQueueClock() { return std::make_shared<MainQueueClock>(); }

void guestLog(const std::string& message) { SystemLog::info("Korvessa Guest: " + message); }

void writeGuestStats(const std::string& text) {
    // Shared by all callers, so that the size check and the write that follows it form one step
    // and lines do not mix.
    static std::mutex fileLock;
    const std::filesystem::path folder = Paths::cacheDir();
    if (folder.empty() || !Paths::ensureDirectory(folder)) return;
    const std::filesystem::path file = folder / "network.log";
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    // gmtime_r fills the caller's own buffer, where gmtime would use one shared between threads;
    // the result is UTC, which the Z in the stamp states.
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::lock_guard lock(fileLock);
    std::error_code error;
    // A file that does not exist yet sets the error, which leaves restart false; opening for
    // append then creates it.
    const auto size = std::filesystem::file_size(file, error);
    // A long visit must not fill the disk: the file starts again past 256 KiB.
    const bool restart = !error && size > 262'144;
    std::ofstream out(file, restart ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    out << stamp << " Korvessa Guest: " << text << '\n';
}

// The link's callbacks for one link setup; they hold the client weakly and name their link and
// generation, so a callback of a link already replaced changes nothing.
class GuestClient::LinkEvents final : public KVGuestLinkDelegate {
public:
    // id_ is read from link_, which works because link_ is declared before it and so is
    // initialized first. The raw pointer serves as an identity to compare with the client's
    // current link and is not dereferenced.
    LinkEvents(std::weak_ptr<GuestClient> client, std::uint64_t generation, std::weak_ptr<GuestLinkPort> link)
        : client_(std::move(client)), generation_(generation), link_(std::move(link)), id_(link_.lock().get()) {}

    void onState(KVLinkState state) override {
        post([state](GuestClient& c, std::uint64_t g, const GuestLinkPort* l) { c.linkState(state, g, l); });
    }
    // Runs for each picture on the link's calling thread and hands it straight to the screen, so
    // drawing does not wait for the main thread. The exchange on sawPicture_ returns false just
    // once, so markLive() is posted a single time per link.
    void onProgramPicture(const PixelBuffer& picture, std::uint32_t timestamp90k) override {
        auto client = client_.lock();
        if (!client) return;
        if (auto link = link_.lock()) link->noteProgramFrame();
        client->noteProgramFrame();
        client->screen_.show(picture, timestamp90k);
        // Only the first picture of a link needs the main thread.
        if (!sawPicture_.exchange(true))
            post([](GuestClient& c, std::uint64_t g, const GuestLinkPort* l) { c.markLive(g, l, true); });
    }
    void onReturnAudio(const float* samples, std::int32_t frames) override {
        auto client = client_.lock();
        if (!client) return;
        client->audio_->play(samples, frames);
        if (!sawSound_.exchange(true))
            post([](GuestClient& c, std::uint64_t g, const GuestLinkPort* l) { c.markLive(g, l, false); });
    }
    void onHostRequest(std::int32_t edge, std::int32_t fps, std::int32_t shortEdge) override {
        if (auto client = client_.lock()) client->camera_->request(edge, fps, shortEdge);
    }
    void onHostOrientation(std::int32_t orientation) override {
        if (auto client = client_.lock()) client->camera_->setOrientationWish(orientation);
    }
    void onHostMonitor(std::int32_t microphone, std::int32_t speakers) override {
        post([microphone, speakers](GuestClient& c, std::uint64_t g, const GuestLinkPort* l) {
            c.hostMonitor(microphone, speakers, g, l);
        });
    }
    void onNetwork(double up, double down) override {
        if (auto client = client_.lock()) client->noteNetwork(up, down);
    }
    void onHostSlot(bool waiting) override {
        post([waiting](GuestClient& c, std::uint64_t g, const GuestLinkPort* l) { c.hostSlot(waiting, g, l); });
    }

private:
    // The client is locked twice: here to reach its clock, and again when the task runs, because
    // it may be gone by then. The queued task holds a weak pointer and so does not prolong the
    // client's life. The action receives the generation and link identity, which the client's
    // handlers check before they change anything.
    template <typename Action> void post(Action action) {
        auto client = client_.lock();
        if (!client) return;
        client->clock_->post([weak = client_, generation = generation_, id = id_, action] {
            if (auto c = weak.lock()) action(*c, generation, id);
        });
    }

    std::weak_ptr<GuestClient> client_;
    std::uint64_t generation_;
    std::weak_ptr<GuestLinkPort> link_;
    const GuestLinkPort* id_;
    std::atomic<bool> sawPicture_ {false};
    std::atomic<bool> sawSound_ {false};
};

std::shared_ptr<GuestClient> GuestClient::create(Parts parts) {
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, because the asynchronous steps rely on weak_from_this().
    return std::shared_ptr<GuestClient>(new GuestClient(std::move(parts)));
}

// Camera, audio, link factory and clock have fallbacks when left out; the service has none and
// must be supplied, since prepare() and requestEntry() call it without a check. The audio fallback
// has to be in place before the microphone list is read from it.
GuestClient::GuestClient(Parts parts)
    : service_(std::move(parts.service)),
      camera_(std::move(parts.camera)),
      audio_(std::move(parts.audio)),
      links_(std::move(parts.links)),
      clock_(parts.clock ? std::move(parts.clock) : mainQueueClock()),
      controlQueue_(std::make_unique<DispatchQueue>("korvessa.guest.control")) {
    if (!camera_) camera_ = makeUnavailableCamera();
    if (!audio_) audio_ = makeUnavailableAudio();
    if (!links_) links_ = guestMediaLinks();
    mics_ = audio_->availableMics(L("mic.default"));
    micChoice_ = audio_->micChoice();
    statsSince_ = clock_->now();
}

// Weak pointers to the client no longer lock at this point, so callbacks still queued do nothing.
// The link and devices are stopped directly, without setPhase(), so no observer is called on a
// client being destroyed.
GuestClient::~GuestClient() {
    if (link_) link_->stop();
    camera_->setOnFrame({});
    camera_->stop();
    audio_->stop();
}

int GuestClient::addObserver(std::function<void()> observer) {
    // Tokens count up from 1 and are not reused, so removing an old token cannot hit a newer
    // observer.
    const int token = nextObserver_++;
    observers_[token] = std::move(observer);
    return token;
}

void GuestClient::removeObserver(int token) { observers_.erase(token); }

void GuestClient::changed() {
    // An observer may remove itself or another while it runs.
    std::vector<int> tokens;
    // Walking a copy of the tokens keeps the loop valid when the map changes. An observer removed
    // during the round is skipped by the lookup below, and one added during it is first called at
    // the next change.
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (int token : tokens)
        if (auto found = observers_.find(token); found != observers_.end()) {
            // The copy keeps the function alive while it runs, even if it erases its own entry
            // from the map.
            auto observer = found->second;
            observer();
        }
}

// Observers are told even when the phase stays the same, so a caller can change other fields first
// and let this one call announce them together.
void GuestClient::setPhase(GuestPhase phase) {
    phase_ = phase;
    changed();
}

// Only the marks of the previous visit are cleared. The guest's switches, the missing-camera flag
// and the last speed test carry over into the new one.
void GuestClient::join(const std::string& codeText, const std::string& name) {
    if (isCallPhase(phase_)) return;
    const std::string code = JoinCode::code(codeText);
    if (code.empty()) return;
    code_ = code;
    name_ = displayName(name);
    UserDefaults::standard().set("korvessa.guest.name", name_);
    hostPictureSeen_ = false;
    waitingForSlot_ = false;
    wasLive_ = false;
    noAccessDetail_.clear();
    ++generation_;
    setPhase(GuestPhase::connecting);
    const std::uint64_t generation = generation_;
    // Posting lets join() return before any measuring starts. A leave() in between raises
    // generation_, and the task then does nothing.
    clock_->post([weak = weak_from_this(), generation] {
        if (auto self = weak.lock(); self && self->generation_ == generation) self->prepare(generation);
    });
}

void GuestClient::prepare(std::uint64_t generation) {
    const double now = clock_->now();
    // A reading is used again for ten minutes: one 599 s old skips the test, one 600 s old is
    // measured anew.
    if (speedTestReading_ && now - speedTestReading_->takenAt < 600) {
        guestLog(format("using speed test from Settings: %.2f Mbps up, %.2f Mbps down", speedTestReading_->upload / 1e6,
                        speedTestReading_->download / 1e6));
        startCamera(generation);
        return;
    }
    service_->runSpeedTest([weak = weak_from_this(), generation](std::optional<SpeedTestResult> result) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // A failed test does not stop the visit. An older reading, if there is one, stays in place
        // and is what startLink() reports.
        if (result) {
            guestLog(format("speed test %.2f Mbps up, %.2f Mbps down", result->upload / 1e6, result->download / 1e6));
            self->speedTestReading_ = GuestSpeedTest {result->upload, result->download, self->clock_->now()};
        }
        self->startCamera(generation);
    });
}

// Either outcome goes on to the microphone, since a guest may take part with sound only. The
// outcome is settled before startLink() runs, which passes camOn_ to the new link.
void GuestClient::startCamera(std::uint64_t generation) {
    camera_->start([weak = weak_from_this(), generation](bool started) {
        auto self = weak.lock();
        if (!self) return;
        // The camera is shared between visits, so a late start may stop it only when no visit is
        // running; otherwise it would cut off the picture of the newer one.
        if (self->generation_ != generation) {
            // Started for a visit already left: nothing may keep capturing while no visit runs.
            if (started && !isCallPhase(self->phase_)) self->camera_->stop();
            return;
        }
        if (started) {
            // The picture is switched on only when it was the missing camera that had switched it
            // off. A guest who turned the camera off by hand keeps it off.
            if (self->cameraMissing_) {
                self->camOn_ = true;
                if (self->link_) self->link_->setVideoMuted(false);
            }
            self->cameraMissing_ = false;
        } else {
            guestLog("camera failed, joining with sound only: " + self->camera_->failure());
            self->cameraMissing_ = true;
            self->camOn_ = false;
            if (self->link_) self->link_->setVideoMuted(true);
        }
        self->changed();
        self->startMicrophone(generation);
    });
}

// Unlike the camera, the microphone is required: if it fails, the visit ends in noAccess with the
// engine's reason. The callbacks are set before the start so that early reports are not missed.
void GuestClient::startMicrophone(std::uint64_t generation) {
    std::weak_ptr<GuestClient> weak = weak_from_this();
    audio_->setOnLevel([weak](float level) {
        if (auto self = weak.lock()) {
            self->micLevel_ = level;
            self->changed();
        }
    });
    audio_->setOnSilence([weak](bool silent) {
        if (auto self = weak.lock()) {
            self->micSilent_ = silent;
            self->changed();
        }
    });
    audio_->setOnSystemAudioNeeded([weak](bool needed) {
        if (auto self = weak.lock()) {
            self->systemAudioNeeded_ = needed;
            self->changed();
        }
    });
    // The link is looked up for every block of samples, so sound follows a reconnect to the new
    // link by itself. While there is no link the samples are dropped.
    auto onMic = [weak](const float* samples, int frames) {
        if (auto self = weak.lock())
            if (auto link = self->currentLink()) link->submitAudio(samples, frames);
    };
    audio_->start(onMic, [weak, generation](bool started) {
        auto self = weak.lock();
        if (!self) return;
        if (self->generation_ != generation) {
            if (started && !isCallPhase(self->phase_)) self->audio_->stop();
            return;
        }
        if (started) {
            // Pictures and entry requests begin only once both devices have been dealt with, so a
            // host does not admit a guest whose microphone then fails.
            self->installFrameHandler();
            self->enter(generation);
            return;
        }
        // The camera was started before the microphone and would otherwise go on capturing after
        // the visit has ended.
        self->camera_->stop();
        const std::string failure = self->audio_->failure();
        guestLog("microphone failed: " + failure);
        self->noAccessDetail_ = failure;
        self->setPhase(GuestPhase::noAccess);
    });
}

void GuestClient::installFrameHandler() {
    camera_->setOnFrame([weak = weak_from_this()](const PixelBuffer& picture, MediaTime time) {
        if (auto self = weak.lock())
            if (auto link = self->currentLink()) link->submitVideo(picture, time);
    });
}

// Returns a shared pointer, so a link taken by a capture thread stays alive until its submit call
// returns, even if stopLink() clears the field meanwhile.
std::shared_ptr<GuestLinkPort> GuestClient::currentLink() const {
    std::lock_guard lock(linkMutex_);
    return sharedLink_;
}

// Taking a new number makes answers and timers of an earlier loop stale, so two loops never ask
// for entry side by side.
void GuestClient::enter(std::uint64_t generation) {
    const std::uint64_t loop = ++entryLoop_;
    requestEntry(generation, loop);
}

void GuestClient::requestEntry(std::uint64_t generation, std::uint64_t loop) {
    // Checked here as well as in entryAnswered(), because the retry timer comes back through this
    // method and the visit may have ended during the pause.
    if (generation != generation_ || loop != entryLoop_) return;
    service_->requestEntry(code_, name_, [weak = weak_from_this(), generation, loop](GuestAnswer answer) {
        if (auto self = weak.lock()) self->entryAnswered(answer, generation, loop);
    });
}

void GuestClient::entryAnswered(const GuestAnswer& answer, std::uint64_t generation, std::uint64_t loop) {
    if (generation != generation_ || loop != entryLoop_) return;
    switch (answer.kind) {
    case GuestAnswer::Kind::room: startLink(answer.room, generation); return;
    case GuestAnswer::Kind::end: {
        // Once the guest has been live, a refusal means something else: denied or banned is shown
        // as kicked, and notFound as closed. For example, a guest who loses the link and is then
        // denied sees kicked, and stopMedia() also calls onAttention.
        GuestPhase end = answer.end;
        if (wasLive_ && (end == GuestPhase::denied || end == GuestPhase::banned)) end = GuestPhase::kicked;
        if (wasLive_ && end == GuestPhase::notFound) end = GuestPhase::closed;
        stopMedia(end);
        return;
    }
    // The next request is timed only after the last one was answered, so requests do not pile up.
    // It keeps the same loop number and ends when enter() or leave() raises it.
    case GuestAnswer::Kind::retry: {
        setPhase(answer.unreachable ? GuestPhase::reconnecting : GuestPhase::waiting);
        clock_->after(answer.unreachable ? 3.0 : 2.5, [weak = weak_from_this(), generation, loop] {
            if (auto self = weak.lock()) self->requestEntry(generation, loop);
        });
        return;
    }
    }
}

// Order matters here: mutes, limits, formats and the delegate are set before start(), and link_ is
// stored before it too, because linkState() and markLive() ignore a link that is not the current
// one. A room that cannot be parsed ends the visit as failed.
void GuestClient::startLink(const nlohmann::json& answer, std::uint64_t generation) {
    const auto room = KVLinkRoom::roomFromJSON(answer);
    if (!room) {
        stopMedia(GuestPhase::failed);
        return;
    }
    const std::string tag = answer.contains("tag") && answer["tag"].is_string() ? answer["tag"].get<std::string>() : "";
    guestLog(format("entry room=%s ws=%s tokenlen=%d", room->room.c_str(), room->ws.c_str(), int(room->token.size())));
    std::shared_ptr<GuestLinkPort> link = links_(*room, name_, tag);
    guestLog("link created");
    resetStats();
    guestLog("link reset");
    link->setAudioMuted(!micOn_);
    link->setVideoMuted(!camOn_);
    guestLog("link muted");
    guestLog("link monitor skipped before start");
    link->setMaxVideoBitrate(20'000'000);
    link->setVideoFPS(camera_->fps());
    // The camera outlives a single link, so its callbacks hold the link weakly; a strong pointer
    // would keep a replaced link alive.
    std::weak_ptr<GuestLinkPort> weakLink = link;
    camera_->setOnFormat([weakLink](int fps) {
        if (auto l = weakLink.lock()) l->setVideoFPS(fps);
    });
    guestLog("camera formats");
    link->setCameraFormats(camera_->formatList());
    guestLog("camera formats set");
    camera_->setOnFormatList([weakLink](const std::string& list) {
        if (auto l = weakLink.lock()) l->setCameraFormats(list);
    });
    guestLog("format list closure");
    // The link takes its delegate as a weak pointer, so events_ is what keeps the callbacks alive
    // until stopLink() lets go of them.
    events_ = std::make_shared<LinkEvents>(weak_from_this(), generation, link);
    link->setDelegate(events_);
    // One delegate carries every callback; the lines keep the setup's trace complete.
    for (const char* installed : {"host request closure", "orientation closure", "state closure", "picture closure",
                                  "network closure", "return audio closure"})
        guestLog(installed);
    guestLog("link configured");
    link_ = link;
    // Tracked per link, while wasLive_ lasts for the whole visit: the first decides how soon to
    // reconnect, the second how a refusal is read.
    linkWentLive_ = false;
    {
        // From here on the capture and audio threads find the new link.
        std::lock_guard lock(linkMutex_);
        sharedLink_ = link;
    }
    setPhase(GuestPhase::connecting);
    link->start();
    guestLog("link start requested");
    if (speedTestReading_) {
        // Reports 80 % of the measured speed as headroom: an upload of 10 Mbps is sent as 8000000.
        link->reportSpeedTest(clampToInt32(0.8 * speedTestReading_->upload), clampToInt32(0.8 * speedTestReading_->download));
        guestLog("speed settings sent");
    }
    link->reportMonitor(micOn_ ? 1 : 0, speakersOn_ ? 1 : 0);
    guestLog("link monitor sent");
    reportMonitor();
}

void GuestClient::linkState(KVLinkState state, std::uint64_t generation, const GuestLinkPort* link) {
    // The generation alone is not enough, because a reconnect replaces the link within one visit.
    // Comparing the pointer drops a late state from the link before it.
    if (generation != generation_ || !link_ || link_.get() != link) return;
    guestLog(format("link state %ld", long(state)));
    switch (state) {
    case KVLinkState::Live:
        wasLive_ = linkWentLive_ = true;
        setPhase(GuestPhase::live);
        return;
    case KVLinkState::Lost: {
        // The link is dropped but camera and microphone keep running, so a reconnect does not
        // start the devices again.
        stopLink();
        hostPictureSeen_ = false;
        waitingForSlot_ = false;
        setPhase(GuestPhase::reconnecting);
        // A link that ran is asked for again at once; one that never got in (a gateway still
        // down, or one that lost the room the host has yet to make again) after 3 s, so the
        // service and the gateway are not asked in a tight loop.
        if (linkWentLive_) {
            enter(generation);
            return;
        }
        // Taking a number for the pause itself lets leave() or a newer loop cancel it; enter()
        // then takes the next one.
        const std::uint64_t loop = ++entryLoop_;
        clock_->after(3.0, [weak = weak_from_this(), generation, loop] {
            if (auto self = weak.lock(); self && loop == self->entryLoop_) self->enter(generation);
        });
        return;
    }
    case KVLinkState::Kicked: stopMedia(GuestPhase::kicked); return;
    case KVLinkState::Closed: stopMedia(GuestPhase::closed); return;
    }
}

// Media can arrive before the Live state does, so the first picture or sound also counts as being
// live. The phase is set directly rather than through setPhase(), so that observers hear once
// about both the phase and the picture.
void GuestClient::markLive(std::uint64_t generation, const GuestLinkPort* link, bool picture) {
    if (generation != generation_ || !link_ || link_.get() != link) return;
    bool change = false;
    linkWentLive_ = true;
    if (phase_ != GuestPhase::live) {
        wasLive_ = true;
        phase_ = GuestPhase::live;
        guestLog("media live");
        change = true;
    }
    if (picture && !hostPictureSeen_) {
        hostPictureSeen_ = true;
        change = true;
    }
    if (change) changed();
}

void GuestClient::hostSlot(bool waiting, std::uint64_t generation, const GuestLinkPort* link) {
    // A repeated report of the same state is dropped without a log line or a call to the
    // observers.
    if (generation != generation_ || !link_ || link_.get() != link || waiting == waitingForSlot_) return;
    waitingForSlot_ = waiting;
    guestLog(waiting ? "waiting for a slot" : "has a slot");
    changed();
}

void GuestClient::hostMonitor(int microphone, int speakers, std::uint64_t generation, const GuestLinkPort* link) {
    // In a wish, 0 switches off, a positive value switches on and a negative one leaves the switch
    // alone. If the guest muted first, micOffByHost_ is false and a later 1 has no effect; if a 0
    // did the muting, a 1 lifts it.
    if (generation != generation_ || !link_ || link_.get() != link) return;
    // Displays are not authenticated: a wish may switch off, and on again only what a wish
    // switched off; the guest's own mute is never lifted from outside.
    if (microphone == 0 && micOn_) {
        applyMic(false);
        // Set after applyMic(), which clears the flag.
        micOffByHost_ = true;
    } else if (microphone > 0 && !micOn_ && micOffByHost_) {
        applyMic(true);
    }
    if (speakers == 0 && speakersOn_) {
        applySpeakers(false);
        speakersOffByHost_ = true;
    } else if (speakers > 0 && !speakersOn_ && speakersOffByHost_) {
        applySpeakers(true);
    }
    // Sent even when the wish was not followed, so the host learns the real position of the
    // switches.
    reportMonitor();
    changed();
}

// Clearing the host's mark here makes a guest's own press final: after it, a host's wish can no
// longer turn the microphone back on. The mute is applied both to the link and to the audio
// engine.
void GuestClient::applyMic(bool on) {
    micOn_ = on;
    micOffByHost_ = false;
    if (link_) link_->setAudioMuted(!on);
    audio_->setMicMuted(!on);
}

void GuestClient::applySpeakers(bool on) {
    speakersOn_ = on;
    speakersOffByHost_ = false;
    audio_->setOutputMuted(!on);
}

void GuestClient::setMicOn(bool on) {
    applyMic(on);
    reportMonitor();
    changed();
}

void GuestClient::setSpeakersOn(bool on) {
    applySpeakers(on);
    reportMonitor();
    changed();
}

void GuestClient::setCamOn(bool on) {
    camOn_ = on;
    if (link_) link_->setVideoMuted(!on);
    changed();
}

void GuestClient::reportMonitor() {
    if (!link_) return;
    // Link and switch positions are captured now, so the report carries the values of this moment
    // and the link stays alive until it is delivered.
    controlQueue_->async([link = link_, microphone = micOn_ ? 1 : 0, speakers = speakersOn_ ? 1 : 0] {
        link->reportMonitor(microphone, speakers);
    });
}

void GuestClient::flushControlQueue() {
    // Waits by queueing an empty task behind the earlier reports and blocking until it has run.
    controlQueue_->sync([] {});
}

// Does not go through startCamera(), which would continue to the microphone and ask for entry
// again in the middle of a visit. After a failure cameraMissing_ stays true, so another try is
// possible.
void GuestClient::retryCamera() {
    if (!cameraMissing_ || !isCallPhase(phase_)) return;
    const std::uint64_t generation = generation_;
    camera_->start([weak = weak_from_this(), generation](bool started) {
        auto self = weak.lock();
        if (!self) return;
        if (started && self->generation_ == generation) {
            self->installFrameHandler();
            self->cameraMissing_ = false;
            self->camOn_ = true;
            if (self->link_) self->link_->setVideoMuted(false);
            self->changed();
            return;
        }
        if (started && !isCallPhase(self->phase_)) self->camera_->stop();
        if (!started) guestLog("camera still unavailable: " + self->camera_->failure());
    });
}

// First sharedLink_ is cleared, so other threads stop picking up the link, then link_ is emptied
// before stop() runs. A state reported while stopping therefore finds no current link and is
// ignored. Calling this without a link is harmless.
void GuestClient::stopLink() {
    std::shared_ptr<GuestLinkPort> link;
    {
        std::lock_guard lock(linkMutex_);
        sharedLink_.reset();
    }
    link.swap(link_);
    events_.reset();
    camera_->setOnFormat({});
    camera_->setOnFormatList({});
    if (link) link->stop();
}

void GuestClient::stopMedia(GuestPhase phase) {
    stopLink();
    camera_->setOnFrame({});
    camera_->stop();
    audio_->stop();
    screen_.reset();
    resetStats();
    micOffByHost_ = speakersOffByHost_ = false;
    // Observers and onAttention come last, when media and statistics are already reset.
    // onAttention is called just for the two endings that come from the host.
    setPhase(phase);
    if ((phase == GuestPhase::kicked || phase == GuestPhase::closed) && onAttention) onAttention();
}

void GuestClient::leave() {
    if (phase_ == GuestPhase::idle && !link_) return;
    // Both numbers are raised before anything is stopped, so device starts, answers and timers
    // still under way find themselves outdated.
    ++generation_;
    ++entryLoop_;
    stopLink();
    camera_->setOnFrame({});
    camera_->stop();
    audio_->stop();
    micSilent_ = false;
    systemAudioNeeded_ = false;
    micOffByHost_ = speakersOffByHost_ = false;
    screen_.reset();
    resetStats();
    setPhase(GuestPhase::idle);
}

void GuestClient::resetStats() {
    std::lock_guard lock(statsLock_);
    statsFrames_ = 0;
    statsSince_ = clock_->now();
    // Without a previous frame, the pause between two links is not counted as a gap.
    statsLastFrame_.reset();
    statsLongGaps_ = 0;
    statsWorstGap_ = 0;
    statsUpload_ = statsDownload_ = 0;
}

void GuestClient::noteProgramFrame() {
    const double now = clock_->now();
    std::lock_guard lock(statsLock_);
    // Example: frames at 0.00, 0.03 and 0.25 s give one long gap of 0.22 s, since 0.03 s is below
    // the limit. The first frame after a reset has nothing to be compared with.
    if (statsLastFrame_ && now - *statsLastFrame_ > 0.1) {
        ++statsLongGaps_;
        statsWorstGap_ = std::max(statsWorstGap_, now - *statsLastFrame_);
    }
    statsLastFrame_ = now;
    ++statsFrames_;
}

void GuestClient::noteNetwork(double up, double down) {
    const double now = clock_->now();
    int frames = 0, gaps = 0;
    double worst = 0, elapsed = 0;
    {
        std::lock_guard lock(statsLock_);
        statsUpload_ = up;
        statsDownload_ = down;
        elapsed = now - statsSince_;
        // Reports that come sooner leave the counters running, so a line covers at least 1.8 s: 60
        // frames in 2.0 s are written as 30.0 fps. This also keeps the division below away from
        // zero.
        if (elapsed < 1.8) return;
        frames = statsFrames_;
        gaps = statsLongGaps_;
        worst = statsWorstGap_;
        // statsLastFrame_ is kept, so a gap that spans two periods is counted in the one where the
        // next frame arrives.
        statsFrames_ = statsLongGaps_ = 0;
        statsWorstGap_ = 0;
        statsSince_ = now;
    }
    // Written after the lock is released, so picture callbacks do not wait for the disk.
    writeGuestStats(format("video %.1f fps, %d gap>100ms, worst %.0f ms | up %.2f Mbps | down %.2f Mbps", frames / elapsed,
                           gaps, worst * 1000, up / 1e6, down / 1e6));
}

} // namespace korvessa
