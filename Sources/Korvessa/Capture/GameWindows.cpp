#include "Korvessa/Capture/GameWindows.hpp"

#include "Platform/Capture/XConnection.hpp"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace korvessa::GameWindows {
namespace {

namespace fs = std::filesystem;

// One connection per X display for the queries of the main thread.
XConnection* connection(const std::string& displayName) {
    static std::map<std::string, std::unique_ptr<XConnection>> connections;
    auto& slot = connections[displayName];
    if (slot && slot->broken()) slot.reset();
    if (!slot)
        if (auto opened = XConnection::open(displayName)) slot = std::move(opened).value();
    return slot.get();
}

std::vector<Process> runningProcesses() {
    std::vector<Process> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        Process process;
        process.pid = static_cast<pid_t>(pid);
        process.key = key(process.pid).value_or("");
        out.push_back(std::move(process));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return out;
}

struct DesktopEntry {
    std::string name;
    std::string icon;
};

std::string baseName(std::string path) {
    if (auto slash = path.find_last_of('/'); slash != std::string::npos) path.erase(0, slash + 1);
    return path;
}

// The installed application (a .desktop file) whose id or program is the key.
std::optional<DesktopEntry> installedApplication(const std::string& key) {
    static std::map<std::string, std::optional<DesktopEntry>> cache;
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    std::vector<fs::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) folders.emplace_back(fs::path(home) / "applications");
    else if (const char* user = std::getenv("HOME")) folders.emplace_back(fs::path(user) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (std::size_t start = 0; start <= list.size();) {
        const auto colon = list.find(':', start);
        const std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty()) folders.emplace_back(fs::path(part) / "applications");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    std::optional<DesktopEntry> result;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop") continue;
            std::ifstream file(it->path());
            std::string line, exec, tryExec;
            DesktopEntry entry;
            bool inEntry = false;
            while (std::getline(file, line)) {
                if (!line.empty() && line[0] == '[') {
                    inEntry = line == "[Desktop Entry]";
                    continue;
                }
                if (!inEntry) continue;
                if (line.rfind("Name=", 0) == 0) entry.name = line.substr(5);
                else if (line.rfind("Icon=", 0) == 0) entry.icon = line.substr(5);
                else if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
                else if (line.rfind("TryExec=", 0) == 0) tryExec = line.substr(8);
            }
            const std::string program = baseName(exec.substr(0, exec.find(' ')));
            if (it->path().stem() == key || program == key || (!tryExec.empty() && baseName(tryExec) == key)) {
                result = entry;
                break;
            }
        }
        if (result) break;
    }
    cache[key] = result;
    return result;
}

QIcon windowIcon(XConnection& x, std::uint32_t window) {
    const xcb_atom_t atom = x.atom("_NET_WM_ICON");
    if (atom == XCB_ATOM_NONE) return {};
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, window, atom, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    QIcon icon;
    for (std::size_t i = 0; i + 2 <= count;) {
        const std::uint32_t w = data[i], h = data[i + 1];
        if (!w || !h || w > 1024 || h > 1024 || i + 2 + std::size_t(w) * h > count) break;
        QImage image(int(w), int(h), QImage::Format_ARGB32);
        for (std::uint32_t row = 0; row < h; ++row)
            std::copy(data + i + 2 + row * w, data + i + 2 + (row + 1) * w, reinterpret_cast<std::uint32_t*>(image.scanLine(int(row))));
        icon.addPixmap(QPixmap::fromImage(image));
        i += 2 + std::size_t(w) * h;
    }
    return icon;
}

} // namespace

std::optional<std::string> key(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    std::string exe = fs::read_symlink(base + "/exe", ec).string();
    if (!ec && !exe.empty()) {
        static const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        return baseName(exe);
    }
    // Another user's process: its command line still names the program.
    std::ifstream cmdline(base + "/cmdline", std::ios::binary);
    std::string first;
    if (cmdline && std::getline(cmdline, first, '\0') && !first.empty()) return baseName(first);
    return std::nullopt;
}

std::vector<Entry> capturable(const std::vector<XWindowInfo>& windows) {
    std::vector<Entry> out;
    for (const auto& w : windows) {
        const bool ownSurface = w.kind == XWindowKind::normal || w.kind == XWindowKind::dialog || w.kind == XWindowKind::utility;
        if (!ownSurface || w.pid <= 0 || w.bounds.width < 320 || w.bounds.height < 200) continue;
        Entry entry;
        entry.pid = w.pid;
        entry.window = {w.window, {double(w.bounds.x), double(w.bounds.y), double(w.bounds.width), double(w.bounds.height)}};
        entry.onScreen = w.onScreen;
        entry.className = w.className;
        out.push_back(std::move(entry));
    }
    return out;
}

