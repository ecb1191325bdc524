/*
 * Joins the phones to the application: frames are opened off the main thread and posted to it as
 * messages, commands go to the push schedule or the Studio, and answers leave sealed by the relay
 * or a direct link. State changes pass through updateTicker(), which keeps the tick going while a
 * phone is there, and updateRoutes(), which turns the schedule's subscriptions into video routes
 * and running streams. Callbacks reach the hub through weak pointers, and those of the direct
 * links also compare the relay link they were made with, so that late events of an ended
 * connection fall away.
 */
#include "KorvessaCore/Remote/RemoteHub.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <cmath>

namespace korvessa {

// ---- Key storage ----

RemotePairing RemoteKeyStore::load(const std::string& studio) const {
    // Accepts only text that decodes to exactly 32 bytes, the size of the key array it is copied
    // into; a missing, undecodable or wrongly sized entry gives none.
    auto usable = [](const std::optional<std::string>& text) -> std::optional<RemotePairing> {
        if (!text) return std::nullopt;
        const auto bytes = fromBase64(*text);
        if (!bytes || bytes->size() != 32) return std::nullopt;
        RemotePairing pairing;
        std::copy(bytes->begin(), bytes->end(), pairing.key.begin());
        return pairing;
    };
    const auto stored = Keychain::read(keychainItem);
    auto pairing = usable(stored);
    // The settings entry is consulted only when the keychain gave nothing at all. An item that is
    // there but unusable leads to a fresh key below.
    if (!pairing && !stored) {
        // An older build kept the key in the settings: moved into the keychain once.
        auto& defaults = UserDefaults::standard();
        if (auto legacy = usable(defaults.string(legacyDefaultsKey))) {
            pairing = legacy;
            // The settings entry goes only once the keychain has taken the key, so a failed write
            // leaves it to be found at the next load.
            if (Keychain::write(keychainItem, base64(std::string(legacy->key.begin(), legacy->key.end()))))
                defaults.remove(legacyDefaultsKey);
        }
    }
    if (!pairing) {
        pairing = RemotePairing::fresh(studio);
        store(*pairing);
    }
    // Only the key bytes are stored, so the studio's name has to be filled in on each load,
    // whichever way the key was found.
    pairing->studio = studio;
    return *pairing;
}

void RemoteKeyStore::store(const RemotePairing& pairing) const {
    Keychain::write(keychainItem, base64(std::string(pairing.key.begin(), pairing.key.end())));
}

RemoteHub::Endpoints RemoteHub::Endpoints::fromDefaults() {
    auto& defaults = UserDefaults::standard();
    Endpoints e;
    e.pageHost = defaults.string(pageHostKey).value_or(defaultHost);
    // Falls back to the page host just read, not to the constant: setting only the page host moves
    // the relay along with it.
    e.relayHost = defaults.string(relayHostKey).value_or(e.pageHost);
    e.relayCAFile = defaults.string(relayCAKey).value_or("");
    // webrtcbin takes one STUN server; the first of the setting's list.
    if (auto stun = defaults.object(stunKey); stun && stun->is_array()) {
        for (const auto& entry : *stun) {
            if (!entry.is_string()) continue;
            const auto text = entry.get<std::string>();
            // The last colon parts host and port. In "stun:host:3478" it is at 9, giving "host"
            // (four characters from 5) and 3478. In "stun:host" it is at 4 and in "stun::3478" at
            // 5, so both are skipped for lack of a port or a host.
            const auto colon = text.rfind(':');
            if (!text.starts_with("stun:") || colon <= 5) continue;
            rtc::IceServer server;
            server.host = text.substr(5, colon - 5);
            try {
                // std::stoi throws when no number follows the colon; the entry is then passed over
                // and the next one tried.
                server.port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
            } catch (const std::exception&) {
                continue;
            }
            e.direct.iceServers.push_back(server);
            break;
        }
    }
    return e;
}

// ---- Life ----

std::shared_ptr<RemoteHub> RemoteHub::make(Endpoints endpoints, std::string studio, RemoteKeyStore keys) {
    auto hub = std::shared_ptr<RemoteHub>(new RemoteHub(std::move(endpoints), std::move(studio), std::move(keys)));
    // Needs weak_from_this(), which gives an empty pointer until a shared_ptr owns the hub, so
    // this cannot move into the constructor.
    hub->installPictures();
    hub->iconsObserver_ = NotificationCenter::defaultCenter().addObserver(
        "korvessa.sourceIcons", nullptr, &DispatchQueue::main(), [weak = std::weak_ptr<RemoteHub>(hub)](const Notification&) {
            if (auto me = weak.lock()) me->schedule_.iconsChanged();
        });
    return hub;
}

// Members are initialised in the order the class declares them: pairing_ reads keys_, and seal_
// reads pairing_ and runStartMs_. Reordering the declarations would make these read members not
// yet built.
RemoteHub::RemoteHub(Endpoints endpoints, std::string studio, RemoteKeyStore keys)
    : endpoints_(std::move(endpoints)), keys_(std::move(keys)), runStartMs_(RemoteSeal::systemMillis()),
      pairing_(keys_.load(studio.empty() ? "Korvessa" : studio)),
      seal_(std::make_shared<RemoteSeal>(pairing_, runStartMs_)) {}

// The hub owns the picture desk and the desk keeps these hooks, so a strong pointer in them would
// form a cycle and neither would be released. Once the hub is gone each hook answers with nothing,
// an empty picture or false.
void RemoteHub::installPictures() {
    std::weak_ptr<RemoteHub> weak = weak_from_this();
    RemotePictureDesk::Hooks hooks;
    hooks.sceneThumbs = [weak] {
        auto me = weak.lock();
        return me && me->studio_ ? me->studio_->sceneThumbs() : std::vector<SceneThumbJob> {};
    };
    hooks.previewSurface = [weak] {
        auto me = weak.lock();
        return me && me->studio_ ? me->studio_->previewSurface() : PixelBuffer();
    };
    hooks.listening = [weak] {
        auto me = weak.lock();
        // A phone counts as present by either path: the relay's count drops to 0 when the relay is
        // lost, while direct links may still be open.
        return me && (me->phones_ > 0 || !me->directOpen_.empty());
    };
    hooks.thumbsWatched = [weak] {
        auto me = weak.lock();
        return me && !me->schedule_.thumbWatchers().empty();
    };
    hooks.sendThumb = [weak](const RemoteThumb& thumb) {
        if (auto me = weak.lock()) me->broadcast(RemoteMessage::ofThumb(thumb));
    };
    hooks.sendStill = [weak](const RemoteBytes& jpeg) {
        if (auto me = weak.lock()) me->broadcast(RemoteMessage::ofBytes(RemoteKind::still, std::string(jpeg.begin(), jpeg.end())));
    };
    pictures_ = RemotePictureDesk::make(std::move(hooks));
}

RemoteHub::~RemoteHub() {
    if (socket_) socket_->close();
    // The feeds hold a plain pointer to queue_, so they are ended here while it still exists.
    streams_.clear();
}

// Does nothing while a link exists, so repeated calls are harmless. All callbacks and video ends
// are in place before link->open() at the end, so no early event finds them missing.
void RemoteHub::connect() {
    if (socket_) return;
    const auto url = pairing_.relayURL(endpoints_.relayHost, "host");
    if (!url) return;
    const auto endpoint = RemoteLink::endpoint(*url, endpoints_.relayCAFile);
    if (!endpoint) return;
    auto link = RemoteLink::make(*endpoint, queue_);
    std::weak_ptr<RemoteHub> weak = weak_from_this();
    // Opened and parsed on the link's queue; only the result reaches the hub, on the main thread.
    link->onData = [weak, seal = seal_](std::string data) {
        // The seal is captured by value: renew() replaces seal_ on the main thread while this runs
        // on the link's queue.
        auto opened = seal->open(data, true);
        if (!opened.message) return;  // not ours, stale, replayed or broken: dropped without a word
        DispatchQueue::main().async([weak, message = std::move(*opened.message)]() mutable {
            auto me = weak.lock();
            if (!me || !me->socket_) return;
            // Signalling feeds the direct links' own set-up. The rest goes on without a peer name,
            // which makes run() answer by the relay.
            if (message.kind == RemoteKind::signal) {
                if (me->direct_ && message.signal) me->direct_->signal(*message.signal);
                return;
            }
            me->arrived(std::move(message), std::nullopt);
        });
    };
    link->onText = [weak](std::string text) {
        const auto count = peersNote(text);
        if (!count) return;
        DispatchQueue::main().async([weak, count] {
            auto me = weak.lock();
            if (!me) return;
            me->setPhones(*count);
            me->changed();
        });
    };
    link->onStatus = [weak](RemoteLink::Status status) {
        DispatchQueue::main().async([weak, status] {
            if (auto me = weak.lock()) me->relayStatus(status);
        });
    };
    socket_ = link;

    // Stands for this one connection. After a disconnect() and a new connect(), hooks of the old
    // direct links no longer match socket_ and their events are dropped.
    std::weak_ptr<RemoteLink> weakLink = link;
    DirectLinks::Hooks hooks;
    hooks.onSignal = [weak, weakLink](const RemoteSignal& signal) {
        DispatchQueue::main().async([weak, weakLink, signal] {
            auto me = weak.lock();
            if (!me || !me->socket_ || me->socket_ != weakLink.lock()) return;
            auto sealed = me->seal_->seal(RemoteMessage::ofSignal(signal));
            if (!sealed.error) me->socket_->send(std::move(sealed.frame));
        });
    };
    hooks.onMessage = [weak, weakLink, seal = seal_](const std::string& peer, std::string bytes) {
        auto opened = seal->open(bytes, true);
        if (!opened.message || opened.message->kind == RemoteKind::signal) return;  // signalling only by the relay
        DispatchQueue::main().async([weak, weakLink, peer, message = std::move(*opened.message)]() mutable {
            auto me = weak.lock();
            if (me && me->socket_ && me->socket_ == weakLink.lock()) me->arrived(std::move(message), peer);
        });
    };
    hooks.onState = [weak, weakLink](const std::string& peer, bool open) {
        DispatchQueue::main().async([weak, weakLink, peer, open] {
            auto me = weak.lock();
            if (me && me->socket_ && me->socket_ == weakLink.lock()) me->directState(peer, open);
        });
    };
    direct_ = DirectLinks::make(std::move(hooks), endpoints_.direct);
    std::weak_ptr<DirectLinks> weakDirect = direct_;
    // These run off the main thread, so they hold the links weakly and never touch the hub. With a
    // link gone, a send reports false and the queued amount is unknown.
    VideoRoutes::Ends ends;
    ends.relaySend = [weakLink](const std::string& sealed) {  // on the link's queue
        auto relay = weakLink.lock();
        return relay && relay->sendVideo(sealed);
    };
    ends.directSend = [weakDirect](const std::string& phone, const std::string& sealed) {
        auto links = weakDirect.lock();
        return links && links->send(phone, sealed);
    };
    ends.directQueued = [weakDirect](const std::string& phone) -> std::optional<std::uint64_t> {
        auto links = weakDirect.lock();
        return links ? links->bufferedAmount(phone) : std::nullopt;
    };
    routesH264_->setEnds(ends);
    routesHEVC_->setEnds(ends);
    link_ = Link::connecting;
    link->open();
    changed();
}

// The order matters. Subscriptions go first, so the route update inside setPhones(0) no longer
// sees them; directOpen_ and link_ are cleared before that call too, because it stops the ticker
// only when no direct phone is left and reads both for the routes.
void RemoteHub::disconnect() {
    schedule_.dropSubscriptions();
    updateStreams({});
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
    routesH264_->setEnds({});
    routesHEVC_->setEnds({});
    direct_.reset();
    directOpen_.clear();
    link_ = Link::off;
    setPhones(0);
    changed();
}

// Keeps the studio's name but takes a new key. The new seal must be in place before connect()
// captures it, and disconnect() ends the streams that still seal with the old one.
void RemoteHub::renew() {
    pairing_ = RemotePairing::fresh(pairing_.studio);
    keys_.store(pairing_);
    seal_ = std::make_shared<RemoteSeal>(pairing_, runStartMs_);
    disconnect();
    if (UserDefaults::standard().boolValue(enabledKey)) connect();
}

// ---- Inbound ----

void RemoteHub::relayStatus(RemoteLink::Status status) {
    if (!socket_) return;  // a late status of a link already let go
    switch (status) {
    case RemoteLink::Status::connecting: link_ = Link::connecting; setPhones(0); break;
    case RemoteLink::Status::online: link_ = Link::ready; break;
    case RemoteLink::Status::offline: link_ = Link::connecting; setPhones(0); break;
    case RemoteLink::Status::replaced: link_ = Link::replaced; setPhones(0); break;
    }
    // Going online does not pass through setPhones(), so the routes need this call to learn that
    // the relay can carry video.
    updateRoutes();
    changed();
}

// Parses without exceptions; broken text yields a discarded value, which is no object. The number
// is read as a double, so 2.0 counts as 2, while 2.5 and 1e7 are refused. The bound keeps the cast
// within int; a negative count passes here and setPhones() raises it to 0.
std::optional<int> RemoteHub::peersNote(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto t = json.find("t"), n = json.find("n");
    if (t == json.end() || !t->is_string() || *t != "peers" || n == json.end() || !n->is_number()) return std::nullopt;
    const double value = n->get<double>();
    if (!std::isfinite(value) || std::trunc(value) != value || std::abs(value) > 1e6) return std::nullopt;
    return static_cast<int>(value);
}

// Carries out commands and greets on hello; other kinds are ignored.
void RemoteHub::arrived(RemoteMessage message, const std::optional<std::string>& peer) {
    if (message.kind == RemoteKind::command && message.command) {
        run(*message.command, peer);
    } else if (message.kind == RemoteKind::hello) {
        schedule_.greet(now());
        tick();
    }
}

// directOpen_ is changed first, since the ticker and the routes are both worked out from it.
void RemoteHub::directState(const std::string& peer, bool open) {
    if (open) {
        directOpen_.insert(peer);
    } else {
        directOpen_.erase(peer);
        schedule_.directClosed(peer);
    }
    updateTicker();
    updateRoutes();
    changed();
}

// Only a rise greets: from 1 to 3 sends a fresh push at once, from 3 to 2 does not. The ticker is
// updated even at 0, where it keeps running if a direct link is open.
void RemoteHub::setPhones(int count) {
    const int old = phones_;
    phones_ = std::max(count, 0);
    if (count < 1) {
        schedule_.noPhones();
        updateRoutes();
    }
    updateTicker();
    if (old < count) {
        schedule_.greet(now());
        tick();
    }
}

// ---- Commands and sending ----

void RemoteHub::run(const RemoteCommand& command, const std::optional<std::string>& peer) {
    std::optional<RemoteReply> reply;
    switch (command.op) {
    case RemoteOp::preview:
        requestKeyframes();
        schedule_.previewNow(now());
        reply = RemoteReply {command.id, true, std::nullopt, {}};
        break;
    case RemoteOp::watch:
        // A missing "on" means on. Streams already running are asked for a keyframe, since a new
        // watcher cannot decode from the middle of a sequence; streams this watch brings about
        // start in updateRoutes() below.
        if (command.on.value_or(true)) requestKeyframes();
        schedule_.watch(command, peer, now());
        updateRoutes();
        break;
    case RemoteOp::thumbs: schedule_.thumbs(command, peer, now()); break;
    default:
        if (studio_) reply = studio_->command(command);
        else reply = RemoteReply {command.id, false, L10n::t("remote.notReady"), {}};
        break;
    }
    // Watch and thumbs set no reply; their result is what gets pushed.
    if (reply) send(RemoteMessage::ofReply(*reply), peer);
    // Pushes what the command changed now instead of at the next timer tick.
    tick();
}

void RemoteHub::send(const RemoteMessage& message, const std::optional<std::string>& peer) {
    auto sealed = seal_->seal(message);
    if (sealed.error) return;
    // A message for a named peer goes by its direct link or not at all; there is no fallback to
    // the relay.
    if (peer) {
        if (direct_) direct_->send(*peer, sealed.frame);
    } else if (socket_) {
        socket_->send(std::move(sealed.frame));
    }
}

void RemoteHub::broadcast(const RemoteMessage& message) {
    auto sealed = seal_->seal(message);
    if (sealed.error) return;
    // Direct links are used alone only when they cover every counted phone. With 2 phones and 1
    // direct link, one relay frame goes out instead; with the relay lost the count is 0, so any
    // open direct link is enough.
    if (!directOpen_.empty() && static_cast<int>(directOpen_.size()) >= phones_) {
        if (direct_)
            for (const auto& peer : directOpen_) direct_->send(peer, sealed.frame);
        return;
    }
    if (socket_) socket_->send(std::move(sealed.frame));
}

// ---- Push schedule ----

void RemoteHub::updateTicker() {
    if (phones_ <= 0 && directOpen_.empty()) {
        ticker_.reset();
    } else if (!ticker_) {
        // Made only when none is running, so a change in the number of phones does not restart the
        // period.
        ticker_ = std::make_unique<DispatchTimer>(DispatchQueue::main());
        ticker_->setHandler([weak = weak_from_this()] {
            if (auto me = weak.lock()) me->tick();
        });
        ticker_->schedule(PushSchedule::tickPeriod, PushSchedule::tickPeriod, std::chrono::milliseconds(50));
    }
    onWatchChange();
}

// Also called between timer ticks, after a greeting or a command, so it checks for phones and a
// Studio itself. The schedule decides what is due; the meters go out on each call.
void RemoteHub::tick() {
    if (phones_ <= 0 && directOpen_.empty()) return;
    if (!studio_) return;
    const RemoteState st = studio_->state();
    const auto at = now();
    const auto plan = schedule_.tick(st, at, !streams_.empty());
    if (plan.state) broadcast(RemoteMessage::ofState(st));
    broadcast(RemoteMessage::ofMeters(studio_->meters()));
    if (plan.watchersExpired) updateRoutes();
    if (plan.icons)
        if (auto payload = studio_->icons()) broadcast(RemoteMessage::ofBytes(RemoteKind::icons, std::move(*payload)));
    if (plan.thumbs) {
        // Marked as started before the turn begins, because the completion may only follow a
        // start.
        schedule_.thumbsStarted(at);
        pictures_->thumbTurn(plan.resendThumbs, [weak = weak_from_this()] {
            if (auto me = weak.lock()) me->schedule_.thumbsDone();
        });
    }
    // The schedule counts a still as started only when the desk took it on.
    if (plan.still && pictures_->still()) schedule_.stillStarted(at);
}

bool RemoteHub::watchesHorizontal() const {
    for (const auto& [key, stream] : streams_)
        if (!key.vertical) return true;
    return false;
}

bool RemoteHub::watchesVertical() const {
    for (const auto& [key, stream] : streams_)
        if (key.vertical) return true;
    return false;
}

// Routes are set before the streams, so a stream that starts here already has its destinations.
void RemoteHub::updateRoutes() {
    const auto routes = schedule_.routes(directOpen_, link_ == Link::ready);
    routesH264_->setRoute(routes.h264.relay, routes.h264.peers);
    routesHEVC_->setRoute(routes.hevc.relay, routes.hevc.peers);
    updateStreams(routes.wanted);
}

// Brings the running streams in line with the wanted set: drops the unwanted, keeps the matching
// ones untouched and starts the missing. Both orientations are noted beforehand so that the
// signals fire only on a real change.
void RemoteHub::updateStreams(const std::set<StreamKey>& wanted) {
    const bool hadLandscape = watchesHorizontal(), hadVertical = watchesVertical();
    std::erase_if(streams_, [&](const auto& entry) { return !wanted.contains(entry.first); });
    bool hevcLost = false;
    for (const auto& key : wanted) {
        if (streams_.contains(key)) continue;
        if (auto stream = startStream(key)) streams_.emplace(key, std::move(stream));
        else if (key.codec == PreviewStream::Codec::hevc) hevcLost = true;
    }
    if (hadLandscape != watchesHorizontal()) onWatchChange();
    if (hadVertical != watchesVertical()) onVerticalWatch(watchesVertical());
    schedule_.streamsChanged(streams_.empty(), now());
    // updateRoutes() calls back into this method. Clearing hevcWorks_ first limits that to one
    // extra pass, even if an HEVC stream were still wanted.
    if (hevcLost && hevcWorks_) {
        // This machine cannot encode HEVC: its watchers take H.264 from now on.
        hevcWorks_ = false;
        schedule_.hevcToH264();
        updateRoutes();
    }
}

// Gives null when HEVC has already failed or the feed cannot start; updateStreams() tells the
// cases apart by hevcWorks_.
std::unique_ptr<PreviewFeed> RemoteHub::startStream(StreamKey key) {
    if (key.codec == PreviewStream::Codec::hevc && !hevcWorks_) return nullptr;
    PreviewFeed::Setup setup;
    setup.codec = key.codec;
    setup.vertical = key.vertical;
    // Holds the Studio itself, not the hub, as pictures are fetched off the main thread. A running
    // stream therefore keeps the Studio it started with.
    setup.source = [studio = studio_, vertical = key.vertical] {
        if (!studio) return PixelBuffer();
        return vertical ? studio->verticalSurface() : studio->previewSurface();
    };
    setup.queue = &queue_;
    setup.routes = routes(key.codec);
    setup.seal = [seal = seal_](const RemoteVideo& video, bool hevc) -> std::optional<std::string> {
        auto sealed = seal->seal(RemoteMessage::ofVideo(video, hevc));
        if (sealed.error) return std::nullopt;
        return std::move(sealed.frame);
    };
    setup.onDelivered = [clock = schedule_.videoClock()] { clock->mark(PushSchedule::Clock::now()); };
    return PreviewFeed::start(std::move(setup));
}

void RemoteHub::requestKeyframes() {
    for (auto& [key, stream] : streams_) stream->requestKeyframe();
}

} // namespace korvessa
