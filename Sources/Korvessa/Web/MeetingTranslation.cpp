/*
 * Links the meeting deck's language, start, stop and leave reports to a translation engine. A
 * reported choice is stored in the user defaults first, and an accepted start then reaches the
 * engine. refresh() shows the deck the stored languages together with the engine's state or a
 * refusal note. MeetingLanes is an engine that drives two translators under one shared slot name.
 */
#include "Korvessa/Web/MeetingTranslation.hpp"

#include "Korvessa/Web/WebDeck.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

MeetingTranslation::MeetingTranslation(ConferenceDeck& deck, std::shared_ptr<MeetingTranslator> engine)
    : deck_(&deck), engine_(std::move(engine)) {
    deck_->setTranslationAvailable(engine_ != nullptr);
    deckLinks_ += deck_->onLanguages.connect([this](const ConferenceDeck::Languages& languages) { languagesChanged(languages); });
    deckLinks_ += deck_->onStartTranslation.connect([this](const ConferenceDeck::Languages& languages) { start(languages); });
    deckLinks_ += deck_->onStopTranslation.connect([this] { stop(); });
    deckLinks_ += deck_->onLeave.connect([this] { stop(); });
    const auto chosen = deck_->languages();
    // True when the meeting's direction is the exact reverse of the operator's, as with tr to en
    // and en to tr.
    speakerFollowsMic_ = chosen.youTo == chosen.meetingFrom && chosen.meetingTo == chosen.youFrom;
}

MeetingTranslation::~MeetingTranslation() = default;

bool MeetingTranslation::sync(const ConferenceDeck::Languages& languages) {
    // A listener of onChosen may set the languages on the deck, which can report them back; the
    // flag drops that nested report.
    if (syncing_) return false;
    syncing_ = true;
    speakerFollowsMic_ = languages.youTo == languages.meetingFrom && languages.meetingTo == languages.youFrom;
    // The same choices the Translation settings page shows.
    auto& defaults = UserDefaults::standard();
    defaults.set("korvessa.translate.you", languages.youFrom);
    defaults.set("korvessa.translate.them", languages.youTo);
    defaults.set("korvessa.translate.speaker.from", languages.meetingFrom);
    defaults.set("korvessa.translate.speaker.to", languages.meetingTo);
    // Else the studio's own menus keep the old pair, and a start there stores it back.
    onChosen(languages);
    syncing_ = false;
    return true;
}

void MeetingTranslation::languagesChanged(const ConferenceDeck::Languages& languages) { sync(languages); }

void MeetingTranslation::start(const ConferenceDeck::Languages& languages) {
    sync(languages);
    // A refused start has still stored the languages; only the engine is left alone.
    if (!deck_ || !deck_->joined()) {
        note_ = L10n::t("conference.translation.joinFirst");
    } else if (languages.youFrom == languages.youTo || languages.meetingFrom == languages.meetingTo) {
        note_ = L10n::t("conference.translation.same");
    } else {
        note_.clear();
        if (engine_) engine_->start(languages);
    }
    refresh();
}

void MeetingTranslation::stop() {
    // Needs no deck, so the engine can be stopped after the deck has gone.
    if (engine_) engine_->stop();
    note_.clear();
    refresh();
}

void MeetingTranslation::lanesChanged() {
    if (!deck_) return;
    deck_->deck().setSoundTaken(engine_ && engine_->takesSound());
    refresh();
}

ConferenceDeck::Languages MeetingTranslation::chosenLanguages() {
    // What the studio's translation controls hold: every change there, and every choice made in
    // the meeting's own menus, is stored under these keys.
    const auto& defaults = UserDefaults::standard();
    const auto read = [&](const char* key, const char* fallback) {
        const auto value = defaults.string(key);
        // An empty stored value counts as unset, so no language is ever blank.
        return value && !value->empty() ? *value : std::string(fallback);
    };
    return {read("korvessa.translate.you", "tr"), read("korvessa.translate.them", "en"),
            read("korvessa.translate.speaker.from", "en"), read("korvessa.translate.speaker.to", "tr")};
}

void MeetingTranslation::refresh() {
    if (!deck_) return;
    // A refusal note hides the engine's status until an accepted start or a stop clears it.
    const std::string status = note_.empty() && engine_ ? engine_->status() : note_;
    deck_->showTranslation(chosenLanguages(), engine_ && engine_->running(), status);
}

void MeetingLanes::start(const ConferenceDeck::Languages& languages) {
    far_.start(MeetingTranslation::slot, languages.meetingFrom, languages.meetingTo);
    host_.setHostLanguage(languages.youFrom);
    host_.setTarget(MeetingTranslation::slot, languages.youTo);
}

void MeetingLanes::stop() {
    far_.stop(MeetingTranslation::slot);
    host_.clear(MeetingTranslation::slot);
}

// The far lane alone decides; the host lane's state is not asked.
bool MeetingLanes::running() const { return far_.state(MeetingTranslation::slot).running; }

std::string MeetingLanes::status() const {
    const auto far = far_.state(MeetingTranslation::slot);
    // The host lane's status is used only when the far lane is not running and left no message.
    if (far.running || !far.status.empty()) return far.status;
    return host_.state(MeetingTranslation::slot).status;
}

// Connected rather than running: a lane that runs without a connection leaves the meeting's own
// sound alone.
bool MeetingLanes::takesSound() const { return far_.state(MeetingTranslation::slot).connected; }

} // namespace korvessa
