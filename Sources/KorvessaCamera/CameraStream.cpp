/*
 * Runs one camera on its own PipeWire thread: it keeps the connection, a small pool of nodes and
 * the clock, and starts over on a timer when the connection fails. A new studio picture signals an
 * event that wakes the loop, which passes it on to the nodes; they draw on the shared
 * CameraPicture. Links seen in the registry tell the nodes who reads them and make the pool grow,
 * while a periodic check shrinks it. Nodes report their changes back, and these become the
 * camera's status. Everything after the start belongs to the loop thread, or to a caller holding
 * the loop's lock.
 */
#include "KorvessaCamera/CameraStream.hpp"

#include "KorvessaCamera/CameraClock.hpp"
#include "KorvessaCamera/CameraPicture.hpp"
#include "KorvessaCamera/SinkInbox.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/SystemLog.hpp"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace korvessa {

namespace {

constexpr int kRetrySeconds = 2;
// How often the camera looks for nodes standing by that are no longer needed.
constexpr timespec kSpareCheck {2, 0};

} // namespace

// Nodes get pointers to `picture` and `formats`, so both have to stay in place, and `formats`
// unchanged, for as long as a node exists.
struct CameraStream::Impl {
    CameraStream& owner;
    FrameBus::Channel channel;
    SinkInbox& inbox;
    std::vector<StreamFormat> formats;
    std::size_t initialFormat = 0;
    CameraPicture picture;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener {};
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    spa_source* arrival = nullptr;  // signalled by the inbox's writer
    spa_source* retry = nullptr;
    spa_source* spareCheck = nullptr;
    // Limits the log to one line per outage, as connecting is tried again every two seconds.
    bool reportedUnreachable = false;

    // Touched on the loop thread only.
    std::vector<std::unique_ptr<CameraNode>> nodes;
    CameraClock clock;  // runs while a node streams
    // The status last reported; it also remembers the last format read while nobody streams.
    CameraStatus status;
    CameraStatus initial;  // before any client: not running, the initial format

    Impl(CameraStream& o, FrameBus::Channel ch, SinkInbox& inbox, std::filesystem::path busFile, FrameBus::Size saved)
        : owner(o), channel(ch), inbox(inbox), formats(CameraNode::makeFormats(ch, saved)), picture(ch, inbox, std::move(busFile)),
          clock("korvessa-camera.clock." + std::string(FrameBus::rawValue(ch))) {
        // The saved size's BGRA entry for the main camera, the first vertical size otherwise.
        const FrameBus::Size wanted = ch == FrameBus::Channel::vertical ? FrameBus::verticalSizes()[0] : saved;
        // The first match wins, and each size lists BGRA before NV12. With formats A-BGRA, A-NV12,
        // B-BGRA, B-NV12 and B wanted, the index becomes 2. With no match it stays 0.
        for (std::size_t i = 0; i < formats.size(); ++i)
            if (formats[i].size == wanted) {
                initialFormat = i;
                break;
            }
        initial.clientsRunning = false;
        if (initialFormat < formats.size()) {
            initial.width = formats[initialFormat].size.width;
            initial.height = formats[initialFormat].size.height;
            initial.format = formats[initialFormat].format;
        }
        status = initial;
    }

    void logError(const std::string& text) {
        SystemLog::error("extension: " + std::string(FrameBus::rawValue(channel)) + " " + text);
    }

    // The first node that streams speaks for the camera, with the fastest rate of any that
    // streams; when none does, the format last read stays.
    CameraStatus statusNow() const {
        // Size and format come from the first streaming node, the rate from the fastest: a first
        // node at 1280x720 and 30 fps beside a second at 60 fps gives 1280x720 at 60.
        std::optional<CameraStatus> first;
        int fastest = 0;
        for (const auto& node : nodes)
            if (node->streaming()) {
                const CameraStatus s = node->status();
                if (!first) first = s;
                fastest = std::max(fastest, s.fps);
            }
        if (first) {
            first->fps = fastest;
            return *first;
        }
        CameraStatus idle = status;
        idle.clientsRunning = false;
        idle.fps = 0;
        return idle;
    }

