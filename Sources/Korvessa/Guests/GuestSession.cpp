/*
 * Runs a guest visit: it measures the line, connects a link to the room, seats guests in four
 * slots and carries pictures and sound both ways. Link events arrive through Events: state, roster
 * and figures go on to the main thread, while pictures and audio are handled where they arrive.
 * The main thread owns feeds_, and updateRoutes() copies it under routeLock_ into tables that
 * media threads read. Each connect() raises linkGeneration_, which is how events from an earlier
 * link are told apart and dropped. start() makes the session the active one and stop() withdraws
 * it.
 */
#include "Korvessa/Guests/GuestSession.hpp"

#include "GuestLink/Link/KVHostLink.hpp"
#include "GuestLink/Rtc/RtcPeer.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestSlotPictures.hpp"
#include "Korvessa/Guests/GuestStillStore.hpp"
#include "Korvessa/Guests/SpeedTest.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/MemoryPolicy.hpp"
#include "Platform/Qt/QtHandOver.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <tuple>

namespace korvessa {

namespace {

constexpr const char* kApprovalKey = "korvessa.guest.approval";

// 128 random bits in hex.
std::string freshSecret() {
    std::random_device random;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // The zero padding keeps each 32-bit draw at exactly eight digits, which with the
        // terminator fill part[9]. Four draws always give 32 characters.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        text += part;
    }
    return text;
}
// The order matters: a guest without a remembered slot gets the first free one in this list.
constexpr std::array<const char*, 4> kSlots {"guest1", "guest2", "guest3", "guest4"};

// "20 seconds" in the interface language, its plural included.
std::string secondsText(int seconds) {
    // ICU functions do nothing once the status holds a failure, so one check after the last call
    // covers the whole chain. On failure the text is the plain "20 s" form.
    UErrorCode status = U_ZERO_ERROR;
    const icu::MeasureFormat format(icu::Locale(std::string(AppLanguage::current().rawValue()).c_str()), UMEASFMT_WIDTH_WIDE, status);
    const icu::Measure amount(icu::Formattable(static_cast<int32_t>(seconds)), icu::MeasureUnit::createSecond(status), status);
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(&amount, 1, text, position, status);
    if (U_FAILURE(status))
        return std::to_string(seconds) + " s";
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Guards the active session and the vertical flag. It is not recursive, and publishSlot() takes it
// inside its callback, so nothing may publish slots while holding it.
std::mutex& activeLock() {
    static std::mutex lock;
    return lock;
}
// A strong reference: it keeps a started session alive until stop() clears it or another session
// takes its place.
std::shared_ptr<GuestSession>& activeSession() {
    static std::shared_ptr<GuestSession> session;
    return session;
}
// Atomic, so publishSlot() can read the pointer from a media thread without taking activeLock().
std::atomic<std::shared_ptr<GuestSlotPictures>>& slotPictures() {
    static std::atomic<std::shared_ptr<GuestSlotPictures>> pictures;
    return pictures;
}
bool& verticalFlag() {
    static bool vertical = false;
    return vertical;
}

// The last successful measurement in bits per second, shared by all sessions of the process.
// start() reuses it for 600 seconds.
struct CachedSpeed {
    double up = 0, down = 0;
    std::chrono::system_clock::time_point at;
};
std::mutex& speedLock() {
    static std::mutex lock;
    return lock;
}
std::optional<CachedSpeed>& cachedSpeed() {
    static std::optional<CachedSpeed> cached;
    return cached;
}

// Settings and measured rates are clamped into what the link's setters take.
std::int32_t to32(double value) {
    // Written as a negated test so that NaN gives 0 too, as zero and negative values do.
    if (!(value > 0))
        return 0;
    // The limit is tested before the cast, because converting an out-of-range double to an integer
    // is undefined. 3e9 gives 2147483647.
    return value >= double(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                    : static_cast<std::int32_t>(value);
}
std::int32_t setting(const char* key, std::int64_t fallback) {
    return to32(static_cast<double>(GuestQuality::value(key, fallback)));
}

// Width in the upper 32 bits and height in the lower, so that one atomic holds both and a reader
// never sees the width of one picture with the height of another. 1280 by 720 is stored as 1280 *
// 2^32 + 720, and GuestFeed::size() splits it again.
std::uint64_t packSize(int width, int height) {
    return (std::uint64_t(std::uint32_t(width)) << 32) | std::uint32_t(height);
}

// The sense turns round here: the host's choice says "off", the link's number says "on". No choice
// gives -1, off gives 0 and not off gives 1.
std::int32_t monitorValue(std::optional<bool> off) {
    if (!off)
        return -1;
    return *off ? 0 : 1;
}

} // namespace

std::atomic<int> GuestSession::outputFPS_ {30};
std::atomic<double> GuestSession::programInterval_ {1.0 / 31.0};
std::atomic<int> GuestSession::programRate_ {30};

// ---------------------------------------------------------------------------------------------
// GuestFeed

GuestFeed::GuestFeed(std::string id_, std::string slot_, std::string name_, std::string tag_)
    : id(std::move(id_)), slot(std::move(slot_)), name(std::move(name_)), tag(std::move(tag_)),
      size_(packSize(1280, 720)) {}

std::pair<int, int> GuestFeed::size() const {
    const std::uint64_t packed = size_.load();
    return {int(packed >> 32), int(packed & 0xffffffffu)};
}

void GuestFeed::setSize(int width, int height) { size_.store(packSize(width, height)); }

// Runs for each decoded picture. The picture and its time change under one lock, so pictures()
// never pairs a new picture with an old time.
void GuestFeed::store(const PixelBuffer& newPicture) {
    std::lock_guard guard(lock);
    const double now = HostClock::nowSeconds();
    picture = newPicture;
    pictureAt = now;
    ++arrived;
    if (countedSince == 0)
        countedSince = now;
    // The rate is taken over the real time elapsed, which is at least 5 seconds: 180 pictures in 6
    // seconds log 30.0. The check runs only when a picture arrives, so a silent guest logs
    // nothing.
    if (now - countedSince >= 5) {
        char line[160];
        std::snprintf(line, sizeof line, "Korvessa guest %s: %.1f pictures/s decoded", slot.c_str(),
                      double(arrived) / (now - countedSince));
        SystemLog::info(line);
        arrived = 0;
        countedSince = now;
    }
}

void GuestFeed::setStill(PixelBuffer newPicture, std::optional<QImage> image) {
    std::lock_guard guard(lock);
    // Noted before the move below empties newPicture. Without a still the pin is dropped, so that
    // a pin never stands without a picture to show.
    const bool none = !newPicture;
    stillPicture = std::move(newPicture);
    stillImage = std::move(image);
    if (none)
        stillPinnedValue = false;
}

// Copies everything under one lock, so the caller can choose between picture and still later
// without holding it.
GuestFeed::Pictures GuestFeed::pictures() const {
    std::lock_guard guard(lock);
    return {picture, stillPicture, stillImage, stillPinnedValue, pictureAt, audioAt};
}

// ---------------------------------------------------------------------------------------------
// The link's delegate: one per link, carrying that link's generation.

class GuestSession::Events : public KVHostLinkDelegate {
public:
    // Holds the session weakly: the session owns its link and this delegate, and a strong
    // reference back would be a cycle.
    Events(std::weak_ptr<GuestSession> session, std::int64_t generation)
        : session_(std::move(session)), generation_(generation) {}

    void onState(KVLinkState state) override {
        const auto generation = generation_;
        post([state, generation](GuestSession& s) { s.linkState(state, generation); });
    }
    void onRoster(const std::vector<KVLinkGuest>& guests) override {
        const auto generation = generation_;
        // The generation is compared on the main thread, after the hand-over, because the link may
        // have been replaced or the session stopped while the roster was on its way.
        post([guests, generation](GuestSession& s) {
            if (generation == s.linkGeneration_.load() && !s.stopped_)
                s.reconcile(guests);
        });
    }
    void onNetwork(double up, double down, double program) override {
        if (auto s = session_.lock())
            s->roomFigures(up, down, program, generation_);
    }
    // Pictures go straight to the session on the calling thread, without a hop to the main thread.
    // The local shared pointer keeps the session alive for the length of the call.
    void onGuestPicture(const std::string& guest, const PixelBuffer& picture) override {
        if (auto s = session_.lock())
            s->guestPicture(guest, picture, generation_);
    }
    void onGuestAudio(const std::string& guest, const float* samples, std::int32_t frames) override {
        if (auto s = session_.lock())
            s->guestAudio(guest, samples, frames, generation_);
    }
    void onGuestNetwork(const std::string& guest, const KVLinkNetwork& network) override {
        if (auto s = session_.lock())
            s->guestNetwork(guest, network, generation_);
    }
    void onGuestMediaStalled(const std::string& guest, bool stalled) override {
        if (auto s = session_.lock())
            s->guestMediaStalled(guest, stalled, generation_);
    }

private:
    void post(std::function<void(GuestSession&)> work) {
        if (auto s = session_.lock())
            s->post(std::move(work));
    }
    std::weak_ptr<GuestSession> session_;
    std::int64_t generation_;
};

// ---------------------------------------------------------------------------------------------
// Lifecycle

std::shared_ptr<GuestSession> GuestSession::create(GuestRoomService::Room room, GuestServiceEndpoint service) {
    // The session must be owned by a shared_ptr from the start, as start() calls
    // shared_from_this() and the callbacks rely on weak_from_this().
    return std::shared_ptr<GuestSession>(new GuestSession(std::move(room), std::move(service)));
}

// The secret is made once per session and given to every link it opens, so a reconnect presents
// the same one.
GuestSession::GuestSession(GuestRoomService::Room room, GuestServiceEndpoint service)
    : room_(std::move(room)), endpoint_(std::move(service)), roomSecret_(freshSecret()), requireApproval_(approvalDefault()) {}

GuestSession::~GuestSession() {
    // The timers belong to the main thread; a media thread may drop the last reference.
    for (auto* timer : {liveTimer_.release(), requestTimer_.release()})
        if (timer)
            timer->deleteLater();
    // Covers a session that is dropped while it still has a link; after stop() the pointer is
    // already empty.
    if (link_)
        link_->stop();
}

void GuestSession::post(std::function<void(GuestSession&)> work) {
    // Only a weak reference travels with the work: a session that dies first is not kept alive,
    // and the work is skipped. Work that depends on the current link must compare the generation
    // itself.
    std::weak_ptr<GuestSession> weak = weak_from_this();
    qt::onMainThread([weak, work = std::move(work)] {
        if (auto s = weak.lock())
            work(*s);
    });
}

template <class Work> void GuestSession::background(Work work) {
    GuestRoomService::background(std::move(work));
}

// Registers the session first, so that the slots it publishes count as the active session's.
// Connecting follows at once with a fresh cached speed, otherwise after the speed test. The two
// timers start without waiting for either.
void GuestSession::start() {
    {
        // The scope ends before publishSlots(), which takes this same lock and would otherwise
        // deadlock.
        std::lock_guard guard(activeLock());
        activeSession() = shared_from_this();
    }
    publishSlots();
    status_ = L10n::t("guest.opening");
    changed();

    std::optional<CachedSpeed> cached;
    {
        std::lock_guard guard(speedLock());
        cached = cachedSpeed();
    }
    // A measurement 599 seconds old is still used; at 600 seconds the line is measured again.
    if (cached && std::chrono::system_clock::now() - cached->at < std::chrono::seconds(600)) {
        speedTest_ = Figures {cached->up, cached->down};
        connect();
    } else {
        std::weak_ptr<GuestSession> weak = weak_from_this();
        const GuestServiceEndpoint endpoint = endpoint_;
        // The test blocks, so it runs on the service threads with its own copy of the endpoint and
        // a weak session. The session is looked up again on the main thread, as it may have been
        // stopped meanwhile.
        background([weak, endpoint] {
            const auto result = SpeedTest::run(endpoint);
            qt::onMainThread([weak, result] {
                auto s = weak.lock();
                if (!s || s->stopped_)
                    return;
                // A failed test is neither cached nor fatal: connect() then runs without
                // speedTest_ and sets no initial bitrates.
                if (result) {
                    char line[160];
                    std::snprintf(line, sizeof line, "Korvessa Studio: speed test %.2f Mbps up, %.2f Mbps down",
                                  result->up / 1e6, result->down / 1e6);
                    SystemLog::info(line);
                    s->speedTest_ = Figures {result->up, result->down};
                    std::lock_guard guard(speedLock());
                    cachedSpeed() = CachedSpeed {result->up, result->down, std::chrono::system_clock::now()};
                }
                s->connect();
            });
        });
    }

    std::weak_ptr<GuestSession> weak = weak_from_this();
    // Every 2 seconds the door is asked for waiting guests and every second the pictures are
    // checked for a standstill. Both callbacks hold the session weakly, so the timers do not keep
    // it alive.
    requestTimer_ = std::make_unique<QTimer>();
    requestTimer_->setInterval(2000);
    QObject::connect(requestTimer_.get(), &QTimer::timeout, [weak] {
        if (auto s = weak.lock())
            s->poll();
    });
    requestTimer_->start();
    liveTimer_ = std::make_unique<QTimer>();
    liveTimer_->setInterval(1000);
    QObject::connect(liveTimer_.get(), &QTimer::timeout, [weak] {
        if (auto s = weak.lock())
            s->watchPictures();
    });
    liveTimer_->start();
}

// The smaller of the chosen rate and the output's rate: 60 chosen with an output of 30 gives 30,
// and 25 chosen gives 25. An output rate of 0 or less sets no limit.
int GuestSession::programFPS() {
    const int wanted = setting(GuestQuality::programFPSKey, GuestQuality::programFPSDefault);
    const int output = outputFPS_.load();
    return output > 0 && output < wanted ? output : wanted;
}

// Shared by connect() and applyQuality(), so a new link and a running one read the settings in the
// same way.
void GuestSession::configureEncoder(KVHostLink& link, int fps) {
    KVHostProgramSettings settings;
    settings.fps = std::max(fps, 1);
    settings.keyFrameSeconds = double(GuestQuality::value(GuestQuality::keyFrameKey, GuestQuality::keyFrameDefault));
    settings.constantBitrate = GuestQuality::value(GuestQuality::constantKey, GuestQuality::constantDefault) == 1;
    // The setting is a percentage: 150 becomes a factor of 1.5.
    settings.peakFactor = double(GuestQuality::value(GuestQuality::peakKey, GuestQuality::peakDefault)) / 100.0;
    settings.priority = setting(GuestQuality::priorityKey, GuestQuality::priorityDefault);
    settings.tenBit = GuestQuality::value(GuestQuality::profileKey, GuestQuality::profileDefault) == 1;
    link.setProgramSettings(settings);
}

// Builds a fresh link from the room and the present settings. Everything is set before
// link->start(), so the link begins with its delegate, secret and limits in place.
void GuestSession::connect() {
    if (stopped_)
        return;
    KVLinkRoom linkRoom;
    linkRoom.ws = room_.janusWS;
    linkRoom.token = room_.janusToken;
    linkRoom.room = room_.room;
    linkRoom.pin = room_.pin;
    linkRoom.iceServers = nlohmann::json::array();
    // The service's list is passed on only when it is an array of objects; a single entry of
    // another kind leaves the link with an empty list.
    if (room_.iceServers.is_array() &&
        std::all_of(room_.iceServers.begin(), room_.iceServers.end(), [](const auto& s) { return s.is_object(); }))
        linkRoom.iceServers = room_.iceServers;

    // Raised before the link exists: from here on, events carrying the earlier number are ignored,
    // and the new delegate carries this one.
    const std::int64_t generation = ++linkGeneration_;
    auto link = KVHostLink::create(std::move(linkRoom));
    link->setProgramMaxEdge(setting(GuestQuality::programEdgeKey, GuestQuality::programEdgeDefault));
    link->setMaxProgramBitrate(to32(double(GuestQuality::programBitrate())));
    configureEncoder(*link, programFPS());
    // This request names no guest and so states the general wish. reconcile() adds the wishes kept
    // for single guests, by id.
    link->requestCamera(setting(GuestQuality::cameraEdgeKey, GuestQuality::cameraEdgeDefault),
                        setting(GuestQuality::cameraFPSKey, GuestQuality::cameraFPSDefault), 0,
                        setting(GuestQuality::cameraShapeKey, GuestQuality::cameraShapeDefault));
    link->setRoomSecret(roomSecret_);
    events_ = std::make_shared<Events>(weak_from_this(), generation);
    link->setDelegate(events_);
    // Starts both directions at 80 percent of the measured line, which leaves headroom: 10 Mbps up
    // gives a program start of 8,000,000 bits per second.
    if (speedTest_) {
        link->setProgramInitialBitrate(to32(speedTest_->up * 0.8));
        link->setGuestCameraInitialBitrate(to32(speedTest_->down * 0.8));
    }
    link_ = link;
    link->start();
}

void GuestSession::linkState(KVLinkState state, std::int64_t generation) {
    if (stopped_ || generation != linkGeneration_.load())
        return;
    if (state == KVLinkState::Lost || state == KVLinkState::Kicked) {
        ready_ = false;
        status_ = L10n::t("guest.reconnecting");
        // The link is taken out and the routes rebuilt before it is stopped, so the media threads
        // find no link to send on. The feeds stay, which lets guests keep their slots through a
        // reconnect.
        auto old = std::move(link_);
        link_.reset();
        updateRoutes();
        changed();
        if (old)
            old->stop();
        std::weak_ptr<GuestSession> weak = weak_from_this();
        // Tries again after 3 seconds. The test for link_ matters when several losses queued
        // several retries: the first one connects and the others do nothing.
        QTimer::singleShot(3000, QCoreApplication::instance(), [weak] {
            if (auto s = weak.lock(); s && !s->stopped_ && !s->link_)
                s->connect();
        });
    } else if (state == KVLinkState::Live) {
        // Remembered for stop(), which destroys a room on the gateway only if a link of this
        // session made it.
        if (link_ && link_->madeRoom())
            roomMade_ = true;
        ready_ = true;
        status_.clear();
        updateRoutes();
        changed();
    }
}

// Withdraws the session before taking it apart, so that no new sender finds it as the active one.
// Then the timers, link, feeds and routes go, in that order, and the room is closed at the
// service.
void GuestSession::stop() {
    bool wasActive = false;
    {
        std::lock_guard guard(activeLock());
        // Another session may have started since; only this session's own registration is cleared.
        if (activeSession().get() == this) {
            activeSession().reset();
            wasActive = true;
        }
    }
    stopped_ = true;
    liveTimer_.reset();
    requestTimer_.reset();
    // Has to come before link_ is moved away below. It keeps only a weak reference, so it does not
    // delay the link's end.
    if (link_) returnMemoryOnceGone(link_);
    if (link_ && roomMade_) {
        // The room this session made again goes with it: the link leaves once it is gone.
        std::shared_ptr<KVHostLink> leaving = std::move(link_);
        const auto stopOnMain = [leaving] { qt::onMainThread([leaving] { leaving->stop(); }); };
        // The callback stops the link once the room is gone, and the timer stops it after 3
        // seconds if no callback comes. Both may fire, so stop() can reach the link twice.
        leaving->destroyRoom(stopOnMain);
        QTimer::singleShot(3000, QCoreApplication::instance(), [leaving] { leaving->stop(); });
    } else if (link_) {
        link_->stop();
        link_.reset();
    }
    link_.reset();
    // A picture buffer may outlive feeds_ in a feed that a media thread still holds, so it is
    // released here by hand.
    for (const auto& feed : feeds_) {
        std::lock_guard guard(feed->lock);
        feed->picture = {};
        feed->pictureAt = 0;
    }
    feeds_.clear();
    updateRoutes();
    // The publishing in updateRoutes() yields no pictures any more, since this session is no
    // longer active, so the slots are blanked here directly. If it was not the active one, they
    // are left alone, as they may show another session.
    if (const auto pictures = slotPictures().load(); pictures && wasActive)
        for (const char* slot : kSlots)
            pictures->show(slot, [] { return std::optional<PixelBuffer>(PixelBuffer {}); });
    ready_ = false;
    roomNetwork_.reset();
    onRoomNetwork();
    GuestRoomService(endpoint_).close(room_.code);
    onSlots();
}

// A visit's encoders, peers and pipelines free their memory as they wind down on threads of
// their own, and the heaps keep those pages resident until asked: after a long visit at a high
// rate that is hundreds of MB held with the room closed. Once the link and its peers are gone
// the free pages go back. A look every 100 ms on a background queue, for at most 30 s; at quit
// the queues drop delayed work, and nothing is handed back.
static void handBackFreePagesOnceGone(std::weak_ptr<KVHostLink> gone, std::chrono::steady_clock::time_point until) {
    // Both must be over: the link itself destroyed and no peer teardown pending. The waiting task
    // holds the link weakly and so cannot keep it alive.
    if ((!gone.expired() || rtc::PendingTeardowns() > 0) && std::chrono::steady_clock::now() < until) {
        DispatchQueue::global(QoS::background).asyncAfter(std::chrono::milliseconds(100), [gone = std::move(gone), until] {
            handBackFreePagesOnceGone(gone, until);
        });
        return;
    }
    // Also reached when the 30 seconds run out with something still winding down; what is free by
    // then goes back.
    returnFreeMemory();
}

void GuestSession::returnMemoryOnceGone(const std::shared_ptr<KVHostLink>& link) {
    handBackFreePagesOnceGone(link, std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

// ---------------------------------------------------------------------------------------------
// The door

bool GuestSession::approvalDefault() {
    // Without a stored boolean, approval is required: a missing or malformed setting keeps the
    // door shut.
    const auto stored = UserDefaults::standard().object(kApprovalKey);
    return stored && stored->is_boolean() ? stored->get<bool>() : true;
}

// Asks for the waiting list in the background, one request at a time: while polling_ is set,
// further timer ticks return at once, so a slow service does not pile up calls.
void GuestSession::poll() {
    if (!requireApproval_ || polling_)
        return;
    polling_ = true;
    std::weak_ptr<GuestSession> weak = weak_from_this();
    const GuestServiceEndpoint endpoint = endpoint_;
    const std::string code = room_.code;
    background([weak, endpoint, code] {
        auto list = GuestRoomService(endpoint).requests(code);
        qt::onMainThread([weak, list = std::move(list)] {
            auto s = weak.lock();
            if (!s)
                return;
            // Cleared before any of the returns below; left set, it would end polling for the rest
            // of the session.
            s->polling_ = false;
            // The switch may have been turned off during the call, a failed call keeps the old
            // list, and an unchanged list causes no redraw.
            if (!s->requireApproval_ || !list || *list == s->pending_)
                return;
            std::vector<std::string> oldIds;
            for (const auto& r : s->pending_)
                oldIds.push_back(r.id);
            s->pending_ = *list;
            // Beeps only for an id that was not in the previous list, so a guest who goes on
            // waiting rings once and one who leaves the list rings not at all.
            const bool knock = std::any_of(list->begin(), list->end(), [&](const auto& r) {
                return std::find(oldIds.begin(), oldIds.end(), r.id) == oldIds.end();
            });
            // QApplication::beep() needs a widgets application; under a plain QCoreApplication the
            // cast gives null and the sound is skipped.
            if (knock && qobject_cast<QApplication*>(QCoreApplication::instance()))
                QApplication::beep();
            s->changed();
        });
    });
}

// Takes effect here and in the settings at once, before the service has answered. If the service
// refuses, the background call puts both back and shows the failure. The list cleared by turning
// approval off is then filled again by the next poll().
void GuestSession::setRequireApproval(bool on) {
    requireApproval_ = on;
    UserDefaults::standard().set(kApprovalKey, on);
    if (!on)
        pending_.clear();
    changed();
    std::weak_ptr<GuestSession> weak = weak_from_this();
    const GuestServiceEndpoint endpoint = endpoint_;
    const std::string code = room_.code;
    background([weak, endpoint, code, on] {
        const bool ok = GuestRoomService(endpoint).setApproval(code, on);
        if (ok)
            return;
        qt::onMainThread([weak, on] {
            auto s = weak.lock();
            if (!s)
                return;
            s->requireApproval_ = !on;
            UserDefaults::standard().set(kApprovalKey, !on);
            s->status_ = L10n::t("guest.failed");
            s->changed();
        });
    });
}

void GuestSession::decide(const GuestRoomService::Request& request, bool admit) {
    // The request may live in a list that changed() rebuilds (the panel's door): take the id first.
    const std::string id = request.id;
    // The guest leaves the list before the service has answered, and the answer is not looked at.
    // A request that the service still lists comes back with a later poll().
    std::erase_if(pending_, [&](const auto& r) { return r.id == id; });
    changed();
    const GuestServiceEndpoint endpoint = endpoint_;
    const std::string code = room_.code;
    background([endpoint, code, id, admit] { GuestRoomService(endpoint).decide(code, id, admit); });
}

// Only asks the service. The feed and its slot stay until a roster without this guest reaches
// reconcile().
void GuestSession::kick(const std::string& slot) {
    const auto f = feed(slot);
    if (!f)
        return;
    const GuestServiceEndpoint endpoint = endpoint_;
    const std::string code = room_.code, tag = f->tag, id = f->id;
    background([endpoint, code, tag, id] { GuestRoomService(endpoint).kick(code, tag, id); });
}

// ---------------------------------------------------------------------------------------------
// Quality

void GuestSession::applyQuality() {
    // The pacing values are stored even with no session running, because sendProgram() reads the
    // rate from the shared atomic at every picture.
    const int fps = programFPS();
    // Slightly shorter than one frame: at 30 pictures a second it is 0.031 seconds against the
    // 0.0333 between pictures.
    programInterval_.store(0.93 / std::max(fps, 1));
    programRate_.store(std::max(fps, 1));
    std::shared_ptr<GuestSession> session;
    {
        std::lock_guard guard(activeLock());
        session = activeSession();
    }
    // With no session or during a reconnect there is nothing to update: connect() reads the same
    // settings when it builds the next link.
    std::shared_ptr<KVHostLink> link = session ? session->link_ : nullptr;
    if (!link)
        return;
    link->setProgramMaxEdge(setting(GuestQuality::programEdgeKey, GuestQuality::programEdgeDefault));
    link->setMaxProgramBitrate(to32(double(GuestQuality::programBitrate())));
    configureEncoder(*link, fps);
    link->requestCamera(setting(GuestQuality::cameraEdgeKey, GuestQuality::cameraEdgeDefault),
                        setting(GuestQuality::cameraFPSKey, GuestQuality::cameraFPSDefault), 0,
                        setting(GuestQuality::cameraShapeKey, GuestQuality::cameraShapeDefault));
    qt::onMainThread([] { onShapeChange().send(); });
}

Signal<>& GuestSession::onShapeChange() {
    static Signal<> changes;
    return changes;
}

std::shared_ptr<GuestSession> GuestSession::active() {
    std::lock_guard guard(activeLock());
    return activeSession();
}

void GuestSession::setVerticalProgram(bool vertical) {
    std::lock_guard guard(activeLock());
    verticalFlag() = vertical;
}

bool GuestSession::verticalProgram() {
    std::lock_guard guard(activeLock());
    return verticalFlag();
}

std::shared_ptr<KVHostLinkDelegate> GuestSession::linkEventsForTesting(std::int64_t generation) {
    // Gives a test the same delegate a link would get, with a generation of its choosing, so that
    // events from an outdated link can be played too.
    return std::make_shared<Events>(weak_from_this(), generation);
}

void GuestSession::activateForTesting() {
    {
        std::lock_guard guard(activeLock());
        activeSession() = shared_from_this();
    }
    publishSlots();
}

void GuestSession::forgetSpeedTestForTesting() {
    std::lock_guard guard(speedLock());
    cachedSpeed().reset();
}

// ---------------------------------------------------------------------------------------------
// Roster and slots

int GuestSession::slotNumber(const std::string& slot) {
    // Reads the digits after "guest": "guest3" gives 3. Anything else gives 1, such as "guest"
    // alone, "guest2b" or "guest0", so the result is never below 1.
    if (slot.rfind("guest", 0) != 0 || slot.size() == 5)
        return 1;
    int number = 0;
    const char* first = slot.data() + 5;
    const char* last = slot.data() + slot.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return 1;
    return std::max(number, 1);
}

std::shared_ptr<GuestFeed> GuestSession::feed(const std::string& slot) const {
    for (const auto& f : feeds_)
        if (f->slot == slot)
            return f;
    return nullptr;
}

void GuestSession::sortFeeds() {
    std::stable_sort(feeds_.begin(), feeds_.end(),
                     [](const auto& a, const auto& b) { return slotNumber(a->slot) < slotNumber(b->slot); });
}

void GuestSession::changed() {
    onChange();
}

void GuestSession::slotsChanged() {
    onSlots();
}

// Shows a sentence for 12 seconds. Each announcement takes a new number, and the delayed clearing
// acts only if its number is still the latest, so an earlier timer cannot wipe a later text.
void GuestSession::announce(std::string text) {
    announcement_ = std::move(text);
    const std::uint64_t said = ++announcements_;
    DispatchQueue::main().asyncAfter(std::chrono::seconds(12), [weak = weak_from_this(), said] {
        auto s = weak.lock();
        if (!s || s->announcements_ != said)
            return;
        s->announcement_.clear();
        s->changed();
    });
    QApplication::beep();
}

std::string GuestSession::mediaNotice() const {
    std::string out;
    for (const auto& f : feeds_)
        if (f->reconnecting)
            out += (out.empty() ? "" : "\n") + L10n::t("guest.stalled", f->name, slotNumber(f->slot));
    return out;
}

// Brings the feeds in line with the link's roster. Guests who left go first, so their slots are
// free for newcomers in the same pass. Then known guests are updated, and new ones are seated or
// left waiting. Routes are rebuilt before the listeners are told.
void GuestSession::reconcile(const std::vector<KVLinkGuest>& roster) {
    std::vector<std::string> ids;
    for (const auto& g : roster)
        ids.push_back(g.identifier);
    const std::size_t before = feeds_.size();
    std::vector<std::string> said;
    const double now = HostClock::nowSeconds();
    std::erase_if(feeds_, [&](const std::shared_ptr<GuestFeed>& f) {
        if (std::find(ids.begin(), ids.end(), f->id) != ids.end())
            return false;
        // The link gives up on a guest whose media stays away: the host is told why it went.
        if (f->reconnecting && now - f->stalledAt >= KVHostLink::kMediaGoneSeconds - KVHostLink::kMediaStalledSeconds - 1)
            said.push_back(L10n::t("guest.stalledGone", f->name, slotNumber(f->slot), secondsText(int(KVHostLink::kMediaGoneSeconds))));
        // A media thread may still hold this feed, so its picture is dropped under the lock and
        // does not wait for the last reference.
        std::lock_guard guard(f->lock);
        f->picture = {};
        f->pictureAt = 0;
        return true;
    });
    bool didChange = feeds_.size() != before;
    const std::vector<std::string> waitedBefore = waitingIds_;
    std::vector<std::string> waiting, waitingIds;

    // The guest's report has three states: negative is unknown, 0 is false and anything above is
    // true.
    auto reported = [](std::int32_t v) -> std::optional<bool> {
        if (v < 0)
            return std::nullopt;
        return v > 0;
    };
    for (const auto& g : roster) {
        const std::string name = g.name.empty() ? L10n::t("source.guest") : g.name;
        const auto formats = GuestCameraFormat::parse(g.cameraFormats);
        const auto mic = reported(g.monitorMicrophone), speakers = reported(g.monitorSpeakers);
        const auto present = std::find_if(feeds_.begin(), feeds_.end(), [&](const auto& f) { return f->id == g.identifier; });
        if (present != feeds_.end()) {
            GuestFeed& f = **present;
            // Changes are compared field by field, so a repeated, identical roster sends no
            // notices.
            if (f.name != name || f.tag != g.tag || f.formats != formats) {
                f.name = name;
                f.tag = g.tag;
                f.formats = formats;
                didChange = true;
            }
            if (f.guestMic != mic || f.guestSpeakers != speakers) {
                f.guestMic = mic;
                f.guestSpeakers = speakers;
                didChange = true;
            }
            if (f.videoCodec != g.videoCodec) {
                f.videoCodec = g.videoCodec;
                didChange = true;
            }
            continue;
        }
        // Worked out afresh for each newcomer, as the one before may just have taken a slot. With
        // three guests seated and two arriving, the first in roster order gets the fourth slot and
        // the second waits.
        std::vector<std::string> free;
        for (const char* slot : kSlots)
            if (!feed(slot))
                free.emplace_back(slot);
        // The slot rule stays: a guest with no free slot waits in the room for one.
        if (free.empty()) {
            waiting.push_back(name);
            waitingIds.push_back(g.identifier);
            continue;
        }
        // Choices are kept by name and tag and not by id, because the id changes on a rejoin. Two
        // guests with the same key share what is remembered, and the second then takes another
        // free slot.
        const std::string key = guestKey(name, g.tag);
        std::string slot = free.front();
        if (auto remembered = slotChoice_.find(key);
            remembered != slotChoice_.end() && std::find(free.begin(), free.end(), remembered->second) != free.end())
            slot = remembered->second;
        // Remembered for the room's life, so that a guest coming back under a new id (a rejoin,
        // or everyone after the gateway restarted) finds the slot its scenes show.
        slotChoice_[key] = slot;

        auto f = std::make_shared<GuestFeed>(g.identifier, slot, name, g.tag);
        if (auto image = GuestStillStore::shared().image(key)) {
            f->setStill(GuestStillImage::buffer(*image, 1920), image);
            std::lock_guard guard(f->lock);
            // A remembered pin holds only if a picture could really be made from the stored image.
            f->stillPinnedValue = stillPinnedChoice_[key] && bool(f->stillPicture);
        }
        f->formats = formats;
        f->guestMic = mic;
        f->guestSpeakers = speakers;
        f->videoCodec = g.videoCodec;
        // The kept wishes go out again with the present id; the link knows nothing of what was
        // asked for an earlier one.
        if (auto c = cameraChoice_.find(key); c != cameraChoice_.end()) {
            f->wantEdge = c->second.edge;
            f->wantFPS = c->second.fps;
            f->wantShort = c->second.shortEdge;
            if (link_)
                link_->requestCamera(c->second.edge, c->second.fps, c->second.shortEdge, f->id);
        }
        if (auto e = encoderChoice_.find(key); e != encoderChoice_.end()) {
            f->wantEncoder = e->second;
            if (link_)
                link_->requestCameraEncoder(f->id, EncoderWish {e->second.kbps, e->second.mode, e->second.keyFrame,
                                                                 e->second.peak, e->second.priority, e->second.profile});
        }
        // The feed has to be in the list before the monitor choices are applied, since the setters
        // look it up by slot.
        feeds_.push_back(f);
        if (auto m = monitorChoice_.find(key); m != monitorChoice_.end()) {
            // A copy, because setGuestMic() and setGuestSpeakers() rewrite this very entry of
            // monitorChoice_.
            const Monitor choice = m->second;
            if (choice.mic)
                setGuestMic(slot, choice.mic);
            if (choice.speakers)
                setGuestSpeakers(slot, choice.speakers);
        }
        // Only a guest who was waiting at the last roster is announced; one who is seated on
        // arrival is not.
        if (std::find(waitedBefore.begin(), waitedBefore.end(), g.identifier) != waitedBefore.end())
            said.push_back(L10n::t("guest.tookSlot", name, slotNumber(slot)));
        didChange = true;
    }
    // Both run on every roster, changed or not, so the routes match the feeds before any listener
    // asks for them.
    sortFeeds();
    updateRoutes();
    if (waiting != waiting_) {
        waiting_ = std::move(waiting);
        didChange = true;
    }
    // Each guest's own window says whether it waits for a slot.
    if (link_)
        for (const auto& g : roster)
            link_->setWaitingForSlot(g.identifier, std::find(waitingIds.begin(), waitingIds.end(), g.identifier) != waitingIds.end());
    waitingIds_ = std::move(waitingIds);
    if (!said.empty()) {
        std::string text;
        for (const auto& sentence : said)
            text += (text.empty() ? "" : " ") + sentence;
        announce(std::move(text));
    }
    if (didChange) {
        changed();
        slotsChanged();
    }
}

// Moves a guest to a slot, or swaps two: moving guest1 onto an occupied guest3 sends the other
// guest to guest1. Both choices are remembered, so a rejoin keeps the new order. Returns false
// when nothing was moved.
bool GuestSession::moveGuest(const std::string& from, const std::string& to) {
    if (from == to)
        return false;
    const auto moved = feed(from);
    if (!moved || to.rfind("guest", 0) != 0)
        return false;
    // A name outside the four slots is refused: its sound and picture would have nowhere to go.
    if (std::find(kSlots.begin(), kSlots.end(), to) == kSlots.end())
        return false;
    const auto other = feed(to);
    moved->slot = to;
    slotChoice_[guestKey(moved->name, moved->tag)] = to;
    if (other) {
        other->slot = from;
        slotChoice_[guestKey(other->name, other->tag)] = from;
    }
    sortFeeds();
    // From here on pictures and sound arriving under a guest's unchanged id go to the new slot.
    updateRoutes();
    changed();
    slotsChanged();
    return true;
}

void GuestSession::setCamera(const std::string& slot, std::int32_t edge, std::int32_t fps, std::int32_t shortEdge) {
    const auto f = feed(slot);
    if (!f)
        return;
    f->wantEdge = edge;
    f->wantFPS = fps;
    f->wantShort = shortEdge;
    const std::string key = guestKey(f->name, f->tag);
    Camera request {0, 0, shortEdge};
    // Zero for both edge and rate withdraws the choice: it is forgotten for rejoins, yet the zeros
    // still go to the guest.
    if (edge != 0 || fps != 0) {
        request = Camera {edge, fps, shortEdge};
        cameraChoice_[key] = request;
    } else {
        cameraChoice_.erase(key);
    }
    if (link_)
        link_->requestCamera(request.edge, request.fps, request.shortEdge, f->id);
    changed();
}

void GuestSession::setEncoder(const std::string& slot, const GuestEncoderSettings& wish) {
    const auto f = feed(slot);
    if (!f)
        return;
    f->wantEncoder = wish;
    const std::string key = guestKey(f->name, f->tag);
    if (wish.any())
        encoderChoice_[key] = wish;
    else
        encoderChoice_.erase(key);
    // The all-zero wish goes out too: the guest chooses again.
    if (link_)
        link_->requestCameraEncoder(f->id, EncoderWish {wish.kbps, wish.mode, wish.keyFrame, wish.peak, wish.priority, wish.profile});
    changed();
}

void GuestSession::setGuestMic(const std::string& slot, std::optional<bool> off) {
    const auto f = feed(slot);
    if (!f)
        return;
    f->micOff = off;
    // A definite choice also sets the host's own mute, so guestAudio() drops the sound at once
    // without waiting for the guest to comply. Withdrawing the choice leaves the mute as it was.
    if (off)
        f->muted = *off;
    const std::string key = guestKey(f->name, f->tag);
    // The speakers' choice is carried over from the entry being replaced, as both are kept in one
    // record.
    monitorChoice_[key] = Monitor {off, monitorChoice_[key].speakers};
    if (link_)
        link_->setMonitor(monitorValue(off), -1, f->id);
    changed();
}

void GuestSession::setGuestSpeakers(const std::string& slot, std::optional<bool> off) {
    const auto f = feed(slot);
    if (!f)
        return;
    f->speakersOff = off;
    const std::string key = guestKey(f->name, f->tag);
    monitorChoice_[key] = Monitor {monitorChoice_[key].mic, off};
    if (link_)
        link_->setMonitor(-1, monitorValue(off), f->id);
    changed();
}

void GuestSession::setMuted(const std::string& slot, bool muted) {
    if (const auto f = feed(slot)) {
        f->muted = muted;
        changed();
    }
}

void GuestSession::setVideoHidden(const std::string& slot, bool hidden) {
    if (const auto f = feed(slot)) {
        f->videoHidden = hidden;
        // Published at once: with no new picture on its way, the slot would otherwise keep showing
        // what it had.
        publishSlot(slot);
        changed();
    }
}

void GuestSession::setStill(const std::string& slot, std::optional<QImage> image) {
    const auto f = feed(slot);
    if (!f)
        return;
    const std::string key = guestKey(f->name, f->tag);
    if (image) {
        // The feed gets a buffer made with 1920 as its bound, while the store receives the image
        // as given and hands it back in reconcile() when the guest returns.
        f->setStill(GuestStillImage::buffer(*image, 1920), image);
        GuestStillStore::shared().save(*image, key);
    } else {
        {
            std::lock_guard guard(f->lock);
            f->stillPicture = {};
            f->stillImage.reset();
            f->stillPinnedValue = false;
        }
        GuestStillStore::shared().remove(key);
        stillPinnedChoice_.erase(key);
    }
    publishSlot(slot);
    // Tells the media side just as a new picture would, because a still can change while no video
    // is arriving.
    if (media_)
        media_->pictured(slot);
    changed();
}

void GuestSession::setStillPinned(const std::string& slot, bool pinned) {
    const auto f = feed(slot);
    if (!f)
        return;
    {
        std::lock_guard guard(f->lock);
        // Without a still a pin is refused, and nothing is remembered either.
        if (pinned && !f->stillPicture)
            return;
        f->stillPinnedValue = pinned;
    }
    stillPinnedChoice_[guestKey(f->name, f->tag)] = pinned;
    publishSlot(slot);
    if (media_)
        media_->pictured(slot);
    changed();
}

// ---------------------------------------------------------------------------------------------
// Media routing

void GuestSession::updateRoutes() {
    {
        // The tables are replaced as a whole under the lock, so a media thread sees either the old
        // seating or the new one and never a mixture.
        std::lock_guard guard(routeLock_);
        routeByGuest_.clear();
        routeBySlot_.clear();
        routeNames_.clear();
        for (const auto& f : feeds_) {
            routeByGuest_[f->id] = f->slot;
            routeBySlot_[f->slot] = f;
            routeNames_[f->slot] = f->name;
        }
        // The sending link is set only while the connection is live and at least one guest has a
        // slot. An empty room thus gets no program pictures to encode.
        sendLink_ = ready_ && !stopped_ && !feeds_.empty() ? link_ : nullptr;
    }
    // After the lock is released, because publishSlot() takes routeLock_ itself.
    publishSlots();
}

// Finds a guest's feed by way of its slot, on any thread. The slot comes from the same locked
// look, so it fits the feed even if the guest is moved right afterwards.
std::shared_ptr<GuestFeed> GuestSession::route(const std::string& guest, std::string* slot) const {
    std::lock_guard guard(routeLock_);
    const auto routed = routeByGuest_.find(guest);
    if (routed == routeByGuest_.end())
        return nullptr;
    const auto f = routeBySlot_.find(routed->second);
    if (f == routeBySlot_.end())
        return nullptr;
    if (slot)
        *slot = routed->second;
    return f->second;
}

void GuestSession::guestPicture(const std::string& guest, const PixelBuffer& picture, std::int64_t generation) {
    if (generation != linkGeneration_.load())
        return;
    std::string slot;
    const auto f = route(guest, &slot);
    if (!f)
        return;
    // Stored first: publishSlot() reads the picture back from the feed.
    f->store(picture);
    publishSlot(slot);
    if (media_)
        media_->pictured(slot);
    const int w = picture.width(), h = picture.height();
    // The usual case ends here without troubling the main thread. A first picture of 1280 by 720
    // equals the feed's initial size, which is why `live` has to be tested as well.
    if (f->live.load() && f->size() == std::pair {w, h})
        return;
    std::weak_ptr<GuestFeed> weakFeed = f;
    post([weakFeed, w, h, generation](GuestSession& s) {
        const auto feed = weakFeed.lock();
        if (!feed || generation != s.linkGeneration_.load())
            return;
        feed->setSize(w, h);
        // Several pictures may have posted this before the first one ran; the exchange lets only
        // one of them announce the guest. Publishing again is needed because the slot was filled
        // above while the feed still counted as not live.
        if (!feed->live.exchange(true)) {
            s.publishSlots();
            s.slotsChanged();
        }
        s.changed();
    });
}

void GuestSession::watchPictures() {
    const double now = HostClock::nowSeconds();
    bool fell = false;
    for (const auto& f : feeds_) {
        if (!f->live.load())
            continue;
        double at;
        {
            std::lock_guard guard(f->lock);
            at = f->pictureAt;
        }
        // With a check every second, a guest falls back to its still about 2.5 to 3.5 seconds
        // after the last picture. The next picture brings it back through guestPicture().
        if (at == 0 || now - at > 2.5) {
            f->live = false;
            fell = true;
        }
    }
    if (fell) {
        publishSlots();
        changed();
        slotsChanged();
    }
}

void GuestSession::guestAudio(const std::string& guest, const float* samples, std::int32_t frames, std::int64_t generation) {
    if (generation != linkGeneration_.load())
        return;
    std::string slot;
    const auto f = route(guest, &slot);
    // Muted sound is dropped before audioAt is set, so that time marks the last sound let through
    // and not the last received.
    if (!f || f->muted.load() || frames <= 0)
        return;
    {
        std::lock_guard guard(f->lock);
        f->audioAt = HostClock::nowSeconds();
    }
    if (media_)
        media_->heard(slot, samples, frames, 48000);
}

void GuestSession::guestNetwork(const std::string& guest, const KVLinkNetwork& network, std::int64_t generation) {
    if (generation != linkGeneration_.load())
        return;
    const auto f = route(guest);
    if (!f)
        return;
    GuestNetwork figures {network.uploadBps, network.downloadBps, network.uploadBytes, network.downloadBytes,
                          HostClock::nowSeconds(), std::nullopt, std::nullopt};
    // Negative loss or round trip means not measured and stays none, so that a true 0 can be told
    // from an unknown value.
    if (network.lossPercent >= 0)
        figures.lossPercent = network.lossPercent;
    if (network.roundTripMs >= 0)
        figures.roundTripMs = network.roundTripMs;
    std::weak_ptr<GuestFeed> weakFeed = f;
    post([weakFeed, figures, generation](GuestSession& s) {
        const auto feed = weakFeed.lock();
        if (!feed || generation != s.linkGeneration_.load())
            return;
        feed->network = figures;
        // The slot is read here and not when the figures arrived, since the guest may have been
        // moved in between.
        s.onNetwork(feed->slot);
    });
}

void GuestSession::guestMediaStalled(const std::string& guest, bool stalled, std::int64_t generation) {
    post([guest, stalled, generation](GuestSession& s) {
        if (generation != s.linkGeneration_.load())
            return;
        for (const auto& feed : s.feeds_)
            if (feed->id == guest && feed->reconnecting.exchange(stalled) != stalled) {
                if (stalled)
                    feed->stalledAt = HostClock::nowSeconds() - KVHostLink::kMediaStalledSeconds;
                s.onChange();
            }
    });
}

void GuestSession::roomFigures(double up, double down, double program, std::int64_t generation) {
    post([up, down, program, generation](GuestSession& s) {
        if (generation != s.linkGeneration_.load())
            return;
        s.roomNetwork_ = RoomFigures {up, down, program};
        s.onRoomNetwork();
    });
}

void GuestSession::sendProgram(const PixelBuffer& picture, bool vertical) {
    std::shared_ptr<GuestSession> session;
    {
        std::lock_guard guard(activeLock());
        // Only the picture whose orientation matches the flag goes out; the other is turned away
        // before any work is done.
        if (verticalFlag() != vertical)
            return;
        session = activeSession();
    }
    if (!session || !picture)
        return;
    std::shared_ptr<KVHostLink> link;
    const double now = HostClock::nowSeconds();
    {
        std::lock_guard guard(session->routeLock_);
        // The pacer is asked last, so that only pictures with a link to go to use up its
        // allowance. It is shared state and is therefore consulted under routeLock_.
        if (!session->sendLink_ || !session->programPacer_.admit(now, programRate_.load()))
            return;
        link = session->sendLink_;
    }
    // Outside the lock: the copied pointer keeps the link alive, and a slow submission does not
    // hold up the route tables.
    link->submitProgram(picture, MediaTime::fromSeconds(now, 90000));
}

void GuestSession::sendReturn(const std::string& slot, const float* stereo, std::int32_t frames) {
    const auto session = active();
    if (!session || frames <= 0)
        return;
    std::shared_ptr<GuestFeed> f;
    std::shared_ptr<KVHostLink> link;
    {
        std::lock_guard guard(session->routeLock_);
        if (auto found = session->routeBySlot_.find(slot); found != session->routeBySlot_.end())
            f = found->second;
        // The feed and the link are taken under one lock and used after it, so the mix goes to the
        // guest who held the slot at that moment. With no guest or no live link it is dropped.
        link = session->sendLink_;
    }
    if (f && link)
        link->submitReturnAudio(stereo, frames, f->id);
}

namespace {
// A guest whose pictures stopped shows its still, never its last picture frozen.
PixelBuffer shownOf(const GuestFeed::Pictures& p, bool live) {
    if (p.stillPinned && p.still)
        return p.still;
    if (live)
        return p.picture ? p.picture : p.still;
    return p.still;
}
} // namespace

// Searches feeds_ directly and so belongs on the main thread, unlike slotViews(). Passing false
// for honoringHidden also shows a guest whose video is hidden.
PixelBuffer GuestSession::surface(const std::string& slot, bool honoringHidden) const {
    const auto f = feed(slot);
    if (!f || (honoringHidden && f->videoHidden))
        return {};
    return shownOf(f->pictures(), f->live.load());
}

std::vector<GuestSession::SlotView> GuestSession::slotViews() {
    const auto session = active();
    if (!session)
        return {};
    // The slot and name as the routes hold them: a feed's own fields belong to the main thread.
    std::vector<std::tuple<std::string, std::string, std::shared_ptr<GuestFeed>>> routes;
    {
        std::lock_guard guard(session->routeLock_);
        for (const auto& [slot, f] : session->routeBySlot_)
            routes.emplace_back(slot, session->routeNames_[slot], f);
    }
    std::vector<SlotView> views;
    // Filled after routeLock_ is released: pictures() takes each feed's own lock, and the two are
    // not nested.
    for (const auto& [slot, name, f] : routes)
        views.push_back({slot, name, f->live.load(), f->videoHidden.load(), f->size(), f->pictures(), f->muted.load()});
    return views;
}

void GuestSession::publishSlot(const std::string& slot) const {
    const auto pictures = slotPictures().load();
    if (!pictures || slot.empty())
        return;
    // The picture is chosen inside the callback, so it reflects the state when the store asks. The
    // captures are references, valid only during this call. An inactive session answers none,
    // whereas an empty or hidden slot answers with an empty buffer.
    pictures->show(slot, [&]() -> std::optional<PixelBuffer> {
        {
            std::lock_guard guard(activeLock());
            if (activeSession().get() != this)
                return std::nullopt;
        }
        std::shared_ptr<GuestFeed> f;
        {
            std::lock_guard guard(routeLock_);
            if (auto found = routeBySlot_.find(slot); found != routeBySlot_.end())
                f = found->second;
        }
        if (!f || f->videoHidden.load())
            return PixelBuffer {};
        return shownOf(f->pictures(), f->live.load());
    });
}

void GuestSession::publishSlots() const {
    for (const char* slot : kSlots)
        publishSlot(slot);
}

void GuestSession::publishInto(std::shared_ptr<GuestSlotPictures> pictures) {
    // Stored before publishing, so that a newly attached store is filled at once with what the
    // active session shows and does not wait for the next picture.
    slotPictures().store(std::move(pictures));
    if (const auto session = active())
        session->publishSlots();
}

} // namespace korvessa
