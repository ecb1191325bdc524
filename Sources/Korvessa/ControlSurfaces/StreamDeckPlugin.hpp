#pragma once
// The executable's plug-in role for the Stream Deck host: it registers on the host's WebSocket,
// keeps the keys that carry the studio's eight actions, turns a key press into one command to
// the running studio (its loopback server, found through the handshake file) and keeps every
// key's title, state and picture in step with the studio's state. Everything runs on the main
// queue; requests to the studio run on background queues and never block it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

namespace StreamDeckPlugin {

inline constexpr const char* actionPrefix = "com.quillamer.korvessa.";
inline constexpr const char* sceneAction = "com.quillamer.korvessa.scene";
inline constexpr const char* offTitle = "Korvessa off";

// The value after the first occurrence of `flag`; none when it is missing or last.
std::optional<std::string> stringArg(std::string_view flag, std::span<const std::string> arguments);
// As stringArg, the whole value a decimal integer (optional sign).
std::optional<std::int64_t> intArg(std::string_view flag, std::span<const std::string> arguments);

// Value rules for what the host and the studio send.
std::optional<std::int64_t> intValue(const nlohmann::json* value);
bool boolValue(const nlohmann::json* value);
std::vector<nlohmann::json> jsonMaps(const nlohmann::json* value);

// The command body a press of `action` sends; none for an action of another plug-in.
std::optional<nlohmann::json> command(const std::string& action, const nlohmann::json& settings);

// The studio as the plug-in reaches it. Answers arrive on the main queue.
class Studio {
public:
    virtual ~Studio() = default;
    // The state object (its "ok" true), or none when the studio cannot be reached.
    virtual void loadState(std::function<void(std::optional<nlohmann::json>)> done) = 0;
    // True when the command was answered 200.
    virtual void post(nlohmann::json command, std::function<void(bool)> done) = 0;
};

// The studio's loopback server: the handshake file's port and token, else the stored token and
// the first of the ports 18740..18749 that answers. Requests time out (0.25 s probe, 0.6 s
// state, 1.2 s command).
std::shared_ptr<Studio> loopbackStudio();

// Main queue only.
class Session : public std::enable_shared_from_this<Session> {
public:
    struct Action {
        std::string action;
        nlohmann::json settings = nlohmann::json::object();
    };

    Session(std::function<void(std::string)> send, std::shared_ptr<Studio> studio);

    // The socket opened: registers.
    void opened(const std::string& registerEvent, const std::string& uuid);
    // One message of the host.
    void handle(std::string_view message);
    // Every 0.2 s: repaints from memory, and once a second asks the studio for its state.
    void tick();

    int pulse() const { return pulse_; }
    const std::map<std::string, Action>& contexts() const { return contexts_; }
    const std::optional<nlohmann::json>& snapshot() const { return snapshot_; }

private:
    void fire(const std::string& context, const std::string& action, const nlohmann::json& settings);
    void paintAll();
    void paint(const std::string& context, const Action& key);
    void paintRecord(const std::string& context);
    void paintPause(const std::string& context);
    void sendScenes(const std::string& context);
    void pushScenes(const std::string& context);
    void sendMessage(const nlohmann::json& message);
    void setTitleCached(const std::string& context, const std::string& title);
    void setState(const std::string& context, int state);
    void setImageCached(const std::string& context, const std::string& tag, const std::string& image);

    std::function<void(std::string)> send_;
    std::shared_ptr<Studio> studio_;
    std::map<std::string, Action> contexts_;
    std::optional<nlohmann::json> snapshot_;
    int pulse_ = 0;
    std::map<std::string, std::string> lastLook_;
    std::set<std::string> inspectors_;
    bool fetching_ = false;
};

// The plug-in process: reads "-port", "-pluginUUID", "-registerEvent" (or their "--" forms),
// connects and runs until the host's socket closes. Returns the exit status (1: a launch value
// is missing; 0: the host went away).
int run(std::span<const std::string> arguments);

} // namespace StreamDeckPlugin

} // namespace korvessa
