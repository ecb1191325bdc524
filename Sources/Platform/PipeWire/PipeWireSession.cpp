/*
 * Keeps a local picture of the daemon's audio nodes, ports, clients and default devices, so that
 * queries are answered from memory. PipeWire's callbacks run on the loop thread, update the tables
 * under Impl::lock, release it and then notify the listeners. Queries from other threads get
 * copies. Calls that send something to the daemon hold the loop lock through Locked, and
 * roundTrip() waits until the daemon has worked through what was sent before it.
 */
#include "Platform/PipeWire/PipeWireSession.hpp"

#include <charconv>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/utils/dict.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace korvessa {

namespace {

// A null dictionary and a missing key both give an empty string, so callers have one case to test.
std::string prop(const spa_dict* props, const char* key) {
    if (!props) return {};
    const char* v = spa_dict_lookup(props, key);
    return v ? v : "";
}

// Zero stands for missing, unreadable or out of range. Only the leading number counts: "2ch" gives
// 2, "ch2" gives 0.
int intProp(const spa_dict* props, const char* key) {
    std::string v = prop(props, key);
    if (v.empty()) return 0;
    int value = 0;
    const auto [end, failure] = std::from_chars(v.data(), v.data() + v.size(), value);
    return failure == std::errc() ? value : 0;
}

// Merges into what is known: a key that is missing or empty leaves the field as it was. It runs
// first on the registry's short property list and again on each property update from the bound
// node.
void fillNode(PwNodeInfo& node, const spa_dict* props) {
    if (!props) return;
    auto set = [&](std::string& field, const char* key) {
        std::string v = prop(props, key);
        if (!v.empty()) field = v;
    };
    set(node.name, PW_KEY_NODE_NAME);
    set(node.mediaClass, PW_KEY_MEDIA_CLASS);
    set(node.deviceApi, PW_KEY_DEVICE_API);
    set(node.formFactor, PW_KEY_DEVICE_FORM_FACTOR);
    set(node.bus, PW_KEY_DEVICE_BUS);
    set(node.binary, PW_KEY_APP_PROCESS_BINARY);
    set(node.appId, PW_KEY_APP_ID);
    set(node.clientApi, PW_KEY_CLIENT_API);
    // The description wins over the nick, either wins over an earlier value, and the node name
    // fills in when there is none of them.
    std::string description = prop(props, PW_KEY_NODE_DESCRIPTION);
    if (description.empty()) description = prop(props, PW_KEY_NODE_NICK);
    if (!description.empty()) node.description = description;
    if (node.description.empty()) node.description = node.name;
    std::string path = prop(props, "api.alsa.path");
    std::string profile = prop(props, "device.profile.name");
    // Path and profile are joined, so that isOpenSpeaker() can look for "headphone" in both with
    // one search.
    if (!path.empty() || !profile.empty()) node.profileName = path + " " + profile;
    if (int c = intProp(props, PW_KEY_AUDIO_CHANNELS)) node.channels = c;
    if (int pid = intProp(props, PW_KEY_APP_PROCESS_ID)) node.processId = pid;
    if (int client = intProp(props, PW_KEY_CLIENT_ID); client > 0) node.clientId = static_cast<std::uint32_t>(client);
    // Tests that the key is there, not its number, since 0 can be a device id.
    if (!prop(props, PW_KEY_DEVICE_ID).empty()) node.hasDevice = true;
    std::string virt = prop(props, PW_KEY_NODE_VIRTUAL);
    if (virt == "true" || virt == "1") node.isVirtual = true;
}

// "{ "name": "alsa_output…" }" as the default metadata stores it.
std::string nameFromMetadata(const char* value) {
    if (!value) return {};
    // The false turns exceptions off: broken text gives a value that is no object, and so an empty
    // name, instead of a throw through PipeWire's C callback.
    auto json = nlohmann::json::parse(value, nullptr, false);
    if (json.is_object() && json.contains("name") && json["name"].is_string()) return json["name"].get<std::string>();
    return {};
}

} // namespace