Snapshot snapshot(const std::string& displayName) {
    Snapshot snap;
    snap.self = ::getpid();
    if (XConnection* x = connection(displayName)) snap.windows = capturable(XScreens::windows(*x));
    snap.processes = runningProcesses();
    return snap;
}

std::vector<App> apps(const Snapshot& snap) {
    std::vector<App> out;
    for (const auto& process : snap.processes) {
        if (process.pid == snap.self || process.key.empty()) continue;
        auto window = std::find_if(snap.windows.begin(), snap.windows.end(),
                                   [&](const Entry& e) { return e.pid == process.pid; });
        if (window == snap.windows.end()) continue;
        if (std::any_of(out.begin(), out.end(), [&](const App& a) { return a.key == process.key; })) continue;
        App app;
        app.key = process.key;
        app.name = window->className.empty() ? process.key : window->className;
        out.push_back(std::move(app));
    }
    std::stable_sort(out.begin(), out.end(), [](const App& a, const App& b) {
        return QString::localeAwareCompare(QString::fromStdString(a.name).toLower(),
                                           QString::fromStdString(b.name).toLower()) < 0;
    });
    return out;
}

std::vector<pid_t> pids(const Snapshot& snap, const std::set<std::string>& keys) {
    std::vector<pid_t> out;
    if (keys.empty()) return out;
    for (const auto& process : snap.processes)
        if (!process.key.empty() && keys.count(process.key)) out.push_back(process.pid);
    return out;
}

std::optional<Window> best(const Snapshot& snap, const std::string& key) {
    const auto candidates = pids(snap, {key});
    if (candidates.empty()) return std::nullopt;
    const Entry* chosen = nullptr;
    for (const auto& entry : snap.windows) {
        if (std::find(candidates.begin(), candidates.end(), entry.pid) == candidates.end()) continue;
        if (!chosen) {
            chosen = &entry;
            continue;
        }
        if (entry.onScreen != chosen->onScreen) {
            if (entry.onScreen) chosen = &entry;
            continue;
        }
        if (entry.window.bounds.width * entry.window.bounds.height >
            chosen->window.bounds.width * chosen->window.bounds.height)
            chosen = &entry;
    }
    if (!chosen) return std::nullopt;
    return chosen->window;
}

std::string name(const Snapshot& snap, const std::string& key) {
    for (const auto& process : snap.processes) {
        if (process.key != key) continue;
        for (const auto& entry : snap.windows)
            if (entry.pid == process.pid && !entry.className.empty()) return entry.className;
    }
    if (auto installed = installedApplication(key); installed && !installed->name.empty()) return installed->name;
    return key;
}

QIcon icon(const std::string& key, const std::string& displayName) {
    const Snapshot snap = snapshot(displayName);
    const auto owners = pids(snap, {key});
    if (XConnection* x = connection(displayName))
        for (const auto& entry : snap.windows)
            if (std::find(owners.begin(), owners.end(), entry.pid) != owners.end()) {
                QIcon found = windowIcon(*x, entry.window.windowID);
                if (!found.isNull()) return found;
            }
    if (auto installed = installedApplication(key); installed && !installed->icon.empty()) {
        const QString icon = QString::fromStdString(installed->icon);
        return icon.startsWith('/') ? QIcon(icon) : QIcon::fromTheme(icon);
    }
    return {};
}

Size capturePixels(const Rect& bounds, double limit, const std::vector<ScreenScale>& screens,
                   std::optional<std::size_t> mainScreen) {
    const double x = bounds.midX();
    const double y = (screens.empty() ? 0 : screens.front().frame.maxY()) - bounds.midY();
    double scale = 2;
    auto containing = std::find_if(screens.begin(), screens.end(), [&](const ScreenScale& s) {
        return x >= s.frame.minX() && x < s.frame.maxX() && y >= s.frame.minY() && y < s.frame.maxY();
    });
    if (containing != screens.end()) scale = containing->scale;
    else if (mainScreen && *mainScreen < screens.size()) scale = screens[*mainScreen].scale;
    double width = scale * bounds.width, height = scale * bounds.height;
    const double longer = std::max(width, height);
    if (longer > limit && longer > 0) {
        width *= limit / longer;
        height *= limit / longer;
    }
    auto even = [](double v) { return std::max(2.0, 2 * std::floor(v / 2)); };
    return {even(width), even(height)};
}

std::vector<XDisplay> displays(const std::string& displayName) {
    if (XConnection* x = connection(displayName)) return XScreens::displays(*x);
    return {};
}

std::vector<ScreenScale> screenScales(const std::vector<XDisplay>& displays) {
    std::vector<ScreenScale> out;
    if (displays.empty()) return out;
    const double top = displays.front().bounds.y + displays.front().bounds.height;
    for (const auto& d : displays)
        out.push_back({{double(d.bounds.x), top - (d.bounds.y + d.bounds.height), double(d.bounds.width),
                        double(d.bounds.height)},
                       1.0});
    return out;
}

} // namespace korvessa::GameWindows
