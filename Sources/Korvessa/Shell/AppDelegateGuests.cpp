// The guests in the studio: the meeting's translation lanes, and the guests' assembly over the
// studio's parts.
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"

namespace korvessa {

void AppDelegate::wireMeetingTranslation() {
    WebSources* web = window_->web();
    if (!web || !web->meeting()) return;
    web->setMeetingEngine(std::make_shared<MeetingLanes>(GuestTranslator::shared(), HostTranslator::shared()));
    // The meeting's page sound is offered to its lane first; once the lane takes it, the engine
    // keeps the page off the speakers and the translation plays in its place.
    AppPlayback::shared().setConferenceLane(
        [](std::span<const float> stereo) { return GuestTranslator::shared().takes(MeetingTranslation::slot, stereo); });
    const LifetimeGuard::Token alive = lifetime_.token();
    const auto changed = [this, alive] {
        if (!alive || !window_->web()) return;
        if (MeetingTranslation* meeting = window_->web()->meetingTranslation()) meeting->lanesChanged();
    };
    links_ += GuestTranslator::shared().onConferenceUpdate.connect(changed);
    links_ += HostTranslator::shared().onConferenceUpdate.connect(changed);
}

// The studio's parts as the guests reach them, each while the root holds it.
class AppDelegate::RootGuestsStudio final : public GuestsAssembly::Studio {
public:
    explicit RootGuestsStudio(AppDelegate& studio) : studio_(studio) {}
    SourceTabsWiring* tabs() const override { return studio_.window().sourceTabs(); }
    ContainerBoard* board() const override { return studio_.window().boards() ? studio_.window().boards()->board() : nullptr; }
    void refreshMixerViews() override { studio_.refreshAudioMixerUI(); }
    void refreshActivity() override { studio_.refreshActivity(false); }

private:
    AppDelegate& studio_;
};

void AppDelegate::wireGuests() {
    QWidget* host = window_->view().host(MainView::Host::guestPane);
    if (!host || guests_) return;
    guests_ = std::make_unique<GuestsAssembly>(GuestsAssembly::Parts {*host, *programParts_, program_.state(), *audio_, translation_->callSound()},
                                               std::make_unique<RootGuestsStudio>(*this), lifetime_, links_);
}

} // namespace korvessa
