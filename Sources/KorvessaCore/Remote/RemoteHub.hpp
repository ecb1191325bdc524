#pragma once
// The studio's end of the phone remote. It owns the pairing and its seal, the relay link and
// the phones' direct links; opens every frame that arrives by either path off the main thread;
// has each command carried out by the application on the main thread and answers it on the
// path it came by; and pushes state, meters, icons, thumbnails and stills on a 0.25 s tick
// while a phone is there. Public members run on the main thread (the main DispatchQueue).

#include "KorvessaCore/Remote/DirectLinks.hpp"
#include "KorvessaCore/Remote/PreviewFeed.hpp"
#include "KorvessaCore/Remote/PushSchedule.hpp"
#include "KorvessaCore/Remote/RemotePictureDesk.hpp"
#include "KorvessaCore/Remote/RemoteLink.hpp"
#include "KorvessaCore/Remote/RemoteSeal.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace korvessa {

// Where the pairing key is kept: the keychain item, and the older settings entry read once.
struct RemoteKeyStore {
    std::string keychainItem = "korvessa.remote.pairingKey";
    std::string legacyDefaultsKey = "remoteControl.pairingKey";
    // The stored key, moving a legacy one into the keychain; a fresh one when neither holds 32
    // bytes.
    RemotePairing load(const std::string& studio) const;
    void store(const RemotePairing& pairing) const;
};

class RemoteHub : public std::enable_shared_from_this<RemoteHub> {
public:
    enum class Link { off, connecting, ready, replaced };

    // The settings the hub reads, with their defaults.
    static constexpr const char* enabledKey = "korvessa.remote.enabled";
    static constexpr const char* relayHostKey = "korvessa.remote.relayHost";
    static constexpr const char* pageHostKey = "korvessa.remote.pageHost";
    static constexpr const char* relayCAKey = "korvessa.remote.relayCA";
    static constexpr const char* stunKey = "korvessa.remote.stun";
    static constexpr const char* defaultHost = "remote.korvessa.studio";

    struct Endpoints {
        std::string pageHost = defaultHost;
        std::string relayHost = defaultHost;
        std::string relayCAFile;  // one more trusted authority; the relay is verified either way
        rtc::Configuration direct;
        // From the settings (the relay host defaults to the page's).
        static Endpoints fromDefaults();
    };

    static std::shared_ptr<RemoteHub> make(Endpoints endpoints, std::string studio, RemoteKeyStore keys = {});
    ~RemoteHub();

    // ---- What the hub asks of the application ----
    class Studio {
    public:
        virtual ~Studio() = default;
        // A phone's command the hub does not carry out itself.
        virtual RemoteReply command(const RemoteCommand& command) = 0;
        virtual RemoteState state() = 0;
        virtual std::map<std::string, float> meters() = 0;
        // The source icons' payload, already JSON.
        virtual std::optional<std::string> icons() = 0;
        // The program's and the vertical program's last pictures (empty: none); also asked on
        // the preview streams' and the pictures' queues, so they must be safe off the main thread.
        virtual PixelBuffer previewSurface() = 0;
        virtual PixelBuffer verticalSurface() = 0;
        // One job per scene for the thumbnails (`SceneThumbnails::job`).
        virtual std::vector<SceneThumbJob> sceneThumbs() = 0;
    };
    // Before connect(); none: commands are not ready and nothing is pushed.
    void setStudio(std::shared_ptr<Studio> studio) { studio_ = std::move(studio); }

    // ---- What the hub tells ----
    Signal<bool> onVerticalWatch;
    Signal<> onWatchChange;
    // The link, the phones or the direct links changed.
    Signal<> onChange;

    // ---- State the application reads ----
    const RemotePairing& pairing() const { return pairing_; }
    std::string pairingLink() const { return pairing_.link(endpoints_.pageHost); }
    Link link() const { return link_; }
    int phones() const { return phones_; }
    const std::set<std::string>& directOpen() const { return directOpen_; }
    bool watchesHorizontal() const;
    bool watchesVertical() const;

    void connect();
    void disconnect();
    void renew();
    void run(const RemoteCommand& command, const std::optional<std::string>& peer);
    void send(const RemoteMessage& message, const std::optional<std::string>& peer);
    void broadcast(const RemoteMessage& message);
    void tick();
    // The phone count of a relay note {"t": "peers", "n": integer}; none for anything else.
    static std::optional<int> peersNote(const std::string& text);

    // Where each codec's preview pictures go (any thread).
    const std::shared_ptr<VideoRoutes>& routes(PreviewStream::Codec codec) const {
        return codec == PreviewStream::Codec::hevc ? routesHEVC_ : routesH264_;
    }
    // False once an HEVC encoder could not be made; its watchers then get H.264.
    bool hevcWorks() const { return hevcWorks_; }

    // The clock of the push schedule; tests drive it.
    std::function<PushSchedule::Time()> now = [] { return PushSchedule::Clock::now(); };

private:
    RemoteHub(Endpoints endpoints, std::string studio, RemoteKeyStore keys);
    void installPictures();
    std::unique_ptr<PreviewFeed> startStream(StreamKey key);
    void relayStatus(RemoteLink::Status status);
    void arrived(RemoteMessage message, const std::optional<std::string>& peer);
    void directState(const std::string& peer, bool open);
    void setPhones(int count);
    void updateTicker();
    void updateRoutes();
    void updateStreams(const std::set<StreamKey>& wanted);
    void requestKeyframes();
    void changed() { onChange(); }

    Endpoints endpoints_;
    RemoteKeyStore keys_;
    std::int64_t runStartMs_;
    RemotePairing pairing_;
    std::shared_ptr<RemoteSeal> seal_;
    std::shared_ptr<Studio> studio_;
    DispatchQueue queue_ {"korvessa.remote"};
    std::shared_ptr<RemoteLink> socket_;
    std::shared_ptr<DirectLinks> direct_;
    std::set<std::string> directOpen_;
    Link link_ = Link::off;
    int phones_ = 0;
    std::unique_ptr<DispatchTimer> ticker_;
    PushSchedule schedule_;
    std::map<StreamKey, std::unique_ptr<PreviewFeed>> streams_;
    std::shared_ptr<VideoRoutes> routesH264_ = std::make_shared<VideoRoutes>();
    std::shared_ptr<VideoRoutes> routesHEVC_ = std::make_shared<VideoRoutes>();
    std::shared_ptr<RemotePictureDesk> pictures_;
    bool hevcWorks_ = true;
    NotificationObserver iconsObserver_;
};

} // namespace korvessa