    // Runs whenever a node changes, and once after all nodes are gone, so that the clock stops and
    // the idle status goes out.
    void report() {
        const bool anyStreaming = std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return n->streaming(); });
        // The prepared pictures belong to the readers: without any, the next starts afresh.
        if (!anyStreaming) picture.reset();
        if (anyStreaming && !clock.started()) clock.start();
        else if (!anyStreaming && clock.started()) clock.stop();
        const CameraStatus now = statusNow();
        // A second reader that alters neither the format spoken for nor the fastest rate causes no
        // message.
        if (now == status) return;
        status = now;
        if (owner.onStatus) owner.onStatus(now);
    }

    void connect();
    void disconnect();
    // A zero interval makes the timer fire once. Arming it again replaces the pending time, so
    // several errors in a row lead to a single new attempt.
    void scheduleRetry() {
        timespec value {kRetrySeconds, 0}, interval {0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), retry, &value, &interval, false);
    }
    bool addNode();
    void keepOneFree();
    void globalAdded(std::uint32_t id, const char* type, const spa_dict* props);
    void globalRemoved(std::uint32_t id);
    void arrived() {
        for (const auto& node : nodes) node->arrived();
    }
    // The studio's picture, once every node that streams has sent it, is let go: each sends it
    // again from the buffer it went out in, and the studio gets it back to draw its next frame
    // into rather than holding a second picture the size of the program.
    void letGoWhenAllSent() {
        const std::uint64_t newest = picture.sinkSequence();
        bool any = false;
        for (const auto& node : nodes) {
            if (!node->streaming()) continue;
            // One streaming node that lags behind keeps the picture. With 42 the newest and nodes
            // at 42 and 41, nothing happens until the second has sent 42 and calls here again.
            if (node->sentStudioPicture() != newest) return;
            any = true;
        }
        // With no node streaming the picture stays in the inbox for the next reader.
        if (any) picture.letGoOfSink(newest);
    }

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* impl = static_cast<Impl*>(data);
        // Errors on other objects also arrive here; this handler deals with the connection itself.
        if (id != PW_ID_CORE) return;
        impl->logError(std::string("PipeWire connection error: ") + (message ? message : spa_strerror(res)));
        // The teardown is left to the timer, because the core must not be destroyed from inside
        // its own callback.
        if (res == -EPIPE) impl->scheduleRetry();  // the daemon went away: start over later
    }
    static const pw_core_events* coreEvents() {
        // PipeWire keeps the pointer to this table rather than a copy, so the table has to outlive
        // the listener; hence the static.
        static const pw_core_events events = [] {
            pw_core_events e {};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = onCoreError;
            return e;
        }();
        return &events;
    }
    static const pw_registry_events* registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
                static_cast<Impl*>(data)->globalAdded(id, type, props);
            };
            e.global_remove = [](void* data, std::uint32_t id) { static_cast<Impl*>(data)->globalRemoved(id); };
            return e;
        }();
        return &events;
    }
};

// Called on the loop thread or under its lock, with nothing left open from an earlier connection:
// the retry timer calls disconnect() first.
void CameraStream::Impl::connect() {
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        if (!reportedUnreachable) logError(std::string("cannot reach PipeWire: ") + std::strerror(errno));
        reportedUnreachable = true;
        scheduleRetry();
        return;
    }
    reportedUnreachable = false;
    pw_core_add_listener(core, &coreListener, coreEvents(), this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    // The registry is listened to before the nodes exist, so their links are not missed.
    if (registry) pw_registry_add_listener(registry, &registryListener, registryEvents(), this);
    // The camera, and one node standing by for a second reader.
    if (!addNode() || !addNode()) {
        // A first node that did connect is kept until the retry, where disconnect() clears it and
        // numbering begins again at 0.
        scheduleRetry();
        return;
    }
    timespec value = kSpareCheck, interval = kSpareCheck;
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), spareCheck, &value, &interval, false);
}

// Copes with a connection that got only part of the way, as each piece is checked for null. The
// order matters: nodes use the registry and the core, and the registry is a proxy on the core, so
// the core goes last.
void CameraStream::Impl::disconnect() {
    timespec zero {0, 0};
    // A zero time disarms the timer without destroying it; connect() arms it again.
    if (spareCheck) pw_loop_update_timer(pw_thread_loop_get_loop(loop), spareCheck, &zero, &zero, false);
    nodes.clear();
    report();
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

bool CameraStream::Impl::addNode() {
    // The two empty callbacks are filled in below, before the node is made.
    CameraNode::Camera camera {channel, pw_thread_loop_get_loop(loop), core, registry, &picture, &formats, initialFormat, {}, {}};
    camera.sentStudioPicture = [this] { letGoWhenAllSent(); };
    camera.wantStudioPicture = [this] {
        for (const auto& node : nodes) node->keepLastPicture();
    };
    // The index is the current pool size. Nodes leave singly only from the back, so indices stay
    // unique: after node 2 of 0, 1, 2 goes, the next one made is 2 again.
    auto node = std::make_unique<CameraNode>(camera, static_cast<int>(nodes.size()), [this] { report(); });
    // A node that PipeWire refuses is destroyed here and does not enter the pool.
    if (!node->connect()) return false;
    nodes.push_back(std::move(node));
    return true;
}

// One node always stands by, so that the session manager finds a free one for the next reader
// at once; those beyond it go once they have stood by a while (never the camera's own node).
void CameraStream::Impl::keepOneFree() {
    if (!core) return;
    const auto freeCount = std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return !n->linked(); });
    if (freeCount == 0) {
        // At the limit no further node is made, and the next reader has to wait until one is free.
        if (static_cast<int>(nodes.size()) < maxNodes) addNode();
        return;
    }
    const double now = HostClock::nowSeconds();
    // At most one node goes per call, and only the last. With nodes 0 to 3 and just 0 linked, 3
    // goes first and 2 at a later check; then two are left and it stops. A linked last node
    // shields the free ones before it.
    if (freeCount > 1 && nodes.size() > 2) {
        const auto& last = nodes.back();
        if (!last->linked() && last->unlinkedSince() >= 0 && now - last->unlinkedSince() >= spareSeconds) nodes.pop_back();
    }
}

