#include "Korvessa/MediaPanel/FileReveal.hpp"

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FileURL.hpp"

#include <systemd/sd-bus.h>

#include <filesystem>

namespace korvessa::FileReveal {

std::string fileAddress(const std::string& path) { return FileURL::encode(path); }

void show(const std::string& path) { show(std::vector<std::string> {path}); }

namespace {

// Without the service (a desktop with no session bus, or a file manager that does not offer
// it), the folder opens in whatever the desktop opens folders with. Started on its own
// (setsid -f), it may stay as long as the user keeps it.
void openFolder(const std::string& folder) {
    if (folder.empty()) return;
    const auto started = ChildProcess::run({"setsid", "-f", "xdg-open", folder}, {}, std::chrono::seconds(10));
    if (!started || started->status != 0)
        ShowTrace::say("reveal: the folder could not be opened either: " + (started ? started->err : std::string("no setsid")));
}

} // namespace

void show(const std::vector<std::string>& paths) {
    std::vector<std::string> addresses;
    std::string folder;
    for (const std::string& path : paths) {
        if (path.empty() || path[0] != '/') continue;
        addresses.push_back(fileAddress(path));
        if (folder.empty()) folder = std::filesystem::path(path).parent_path().string();
    }
    if (addresses.empty()) return;
    DispatchQueue::global(QoS::userInitiated).async([addresses = std::move(addresses), folder] {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) {
            openFolder(folder);
            return;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
        for (const std::string& address : addresses)
            if (r >= 0) r = sd_bus_message_append_basic(call, 's', address.c_str());
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0) r = sd_bus_message_append(call, "s", "");
        if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
        const bool shown = r >= 0;
        if (!shown) ShowTrace::say(std::string("reveal: no file manager answered: ") + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        if (!shown) openFolder(folder);
    });
}

} // namespace korvessa::FileReveal
