// Call translation's wiring: the translator made at start (putting back the sound devices a
// crashed run left switched), its far-side sound on the user's own speakers and, when asked,
// in the show, and the panel under the call button.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/AudioDesk/PipeWireSession.hpp"
#include "Korvessa/Recordings/PreviewSoundOutput.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "Platform/UserDefaults.hpp"

#include <QWidget>

#include <algorithm>
#include <cctype>

namespace korvessa {

namespace {

// The translation languages by their own names, in menu order.
const std::vector<std::pair<std::string, std::string>> callLanguages = {
    {"tr", "Türkçe"}, {"en", "English"}, {"ar", "العربية"}, {"de", "Deutsch"}, {"fr", "Français"},
    {"es", "Español"}, {"ru", "Русский"}, {"uk", "Українська"}, {"zh", "中文"}, {"ja", "日本語"},
    {"ko", "한국어"}, {"fa", "فارسی"}, {"pt", "Português"}, {"it", "Italiano"},
};

bool isOurs(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.find("korvessa") != std::string::npos;
}

// The user's own speakers: the default output unless it is one of ours, else the first other.
// While the call is routed the default is the virtual speaker, which must never hear its own
// sound again.
std::string ownSpeakers() {
    auto session = PipeWireSession::connect();
    if (!session) return {};
    session->roundTrip();
    if (std::string chosen = session->defaultSinkName(); !chosen.empty() && !isOurs(chosen)) return chosen;
    for (const PwNodeInfo& node : session->nodes())
        if (node.isSink() && !isOurs(node.name)) return node.name;
    return {};
}

} // namespace

void AppDelegate::makeCallTranslation() {
    CallTranslator::Parts parts;
    parts.devices = pipeWireCallDevices();
    parts.savedDefaultsFile = CallTranslator::defaultSavedFile();
    callTranslator = std::make_unique<CallTranslator>(UserDefaults::standard(), std::move(parts));
    callTranslator->restoreSavedDefaults();
    auto setSink = [this](std::shared_ptr<PreviewSoundOutput> speakers) {
        std::weak_ptr<AudioDesk> desk = audioDesk;
        CallTranslator* translator = callTranslator.get();
        callTranslator->setSink([desk, translator, speakers](std::span<const float> stereo) {
            if (speakers) speakers->push(stereo);
            if (auto d = desk.lock()) feedCallIntoShow(*d, *translator, stereo);
        });
    };
    setSink(nullptr);
    callTranslator->setOnChange([this, setSink, playing = false]() mutable {
        if (callTranslator->running() != playing) {
            playing = callTranslator->running();
            keepCallOutOfVirtualMicrophone(*audioDesk, playing);
            std::shared_ptr<PreviewSoundOutput> speakers;
            if (playing) {
                const std::string target = ownSpeakers();
                if (!target.empty())
                    speakers = PreviewSoundOutput::open("korvessa.call.speakers", "Korvessa call", target.c_str());
            }
            setSink(std::move(speakers));
        }
        if (callPanel) callPanel->refresh();
    });
}

void AppDelegate::openCallTranslation(QWidget* anchor) {
    // Built afresh each time, so it speaks the language chosen since.
    if (callPanel) callPanel->deleteLater();
    callPanel = new CallTranslatePanel(*callTranslator, UserDefaults::standard(), callLanguages);
    callPanel->setWindowFlag(Qt::Popup);
    callPanel->setAttribute(Qt::WA_DeleteOnClose);
    callPanel->setOnInstall([this] { audioDesk->installDriver(false); });
    callPanel->adjustSize();
    if (anchor) callPanel->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    callPanel->show();
    callPanel->raise();
}

} // namespace korvessa