// Rules out what is known not to be a loudspeaker; a device with an unknown or empty form factor
// passes. The profile test is a case-sensitive substring search, so "analog-output-headphones"
// fails it.
bool PwNodeInfo::isOpenSpeaker() const {
    if (deviceApi == "bluez5" || bus == "bluetooth") return false;
    if (isVirtual || !hasDevice) return false;  // virtual, null and combined outputs
    if (formFactor == "headphone" || formFactor == "headset" || formFactor == "hands-free") return false;
    if (profileName.find("headphone") != std::string::npos) return false;
    return true;
}

// State shared between the static callbacks and the session's methods. Registry, proxies, hooks
// and the two maps of bound objects belong to the loop thread, or to a caller holding the loop
// lock. The tables have their own lock, so queries needn't wait for the loop.
struct PipeWireSession::Impl {
    PipeWireSession* owner = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    spa_hook coreListener {};

    // PipeWire keeps the address of the listener and gets this object as callback data, so it
    // lives on the heap and must not move while the hook is in place.
    struct BoundNode {
        pw_proxy* proxy = nullptr;
        spa_hook listener {};
        Impl* impl = nullptr;
        std::uint32_t id = 0;
    };
    std::map<std::uint32_t, std::unique_ptr<BoundNode>> bound;
    // Clients, bound for their process: a program's stream nodes name only their client.
    std::map<std::uint32_t, std::unique_ptr<BoundNode>> boundClients;
    struct ClientInfo {
        int pid = 0;
        std::string binary, appId;
    };
    // Null until the daemon announces its "default" metadata; until then setChosenDefault()
    // returns false.
    pw_proxy* metadata = nullptr;
    spa_hook metadataListener {};

    mutable std::mutex lock;  // guards the tables below
    std::map<std::uint32_t, PwNodeInfo> nodes;
    std::map<std::uint32_t, PwPortInfo> ports;
    std::map<std::uint32_t, ClientInfo> clients;
    // Node names: default* is what is in effect, configured* what was asked for. The two differ
    // while the chosen device is away.
    std::string defaultSink, defaultSource, configuredSink, configuredSource;

    // Apart from the table lock, because adding and removing listeners has nothing to do with the
    // tables.
    std::mutex listenersLock;
    std::map<int, Listener> listeners;
    int nextListener = 0;

    std::mutex syncLock;
    std::condition_variable syncCv;
    // Sequence number of the latest answered sync, under syncLock; -1 before the first.
    int lastDone = -1;

    // Format enumeration in flight (loop thread only).
    int paramSeq = -1;
    // Lowest and highest rate of each offer; a fixed rate has the same number twice.
    std::vector<std::pair<double, double>> paramRates;

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onDone(void* data, std::uint32_t id, int seq);
    static void onNodeInfo(void* data, const pw_node_info* info);
    static void onClientInfo(void* data, const pw_client_info* info);
    // Binds a registry object and listens to it; kept in `into` under its id (loop thread).
    template <class Events>
    void bindObject(std::map<std::uint32_t, std::unique_ptr<BoundNode>>& into, std::uint32_t id, const char* type,
                    std::uint32_t version, const Events* events) {
        auto b = std::make_unique<BoundNode>();
        b->impl = this;
        b->id = id;
        b->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
        // With no proxy nothing is stored, so each entry in the maps has one to destroy.
        if (!b->proxy) return;
        pw_proxy_add_object_listener(b->proxy, &b->listener, events, b.get());
        into[id] = std::move(b);
    }
    // A node as the callers see it: what its client says of the process fills what it lacks.
    PwNodeInfo withClient(PwNodeInfo node) const {
        // Runs under the table lock, which the caller holds. Client id 0 means the node named no
        // client. The node is a copy, so the table keeps only what the node said itself, and a
        // later client update shows in the next query.
        if (auto it = clients.find(node.clientId); node.clientId && it != clients.end()) {
            if (!node.processId) node.processId = it->second.pid;
            if (node.binary.empty()) node.binary = it->second.binary;
            if (node.appId.empty()) node.appId = it->second.appId;
        }
        return node;
    }
    static void onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next, const spa_pod* param);
    static int onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
};

