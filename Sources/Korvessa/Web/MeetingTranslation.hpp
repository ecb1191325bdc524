#pragma once
// The studio's side of the meeting tab's live translation: keeps the stored translation choices in
// step with the meeting's menus, refuses a start before joining or with a direction of one
// language, and runs the meeting's translation lanes on an engine when the build has one. Main
// thread.

#include "Korvessa/Web/ConferenceDeck.hpp"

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

    // The lanes changed: the deck shows their state.
    void refresh();

    const std::string& note() const { return note_; }
    bool speakerFollowsMic() const { return speakerFollowsMic_; }

private:
    // Stores the choices; false when a sync is already running.
    bool sync(const ConferenceDeck::Languages& languages);

    ConferenceDeck& deck_;
    std::shared_ptr<MeetingTranslator> engine_;
    std::string note_;
    bool syncing_ = false;
    bool speakerFollowsMic_ = true;
};

} // namespace korvessa
