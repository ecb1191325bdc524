#pragma once
// The studio's side of the meeting tab's live translation: keeps the stored translation choices in
// step with the meeting's menus, refuses a start before joining or with a direction of one
// language, and runs the meeting's translation lanes on an engine when the build has one. Main
// thread.

#include "Korvessa/Web/ConferenceDeck.hpp"

#include <QPointer>

#include <memory>
#include <string>

namespace korvessa {

// What the meeting needs of a translation engine: the lanes of the "conference" slot.
class MeetingTranslator {
public:
    virtual ~MeetingTranslator() = default;
    // The meeting's speech from meetingFrom into meetingTo for the operator; the operator's speech
    // from youFrom into youTo for the meeting (on the virtual microphone).
    virtual void start(const ConferenceDeck::Languages& languages) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // What the lanes are doing, or why they ended.
    virtual std::string status() const { return {}; }
    // The meeting's own sound is taken (its translation plays in its place).
    virtual bool takesSound() const { return false; }
};

class GuestTranslator;
class HostTranslator;

// The meeting's two directions on the translation lanes of the slot "conference": what the
// meeting says, for the operator, on the guest lane; what the operator says, for the meeting,
// on the host lane (the virtual microphone carries it). Main thread.
class MeetingLanes final : public MeetingTranslator {
public:
    MeetingLanes(GuestTranslator& far, HostTranslator& host) : far_(far), host_(host) {}
    void start(const ConferenceDeck::Languages& languages) override;
    void stop() override;
    bool running() const override;
    std::string status() const override;
    bool takesSound() const override;

private:
    GuestTranslator& far_;
    HostTranslator& host_;
};

class MeetingTranslation {
public:
    static constexpr const char* slot = "conference";

    // Without an engine the deck offers the languages and keeps Start off.
    MeetingTranslation(ConferenceDeck& deck, std::shared_ptr<MeetingTranslator> engine);
    ~MeetingTranslation();

    // The deck's language change; nothing while the studio itself is setting the languages.
    void languagesChanged(const ConferenceDeck::Languages& languages);
    void start(const ConferenceDeck::Languages& languages);
    void stop();

    // The lanes changed: the deck shows their state, and the page keeps off the speakers while
    // its lane takes its sound.
    void lanesChanged();
    // Shows the controls' languages and the lanes' state (the translation controls changed,
    // reported or refused a start).
    void refresh();
    static ConferenceDeck::Languages chosenLanguages();

    // The meeting's menus chose these languages (told after they are stored, while a sync runs):
    // the studio's translation controls show them too.
    Signal<const ConferenceDeck::Languages&> onChosen;

    const std::string& note() const { return note_; }
    bool speakerFollowsMic() const { return speakerFollowsMic_; }

private:
    // Stores the choices; false when a sync is already running.
    bool sync(const ConferenceDeck::Languages& languages);

    QPointer<ConferenceDeck> deck_;  // a child of its pane: it can go first
    std::shared_ptr<MeetingTranslator> engine_;
    std::string note_;
    bool syncing_ = false;
    bool speakerFollowsMic_ = true;
    // The deck's language, start, stop and leave reports; they end first, also after the deck
    // went with its pane at quit.
    Connections deckLinks_;
};

} // namespace korvessa
