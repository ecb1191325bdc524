#include "KorvessaWeb/WebEngine.hpp"

#include "KorvessaWeb/WebRuntime.hpp"

#include "Platform/InstallPlace.hpp"
#include "Platform/SystemLog.hpp"

#include <dlfcn.h>

namespace korvessa {

Expected<WebEngine*> WebEngine::open() {
    // Opened into an application that was not readied for it, the engine ends the process.
    if (!WebRuntime::isPrepared())
        return Error {"web.engineUnavailable", "the browser engine was not prepared before the application"};
    static const Expected<WebEngine*> opened = []() -> Expected<WebEngine*> {
        const std::filesystem::path file = InstallPlace::studioModule("libkorvessa-web-engine.so");
        // Never closed: its profiles, views and the engine's threads live until the end.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            SystemLog::error(std::string("web: the browser engine does not load: ") + (why ? why : file.string()));
            return Error {"web.engineUnavailable", why ? why : file.string()};
        }
        auto entry = reinterpret_cast<decltype(&korvessa_web_engine)>(::dlsym(handle, "korvessa_web_engine"));
        WebEngine* engine = entry ? entry() : nullptr;
        if (!engine) {
            SystemLog::error("web: " + file.string() + " is not the browser engine");
            return Error {"web.engineUnavailable", file.string() + " has no engine"};
        }
        return engine;
    }();
    return opened;
}

} // namespace korvessa