void CameraStream::Impl::globalAdded(std::uint32_t id, const char* type, const spa_dict* props) {
    if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
    const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    if (!output) return;
    // A node's id is known before anyone can link to it.
    const auto outputNode = static_cast<std::uint32_t>(std::strtoul(output, nullptr, 10));
    const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    const auto inputNode = input ? static_cast<std::uint32_t>(std::strtoul(input, nullptr, 10)) : SPA_ID_INVALID;
    for (const auto& node : nodes)
        if (node->nodeId() == outputNode) {
            node->linkAdded(id, inputNode);
            // Adds the spare right away rather than at the next periodic check, since another
            // reader may follow at once.
            keepOneFree();
            return;
        }
}

// The registry gives just an id here, without a type, so the nodes are asked in turn; the id of
// something other than a link of theirs matches none. Spares this frees are left to the periodic
// check.
void CameraStream::Impl::globalRemoved(std::uint32_t id) {
    for (const auto& node : nodes)
        if (node->linkRemoved(id)) return;
}

// ---- CameraStream --------------------------------------------------------------------------

CameraStream::CameraStream(FrameBus::Channel channel, SinkInbox& inbox, std::filesystem::path busFile,
                           FrameBus::Size saved)
    : impl_(std::make_unique<Impl>(*this, channel, inbox, std::move(busFile), saved)) {}

CameraStream::~CameraStream() { stop(); }

const std::vector<StreamFormat>& CameraStream::formats() const { return impl_->formats; }

// Worked out in the constructor, so it can be published before start().
CameraStatus CameraStream::initialStatus() const { return impl_->initial; }

// Succeeds even when PipeWire cannot be reached, because connect() then schedules its own retry.
// Errors come from making the loop, the context or the thread. A second call while running does
// nothing.
Expected<void> CameraStream::start() {
    Impl& d = *impl_;
    if (d.loop) return {};
    d.loop = pw_thread_loop_new("korvessa.camera.extension", nullptr);
    if (!d.loop) return Error {"cameraService.pipewire", "cannot make a PipeWire thread loop"};
    pw_loop* loop = pw_thread_loop_get_loop(d.loop);
    d.context = pw_context_new(loop, pw_properties_new(PW_KEY_APP_NAME, std::string(FrameBus::deviceName(d.channel)).c_str(),
                                                       PW_KEY_CONFIG_NAME, "client.conf", nullptr),
                               0);
    if (!d.context) {
        pw_thread_loop_destroy(d.loop);
        d.loop = nullptr;
        return Error {"cameraService.pipewire", "cannot make a PipeWire context"};
    }
    // Signals that pile up before the loop wakes arrive as one call. Their count can be ignored,
    // as the nodes are told that there is a new picture, not how many.
    d.arrival = pw_loop_add_event(loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->arrived(); }, &d);
    d.retry = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
            auto* impl = static_cast<Impl*>(data);
            // Clears what a broken or half-made connection left behind; with nothing open it
            // closes nothing.
            impl->disconnect();
            impl->connect();
        },
        &d);
    d.spareCheck = pw_loop_add_timer(loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->keepOneFree(); }, &d);
    if (pw_thread_loop_start(d.loop) < 0) {
        pw_context_destroy(d.context);
        pw_thread_loop_destroy(d.loop);
        d.context = nullptr;
        d.loop = nullptr;
        return Error {"cameraService.pipewire", "cannot start the PipeWire thread"};
    }
    // The thread is running by now, so the objects it uses may be touched only under its lock.
    pw_thread_loop_lock(d.loop);
    d.connect();
    pw_thread_loop_unlock(d.loop);
    // Set last, once the event it signals exists. It runs on the writer's side and merely wakes
    // the loop, so the nodes' work stays on the loop thread.
    d.inbox.setListener([loop, arrival = d.arrival] { pw_loop_signal_event(loop, arrival); });
    return {};
}

void CameraStream::stop() {
    Impl& d = *impl_;
    if (!d.loop) return;
    // Taken away first, so that no later picture signals an event about to be destroyed.
    d.inbox.setListener({});
    pw_thread_loop_lock(d.loop);
    // The final idle status goes out from here, on the caller's thread and with the loop locked,
    // so an onStatus handler must not wait for the loop thread.
    d.disconnect();
    pw_loop* loop = pw_thread_loop_get_loop(d.loop);
    pw_loop_destroy_source(loop, d.arrival);
    pw_loop_destroy_source(loop, d.retry);
    pw_loop_destroy_source(loop, d.spareCheck);
    d.arrival = d.retry = d.spareCheck = nullptr;
    pw_thread_loop_unlock(d.loop);
    // Stopping joins the thread, which needs the lock to finish; calling this with the lock held
    // would deadlock.
    pw_thread_loop_stop(d.loop);
    pw_context_destroy(d.context);
    pw_thread_loop_destroy(d.loop);
    d.context = nullptr;
    // A null loop marks the stream as stopped: a second stop() returns at once, and start() may
    // build everything anew.
    d.loop = nullptr;
}

} // namespace korvessa
