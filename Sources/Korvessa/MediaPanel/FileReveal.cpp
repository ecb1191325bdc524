#include "Korvessa/MediaPanel/FileReveal.hpp"

#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/DispatchQueue.hpp"

#include <systemd/sd-bus.h>

namespace korvessa::FileReveal {

std::string fileAddress(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void show(const std::string& path) {
    if (path.empty() || path[0] != '/') return;
    DispatchQueue::global(QoS::userInitiated).async([address = fileAddress(path)] {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1,
                                         address.c_str(), "");
        if (r < 0) ShowTrace::say(std::string("reveal: no file manager answered: ") + (error.message ? error.message : ""));
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
    });
}

} // namespace korvessa::FileReveal