namespace {

// Unset callbacks stay null and PipeWire skips them. These tables are static because a listener
// keeps a pointer to its table, not a copy.
const pw_registry_events registryEvents = [] {
    pw_registry_events e {};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = PipeWireSession::Impl::onGlobal;
    e.global_remove = PipeWireSession::Impl::onGlobalRemove;
    return e;
}();

const pw_core_events coreEvents = [] {
    pw_core_events e {};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = PipeWireSession::Impl::onDone;
    return e;
}();

const pw_node_events nodeEvents = [] {
    pw_node_events e {};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = PipeWireSession::Impl::onNodeInfo;
    e.param = PipeWireSession::Impl::onNodeParam;
    return e;
}();

const pw_client_events clientEvents = [] {
    pw_client_events e {};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = PipeWireSession::Impl::onClientInfo;
    return e;
}();

const pw_metadata_events metadataEvents = [] {
    pw_metadata_events e {};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = PipeWireSession::Impl::onMetadataProperty;
    return e;
}();

} // namespace

void PipeWireSession::Impl::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const spa_dict* props) {
    auto* impl = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        std::string mediaClass = prop(props, PW_KEY_MEDIA_CLASS);
        // Nodes for video or MIDI, and those without a media class, are neither listed nor bound.
        if (mediaClass.find("Audio") == std::string::npos) return;
        PwNodeInfo node;
        node.id = id;
        fillNode(node, props);
        {
            // The lock covers just the insertion. It isn't recursive, so a listener that called
            // nodes() during notify() would block if it were still held.
            std::lock_guard guard(impl->lock);
            impl->nodes[id] = node;
        }
        impl->bindObject(impl->bound, id, type, PW_VERSION_NODE, &nodeEvents);
        impl->owner->notify(Change::nodes);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        PwPortInfo port;
        port.id = id;
        // A port may be announced without its node in the table; ports() matches on this id alone,
        // so the order of arrival doesn't matter.
        port.nodeId = static_cast<std::uint32_t>(intProp(props, PW_KEY_NODE_ID));
        port.output = prop(props, PW_KEY_PORT_DIRECTION) == "out";
        std::string monitor = prop(props, PW_KEY_PORT_MONITOR);
        port.monitor = monitor == "true" || monitor == "1";
        port.channel = prop(props, PW_KEY_AUDIO_CHANNEL);
        {
            std::lock_guard guard(impl->lock);
            impl->ports[id] = port;
        }
        impl->owner->notify(Change::ports);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        // No notification yet: the process details come with onClientInfo(), which sends one.
        impl->bindObject(impl->boundClients, id, type, PW_VERSION_CLIENT, &clientEvents);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // The daemon has other metadata objects too, such as "settings". Only the first one named
        // "default" is bound, since there is one hook for it.
        if (prop(props, PW_KEY_METADATA_NAME) != "default" || impl->metadata) return;
        impl->metadata = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, type, PW_VERSION_METADATA, 0));
        if (impl->metadata) pw_proxy_add_object_listener(impl->metadata, &impl->metadataListener, &metadataEvents, impl);
    }
}

void PipeWireSession::Impl::onGlobalRemove(void* data, std::uint32_t id) {
    auto* impl = static_cast<Impl*>(data);
    bool node = false, port = false;
    {
        // The event gives an id without a type, so each table is tried; erasing an id that isn't
        // there does nothing.
        std::lock_guard guard(impl->lock);
        node = impl->nodes.erase(id) > 0;
        port = impl->ports.erase(id) > 0;
        impl->clients.erase(id);
    }
    if (auto it = impl->boundClients.find(id); it != impl->boundClients.end()) {
        // The hook sits inside the entry, so it is unlinked first, then the proxy is destroyed,
        // and the memory is freed last. The bound nodes below follow the same order.
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        impl->boundClients.erase(it);
    }
    if (auto it = impl->bound.find(id); it != impl->bound.end()) {
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        impl->bound.erase(it);
    }
    if (node) impl->owner->notify(Change::nodes);
    if (port) impl->owner->notify(Change::ports);
}

