#include "Korvessa/Web/WebSources.hpp"

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "KorvessaWeb/WebRuntime.hpp"
#include "KorvessaWeb/WebPage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLineEdit>
#include <QVBoxLayout>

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
    deck->onAddressChange = [this](const std::string& address) {
        if (address.empty() || address == "about:blank") return;
        UserDefaults::standard().set("korvessa.web.lastURL", address);
        if (addressField_ && !addressField_->hasFocus()) addressField_->setText(QString::fromStdString(address));
    };
}

void WebSources::attach(QWidget* deckHost, QLineEdit* addressField) {
    addressField_ = addressField;
    if (!deckHost || !deck->view()) return;
    auto* layout = deckHost->layout();
    if (!layout) {
        layout = new QVBoxLayout(deckHost);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(deck->view());
}

bool WebSources::command(std::string_view key) {
    WebPage* page = deck->page();
    if (key == "web.reload") {
        if (page) page->reload();
        return true;
    }
    if (key == "web.back" || key == "web.forward") {
        if (page) key == "web.back" ? page->goBack() : page->goForward();
        return true;
    }
    if (key == "web.zoomIn" || key == "web.zoomOut" || key == "web.zoom.reset") {
        if (!page) return true;
        if (key == "web.zoom.reset") page->setZoomLevel(0);
        else page->adjustZoomBy(key == "web.zoomIn" ? 0.5 : -0.5);
        return true;
    }
    return false;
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
