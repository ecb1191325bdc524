/*
 * Turns the room service's JSON answer into a Janus session configuration and carries the link
 * log. roomFromJSON checks the required strings and keeps the ICE list as raw JSON; MakeConfig
 * later flattens that list and skips entries it cannot use. Log lines pass through the Janus
 * client to the sink set by InstallLog, which hands them to the system log directly and leaves the
 * file to a serial queue.
 */
#include "GuestLink/LinkRoom.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace korvessa {

namespace {

// A value of another type reads as empty; get<std::string> would throw on it.
std::string stringOrEmpty(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr std::size_t kLogLineBytes = 1200;
constexpr off_t kLogFileLimit = 262144;

DispatchQueue& logQueue() {
    static DispatchQueue queue("korvessa.link.log", QoS::utility);
    return queue;
}

void appendToLogFile(const std::string& line) {
    const auto folder = Paths::cacheDir();
    if (folder.empty() || !Paths::ensureDirectory(folder))
        return;
    const auto path = folder / "korvessa-link.log";
    // lstat looks at the path itself, so a symbolic link there is neither measured nor removed.
    // The size is checked before the append, so the file can pass the limit by its last line.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > kLogFileLimit)
        ::unlink(path.c_str());
    UniqueFd fd = Paths::openPrivateFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!fd)
        return;
    std::string text = line;
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop goes on from where it stopped. An
        // interrupted call is repeated; any other failure drops the rest of the line.
        const ssize_t written = ::write(fd.get(), data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

std::optional<KVLinkRoom> KVLinkRoom::roomFromJSON(const nlohmann::json& answer) {
    if (!answer.is_object())
        return std::nullopt;
    const auto ws = answer.find("janus_ws");
    const auto token = answer.find("janus_token");
    const auto room = answer.find("room");
    // Presence is tested before the iterators are dereferenced. Strings that are present but empty
    // pass.
    if (ws == answer.end() || token == answer.end() || room == answer.end() || !ws->is_string()
        || !token->is_string() || !room->is_string())
        return std::nullopt;
    KVLinkRoom out;
    out.ws = ws->get<std::string>();
    out.token = token->get<std::string>();
    out.room = room->get<std::string>();
    out.pin = stringOrEmpty(answer, "pin");
    if (const auto ice = answer.find("ice_servers"); ice != answer.end() && ice->is_array())
        out.iceServers = *ice;
    return out;
}

janus::Config MakeConfig(const KVLinkRoom& room) {
    janus::Config config;
    config.ws = room.ws;
    config.token = room.token;
    config.room = room.room;
    config.pin = room.pin;
    if (!room.iceServers.is_array())
        return config;
    for (const auto& entry : room.iceServers) {
        if (!entry.is_object())
            continue;
        auto urls = entry.find("urls");
        if (urls == entry.end())
            urls = entry.find("url");
        if (urls == entry.end())
            continue;
        const std::string username = stringOrEmpty(entry, "username");
        const std::string credential = stringOrEmpty(entry, "credential");
        // Every URL of an entry shares its credentials, so an entry with two URLs gives two
        // servers. A URL that is not a string is skipped.
        const auto add = [&](const nlohmann::json& url) {
            if (url.is_string())
                config.iceServers.push_back({url.get<std::string>(), username, credential});
        };
        if (urls->is_array()) {
            for (const auto& url : *urls)
                add(url);
        } else {
            add(*urls);
        }
    }
    return config;
}

void LinkLog(const char* format, ...) {
    char buffer[kLogLineBytes];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A length beyond the buffer only means the text was cut; a negative one is a formatting
    // error, and nothing is logged.
    if (length < 0)
        return;
    janus::log(std::string(buffer));
}

void InstallLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        logQueue();  // made before the first line so that exit tears it down after its users
        janus::setLog([](const std::string& line) {
            SystemLog::info("KorvessaLink: " + line);
            // The line is captured by value, because the block may run after the sink's argument
            // is gone.
            logQueue().async([line] { appendToLogFile(line); });
        });
    });
}

void FlushLinkLogForTesting() {
    logQueue().sync([] {});
}

} // namespace korvessa