void PipeWireSession::Impl::onDone(void* data, std::uint32_t id, int seq) {
    auto* impl = static_cast<Impl*>(data);
    // The done event can name other objects; sync requests here are made on the core.
    if (id != PW_ID_CORE) return;
    {
        std::lock_guard guard(impl->syncLock);
        impl->lastDone = seq;
    }
    // Several threads may be waiting, each for its own number.
    impl->syncCv.notify_all();
}

void PipeWireSession::Impl::onNodeInfo(void* data, const pw_node_info* info) {
    auto* b = static_cast<BoundNode*>(data);
    Impl* impl = b->impl;
    bool stateChanged = false;
    {
        std::lock_guard guard(impl->lock);
        auto it = impl->nodes.find(b->id);
        // operator[] would bring a removed node back here, so an unknown id is dropped.
        if (it == impl->nodes.end()) return;
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) fillNode(it->second, info->props);
        if (info->change_mask & PW_NODE_CHANGE_MASK_STATE) {
            bool running = info->state == PW_NODE_STATE_RUNNING;
            // Only a change into or out of running counts as a state change: idle to suspended
            // leaves the flag false and is announced as a node change.
            stateChanged = running != it->second.running;
            it->second.running = running;
        }
    }
    impl->owner->notify(stateChanged ? Change::state : Change::nodes);
}

void PipeWireSession::Impl::onClientInfo(void* data, const pw_client_info* info) {
    auto* b = static_cast<BoundNode*>(data);
    Impl* impl = b->impl;
    // Without this test an update that carries no properties would replace the known process
    // details with empty ones.
    if (!(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) || !info->props) return;
    ClientInfo client;
    // The daemon's own view of the peer first; what the program says of itself after.
    client.pid = intProp(info->props, PW_KEY_SEC_PID);
    if (!client.pid) client.pid = intProp(info->props, PW_KEY_APP_PROCESS_ID);
    client.binary = prop(info->props, PW_KEY_APP_PROCESS_BINARY);
    client.appId = prop(info->props, PW_KEY_APP_ID);
    {
        std::lock_guard guard(impl->lock);
        impl->clients[b->id] = client;
    }
    // Announced as a node change because withClient() now gives other values for this client's
    // nodes.
    impl->owner->notify(Change::nodes);
}

// Called once for each format the node offers; each call adds its rates to paramRates, so the same
// rate can appear more than once.
void PipeWireSession::Impl::onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t, std::uint32_t,
                                        const spa_pod* param) {
    auto* impl = static_cast<BoundNode*>(data)->impl;
    // paramSeq is -1 outside offeredRates(), so that answers arriving after it has given up aren't
    // collected.
    if (seq != impl->paramSeq || id != SPA_PARAM_EnumFormat || !param) return;
    const spa_pod_prop* rate = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_rate);
    if (!rate) return;
    std::uint32_t count = 0, choice = 0;
    // Unwraps the property: a plain number comes out as one value with choice None, anything else
    // as an array whose first value is the preferred one.
    const spa_pod* values = spa_pod_get_values(&rate->value, &count, &choice);
    if (!values || values->type != SPA_TYPE_Int || count == 0) return;
    const auto* v = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
    switch (choice) {
    case SPA_CHOICE_None:
        impl->paramRates.emplace_back(v[0], v[0]);
        break;
    case SPA_CHOICE_Range:
    case SPA_CHOICE_Step:
        // Order is preferred, lowest, highest: 48000, 8000, 192000 gives the pair 8000 to 192000.
        // The step size of a Step choice is dropped.
        if (count >= 3) impl->paramRates.emplace_back(v[1], v[2]);
        break;
    case SPA_CHOICE_Enum:
        // Starts at 1 because entry 0 is the preferred value, which the alternatives repeat:
        // 48000, 44100, 48000 gives 44100 and 48000.
        for (std::uint32_t i = 1; i < count; ++i) impl->paramRates.emplace_back(v[i], v[i]);
        break;
    default:
        break;
    }
}

