// Call translation's wiring: the translator made at start (putting back the sound devices a
// crashed run left switched), its far-side sound on the user's own speakers and, when asked,
// in the show, and the panel under the call button.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/UserDefaults.hpp"

#include <QWidget>

namespace korvessa {

namespace {

std::vector<std::pair<std::string, std::string>> callLanguages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& language : TranslateAudio::languages()) out.emplace_back(language.code, language.name);
    return out;
}

} // namespace

void AppDelegate::makeCallTranslation() {
    CallTranslator::Parts parts;
    parts.devices = pipeWireCallDevices();
    parts.savedDefaultsFile = CallTranslator::defaultSavedFile();
    callTranslator = std::make_unique<CallTranslator>(UserDefaults::standard(), std::move(parts));
    callTranslator->restoreSavedDefaults();
    // What no lane takes plays on the user's own speakers, and goes into the show if wanted.
    std::weak_ptr<AudioDesk> desk = audioDesk;
    CallTranslator* translator = callTranslator.get();
    callTranslator->setSink([desk, translator](std::span<const float> stereo) {
        HardwareSpeakers::shared().play(stereo, 48000);
        if (auto d = desk.lock()) feedCallIntoShow(*d, *translator, stereo);
    });
    callTranslator->setOnChange([this] {
        keepCallOutOfVirtualMicrophone(*audioDesk, callTranslator->running());
        if (callPanel) callPanel->refresh();
    });
}

void AppDelegate::openCallTranslation(QWidget* anchor) {
    // Built afresh each time, so it speaks the language chosen since.
    if (callPanel) callPanel->deleteLater();
    callPanel = new CallTranslatePanel(*callTranslator, UserDefaults::standard(), callLanguages());
    callPanel->setWindowFlag(Qt::Popup);
    callPanel->setAttribute(Qt::WA_DeleteOnClose);
    callPanel->setOnInstall([this] { audioDesk->installDriver(false); });
    callPanel->adjustSize();
    if (anchor) callPanel->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    callPanel->show();
    callPanel->raise();
}

} // namespace korvessa
