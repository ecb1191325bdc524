#include "Korvessa/Web/WebSources.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

void WebSources::install(PictureSources& pictures, const std::shared_ptr<AudioDesk>& desk) {
    pictures.add(StageFill::web().token(), deck->air());
    const std::weak_ptr<AudioDesk> weakDesk = desk;
    AppPlayback::shared().onProgram = [weakDesk](std::span<const float> stereo, double rate, KorvessaAudioBus bus) {
        if (auto target = weakDesk.lock()) target->ingestProgram(stereo, rate, bus);
    };
    rememberAddresses();
}

void WebSources::rememberAddresses() {
    deck->onAddressChange = [](const std::string& address) {
        if (address.empty() || address == "about:blank") return;
        UserDefaults::standard().set("korvessa.web.lastURL", address);
    };
}

void WebSources::restoreLast() {
    auto& defaults = UserDefaults::standard();
    if (!defaults.boolValue("korvessa.web.restoreLast", true)) return;
    if (const auto last = defaults.string("korvessa.web.lastURL"); last && !last->empty()) deck->load(*last);
}

void WebSources::shutdown() {
    AppPlayback::shared().onProgram = nullptr;
    deck->closeSession();
    WebRuntime::shutdown();
}

} // namespace korvessa