int PipeWireSession::Impl::onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char*,
                                              const char* value) {
    auto* impl = static_cast<Impl*>(data);
    if (subject != PW_ID_CORE) return 0;
    {
        std::lock_guard guard(impl->lock);
        // A null key means that all properties of the subject were removed. A null value removes a
        // single one, which nameFromMetadata() turns into an empty name.
        if (!key) {
            impl->defaultSink.clear();
            impl->defaultSource.clear();
            impl->configuredSink.clear();
            impl->configuredSource.clear();
        } else if (std::strcmp(key, "default.audio.sink") == 0) {
            impl->defaultSink = nameFromMetadata(value);
        } else if (std::strcmp(key, "default.audio.source") == 0) {
            impl->defaultSource = nameFromMetadata(value);
        } else if (std::strcmp(key, "default.configured.audio.sink") == 0) {
            impl->configuredSink = nameFromMetadata(value);
        } else if (std::strcmp(key, "default.configured.audio.source") == 0) {
            impl->configuredSource = nameFromMetadata(value);
        } else {
            // Other keys change nothing here, so they leave without a notification.
            return 0;
        }
    }
    impl->owner->notify(Change::defaults);
    return 0;
}

// Holds the loop lock for its scope, which keeps callbacks from running meanwhile. Callbacks take
// Impl::lock while the loop lock is held, so code that has Impl::lock must not create a Locked:
// the opposite order could deadlock.
PipeWireSession::Locked::Locked(const PipeWireSession& session) : loop_(session.loop_) {
    pw_thread_loop_lock(loop_);
}

PipeWireSession::Locked::~Locked() {
    pw_thread_loop_unlock(loop_);
}

PipeWireSession::PipeWireSession() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

Expected<std::shared_ptr<PipeWireSession>> PipeWireSession::connect() {
    pw_init(nullptr, nullptr);
    std::shared_ptr<PipeWireSession> session(new PipeWireSession());
    session->loop_ = pw_thread_loop_new("korvessa-pipewire", nullptr);
    if (!session->loop_) return Error {"pipewire.noLoop", "no PipeWire loop"};
    session->context_ = pw_context_new(pw_thread_loop_get_loop(session->loop_), nullptr, 0);
    if (!session->context_) return Error {"pipewire.noContext", "no PipeWire context"};
    if (pw_thread_loop_start(session->loop_) < 0) return Error {"pipewire.loopStart", "the PipeWire loop did not start"};
    {
        Locked locked(*session);
        pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Korvessa Studio", PW_KEY_APP_ID,
                                                 "com.quillamer.korvessa", nullptr);
        session->core_ = pw_context_connect(session->context_, props, 0);
        // The inner scope unwinds first, so the loop is unlocked again before the session's
        // destructor locks and stops it.
        if (!session->core_) return Error {"pipewire.noDaemon", "no PipeWire daemon"};
        Impl* impl = session->impl_.get();
        // The core listener has to be in place before the first roundTrip(), which waits for
        // onDone(). Under the lock no event can slip in between getting the registry and listening
        // to it.
        pw_core_add_listener(session->core_, &impl->coreListener, &coreEvents, impl);
        impl->registry = pw_core_get_registry(session->core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(impl->registry, &impl->registryListener, &registryEvents, impl);
    }
    // Two round trips: the globals, then the bound objects' first info and metadata.
    session->roundTrip();
    session->roundTrip();
    // A round trip that timed out is no error: the session is connected and its tables go on
    // filling.
    return session;
}

