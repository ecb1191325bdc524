#include "KorvessaCore/Scene/StageFill.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace korvessa {

std::function<std::optional<std::string>(const std::string&)> StageFill::screenName;

namespace {

constexpr std::string_view builtInNames[] = {"web", "slide", "camera", "screen", "media", "conference", "elem", "guest"};

// Added kinds by name; tokens are parsed on every thread.
struct Admitted {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const StageFill::OpenKind>, std::less<>> kinds;
};

Admitted& admitted() {
    static Admitted table;
    return table;
}

bool validName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (std::find(std::begin(builtInNames), std::end(builtInNames), name) != std::end(builtInNames)) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

std::shared_ptr<const StageFill::OpenKind> admittedKind(std::string_view name) {
    Admitted& table = admitted();
    std::lock_guard guard(table.lock);
    const auto found = table.kinds.find(name);
    return found == table.kinds.end() ? nullptr : found->second;
}

} // namespace

bool StageFill::admit(const std::string& name, std::shared_ptr<const OpenKind> description) {
    if (!validName(name) || !description) return false;
    std::shared_ptr<const OpenKind> old;  // released outside the lock
    Admitted& table = admitted();
    std::lock_guard guard(table.lock);
    old = std::exchange(table.kinds[name], std::move(description));
    return true;
}

void StageFill::withdraw(const std::string& name, const OpenKind* description) {
    std::shared_ptr<const OpenKind> old;
    Admitted& table = admitted();
    std::lock_guard guard(table.lock);
    const auto found = table.kinds.find(name);
    if (found == table.kinds.end() || found->second.get() != description) return;
    old = std::move(found->second);
    table.kinds.erase(found);
}

std::optional<StageFill> StageFill::open(const std::string& kindName, std::string id) {
    if (!admittedKind(kindName)) return std::nullopt;
    return StageFill(kindName, std::move(id));
}

std::shared_ptr<const StageFill::OpenKind> StageFill::openKind() const {
    return kind_ == Kind::open ? admittedKind(openName_) : nullptr;
}

std::string StageFill::kindName() const {
    if (kind_ == Kind::open) return openName_;
    return std::string(builtInNames[static_cast<std::size_t>(kind_)]);
}

std::string StageFill::token() const {
    switch (kind_) {
    case Kind::web: return "web";
    case Kind::slide: return "slide";
    case Kind::camera: return id_ == "cam1" ? "camera" : "camera:" + id_;
    case Kind::screen: return id_ == "scr1" ? "screen" : "screen:" + id_;
    case Kind::media: return "media";
    case Kind::conference: return "conference";
    case Kind::elem: return "elem:" + id_;
    case Kind::guest: return "guest:" + id_;
    case Kind::open: return id_.empty() ? openName_ : openName_ + ":" + id_;
    }
    return {};
}

std::optional<StageFill> StageFill::parse(std::string_view text) {
    if (text == "web") return web();
    if (text == "slide") return slide();
    if (text == "media") return media();
    if (text == "conference") return conference();
    if (text == "camera") return camera("cam1");
    if (text == "screen") return screen("scr1");
    auto rest = [&](std::string_view prefix) -> std::optional<std::string> {
        if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
        return std::string(text.substr(prefix.size()));
    };
    if (auto id = rest("camera:")) return camera(*id);
    if (auto id = rest("screen:")) return screen(*id);
    if (auto id = rest("elem:")) return elem(*id);
    if (auto id = rest("guest:")) return guest(*id);
    // An added kind: its name alone, or its name and an id.
    const std::size_t colon = text.find(':');
    return open(std::string(text.substr(0, colon)), colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1)));
}

namespace SourceSlots {
namespace {

std::optional<std::string> nextID(const std::vector<std::string>& existing, std::string_view prefix, int limit) {
    if (static_cast<int>(existing.size()) >= limit) return std::nullopt;
    for (int n = 1; n <= limit; ++n) {
        std::string candidate = std::string(prefix) + std::to_string(n);
        if (std::find(existing.begin(), existing.end(), candidate) == existing.end()) return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> nextCameraID(const std::vector<std::string>& existing) { return nextID(existing, "cam", 6); }
std::optional<std::string> nextScreenID(const std::vector<std::string>& existing) { return nextID(existing, "scr", 4); }
std::optional<std::string> nextElementID(const std::vector<std::string>& existing) { return nextID(existing, "elem", 4); }

} // namespace SourceSlots
} // namespace korvessa
