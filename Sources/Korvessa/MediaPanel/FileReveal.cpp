#include "Korvessa/MediaPanel/FileReveal.hpp"

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/FileURL.hpp"

#include <systemd/sd-bus.h>

namespace korvessa::FileReveal {

std::string fileAddress(const std::string& path) { return FileURL::encode(path); }

void show(const std::string& path) { show(std::vector<std::string> {path}); }

void show(const std::vector<std::string>& paths) {
    std::vector<std::string> addresses;
    for (const std::string& path : paths)
        if (!path.empty() && path[0] == '/') addresses.push_back(fileAddress(path));
    if (addresses.empty()) return;
    DispatchQueue::global(QoS::userInitiated).async([addresses = std::move(addresses)] {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) return;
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
        if (r < 0) ShowTrace::say(std::string("reveal: no file manager answered: ") + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
    });
}

} // namespace korvessa::FileReveal