PipeWireSession::~PipeWireSession() {
    if (loop_) {
        // Under the lock, hooks and proxies go before the core they belong to. The lock must be
        // released before the stop, which waits for the loop thread to end, and the context and
        // loop are destroyed once that thread is gone.
        pw_thread_loop_lock(loop_);
        for (auto& [id, b] : impl_->bound) {
            spa_hook_remove(&b->listener);
            pw_proxy_destroy(b->proxy);
        }
        impl_->bound.clear();
        for (auto& [id, b] : impl_->boundClients) {
            spa_hook_remove(&b->listener);
            pw_proxy_destroy(b->proxy);
        }
        impl_->boundClients.clear();
        if (impl_->metadata) {
            spa_hook_remove(&impl_->metadataListener);
            pw_proxy_destroy(impl_->metadata);
        }
        if (impl_->registry) {
            spa_hook_remove(&impl_->registryListener);
            // A registry is a proxy under another type, and pw_proxy_destroy takes the plain one.
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl_->registry));
        }
        if (core_) {
            spa_hook_remove(&impl_->coreListener);
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

// Returns false on a timeout. It must not run on the loop thread, in a listener for instance: the
// done event couldn't be handled while it waits, so it would sit out the whole timeout.
bool PipeWireSession::roundTrip(int timeoutMs) {
    int seq;
    {
        // The loop lock covers only the sending; held during the wait, it would keep onDone() from
        // running.
        Locked locked(*this);
        seq = pw_core_sync(core_, PW_ID_CORE, 0);
    }
    std::unique_lock guard(impl_->syncLock);
    // The condition is tested before sleeping, so an answer that came in between isn't missed. A
    // higher number will do as well: the daemon answers in order, so if 12 is done, 11 is too.
    return impl_->syncCv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return impl_->lastDone >= seq; });
}

std::vector<PwNodeInfo> PipeWireSession::nodes() const {
    std::lock_guard guard(impl_->lock);
    std::vector<PwNodeInfo> out;
    for (const auto& [id, node] : impl_->nodes) out.push_back(impl_->withClient(node));
    return out;
}

std::optional<PwNodeInfo> PipeWireSession::node(std::uint32_t id) const {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->nodes.find(id);
    if (it == impl_->nodes.end()) return std::nullopt;
    return impl_->withClient(it->second);
}

std::optional<PwNodeInfo> PipeWireSession::nodeNamed(const std::string& name) const {
    std::lock_guard guard(impl_->lock);
    // Walks the map in order of id, so of several nodes with the same name the lowest id is
    // returned.
    for (const auto& [id, node] : impl_->nodes)
        if (node.name == name) return impl_->withClient(node);
    return std::nullopt;
}

std::vector<PwPortInfo> PipeWireSession::ports(std::uint32_t nodeId) const {
    std::lock_guard guard(impl_->lock);
    std::vector<PwPortInfo> out;
    // A node that is unknown, or has no ports yet, gives an empty list.
    for (const auto& [id, port] : impl_->ports)
        if (port.nodeId == nodeId) out.push_back(port);
    return out;
}

std::string PipeWireSession::chosenDefaultName(bool sink) const {
    std::lock_guard guard(impl_->lock);
    // The choice comes first here, while defaultSinkName() puts the device in effect first. With
    // "hdmi" chosen but away and "analog" playing, this returns "hdmi" and that one "analog".
    const std::string& chosen = sink ? impl_->configuredSink : impl_->configuredSource;
    if (!chosen.empty()) return chosen;
    return sink ? impl_->defaultSink : impl_->defaultSource;
}

bool PipeWireSession::setChosenDefault(bool sink, const std::string& name) {
    // Built as JSON so that quotes or backslashes in a name are escaped.
    const std::string value = nlohmann::json {{"name", name}}.dump();
    Locked hold(*this);
    if (!impl_->metadata) return false;
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(impl_->metadata), PW_ID_CORE,
                             sink ? "default.configured.audio.sink" : "default.configured.audio.source",
                             "Spa:String:JSON", value.c_str());
    // True means the request was sent. The stored names change only when the daemon reports the
    // property back to onMetadataProperty(), so a query right after this may still give the old
    // one.
    return true;
}

std::string PipeWireSession::defaultSinkName() const {
    std::lock_guard guard(impl_->lock);
    // The configured name stands in until the daemon has reported a default in effect; both can be
    // empty. The source follows the same rule.
    return impl_->defaultSink.empty() ? impl_->configuredSink : impl_->defaultSink;
}

std::string PipeWireSession::defaultSourceName() const {
    std::lock_guard guard(impl_->lock);
    return impl_->defaultSource.empty() ? impl_->configuredSource : impl_->defaultSource;
}

// Asks a node for its formats and returns the rates found in them. The list is empty for a node
// that isn't bound, when the daemon doesn't answer in time, and when the formats name no rate.
std::vector<std::pair<double, double>> PipeWireSession::offeredRates(std::uint32_t nodeId, int timeoutMs) {
    int seq;
    {
        Locked locked(*this);
        auto it = impl_->bound.find(nodeId);
        if (it == impl_->bound.end()) return {};
        // Clearing under the loop lock means no callback can be adding to the list at that moment.
        impl_->paramRates.clear();
        impl_->paramSeq = 1000 + static_cast<int>(nodeId % 100000);
        pw_node_enum_params(reinterpret_cast<pw_node*>(it->second->proxy), impl_->paramSeq, SPA_PARAM_EnumFormat, 0,
                            UINT32_MAX, nullptr);
        // Sent after the enumeration, so its done event marks the point where the answers to it
        // have come in.
        seq = pw_core_sync(core_, PW_ID_CORE, 0);
    }
    std::unique_lock guard(impl_->syncLock);
    bool done = impl_->syncCv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return impl_->lastDone >= seq; });
    // onDone() takes syncLock while the loop lock is held, so waiting for the loop lock with
    // syncLock still held could deadlock.
    guard.unlock();
    Locked locked(*this);
    impl_->paramSeq = -1;
    if (!done) return {};
    return impl_->paramRates;
}

std::shared_ptr<PipeWireSession::Link> PipeWireSession::link(std::uint32_t outNode, std::uint32_t outPort,
                                                             std::uint32_t inNode, std::uint32_t inPort) {
    Locked locked(*this);
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inPort);
    // The link isn't to outlive us: it goes when its proxy is destroyed or the connection ends.
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    // Creating the object only reads the dictionary, so the properties are still ours to free,
    // unlike those given to pw_context_connect, which takes them over.
    pw_properties_free(props);
    // A proxy means that the request went out; the daemon can still refuse the link later.
    if (!proxy) return nullptr;
    return std::make_shared<Link>(weak_from_this(), proxy);
}

PipeWireSession::Link::~Link() {
    // A link may outlive its session, as it holds it weakly. In that case there is nothing to do:
    // disconnecting the core has destroyed the proxies left on it.
    if (auto session = session_.lock()) {
        Locked locked(*session);
        pw_proxy_destroy(proxy_);
    }
}

std::shared_ptr<void> PipeWireSession::addListener(Listener listener) {
    int token;
    {
        std::lock_guard guard(impl_->listenersLock);
        token = impl_->nextListener++;
        impl_->listeners[token] = std::move(listener);
    }
    std::weak_ptr<PipeWireSession> weak = weak_from_this();
    // The token holds no object, only a deleter, which shared_ptr runs even for a null pointer.
    // Dropping the last copy removes the listener, or does nothing once the session is gone. It
    // doesn't wait for a call in progress, so a listener can still run shortly afterwards.
    return std::shared_ptr<void>(nullptr, [weak, token](void*) {
        if (auto session = weak.lock()) {
            std::lock_guard guard(session->impl_->listenersLock);
            session->impl_->listeners.erase(token);
        }
    });
}

void PipeWireSession::notify(Change change) {
    std::vector<Listener> copy;
    {
        // Listeners are called from a copy with listenersLock released, so they may add or remove
        // listeners themselves. The calls come on the loop thread, which handles no other event
        // until they return, so longer work belongs elsewhere.
        std::lock_guard guard(impl_->listenersLock);
        for (auto& [token, listener] : impl_->listeners) copy.push_back(listener);
    }
    for (auto& listener : copy) listener(change);
}

} // namespace korvessa
