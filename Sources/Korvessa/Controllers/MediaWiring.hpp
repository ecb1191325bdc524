#pragma once
// The media tabs as the composition root wires them: the sessions (one deck and panel each),
// the shown and the on-air tab, their chips, the media picture in the program's registry, what
// the program reads of the media tab (its crop and aspect), each player's sound into the audio
// desk, which players are heard, and the positions kept at quit. Main thread, except the
// registered picture source, which render queues read.

#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvessa {

class AudioDesk;
class DeskPlaybackFeed;
class AudioSourceWiring;
class MediaDeckView;
class MediaSurfaceView;
class ProgramState;
class ProgramWiring;
class SourceTabStrip;
struct StatusText;
struct SourceTabItem;

class MediaWiring {
public:
    // `deckHost` shows the active tab's panel, `stageHost` the on-air tab's stage surface.
    MediaWiring(ProgramState& state, std::shared_ptr<AudioDesk> desk, QWidget* deckHost, QWidget* stageHost);
    ~MediaWiring();
    MediaWiring(const MediaWiring&) = delete;
    MediaWiring& operator=(const MediaWiring&) = delete;

    // The window's hosts, once it exists (the wiring is made before the window).
    void setHosts(QWidget* deckHost, QWidget* stageHost);
    // What the program reads of the media tab on air.
    std::shared_ptr<ProgramMedia> programMedia();
    // Answers the audio sources' audibility rule for the media tabs.
    void wireAudio(AudioSourceWiring& sources);
    // Answers the audio sources' audibility rule and reads what is on air from the program.
    void wireProgram(ProgramWiring& program, AudioSourceWiring& sources);
    // The chips of the media tabs.
    void attachTabs(SourceTabStrip* strip);

    // The sessions, made on first use; never empty afterwards.
    std::vector<MediaSession*> mediaSessions();
    int activeMediaTab() const { return activeMediaTab_; }
    MediaSession* airMediaSession() const { return airMediaSession_; }
    // The on-air session while media is on air and one is marked, else the shown one.
    MediaSession& liveMediaSession();
    MediaDeckView* view(const MediaSession& session) const;

    // Sound goes to the speakers too (the studio); tests leave it off.
    bool speakers = false;

    void addMediaTab();
    void selectMediaTab(int index);
    void closeMediaTab(int index);
    void airTabTapped(int index);
    void refreshTabStrip();
    // Whether anyone takes the movies' pictures: while not, playing movies decode none.
    void setPicturesWanted(bool wanted);
    // Media entered or left the air.
    void markAir(bool onAir);
    // Each media tab's sound follows the air again.
    void refreshAudibility();
    // Every deck keeps its position (at quit, and before the decks go).
    void rememberPositions();
    // Every open deck takes its stored playlist position again (after the settings changed).
    void restorePositions();
    void applyLanguage();
    // The chip title of a session.
    static SourceTabItem chip(const MediaSession& session);

    // Scene control's toggle of the media source in the active scene; unheard while the studio
    // has none (the chip's air button then only chooses the tab that goes on air).
    Signal<> toggleMediaOnAir;
    // Whether some box of some scene keeps the media source (the on-air chip shows it waiting),
    // and which other scenes show it; borrowed, it outlives this; without one, media never
    // waits and shows in no other scene.
    class Waiting {
    public:
        virtual ~Waiting() = default;
        virtual bool mediaWaiting() = 0;
        // The titles of the scenes other than the active one whose boxes show the media source.
        virtual std::vector<std::string> otherScenesShowingMedia() = 0;
    };
    void setWaiting(Waiting* waiting) { waiting_ = waiting; }
    Waiting* waiting() const { return waiting_; }
    // A tab's item came or went: the source tab row's air toggle shows whether media has
    // something to show.
    Signal<> refreshAirButtons;
    // What the operator is told in the status line.
    Signal<const StatusText&> say;

private:
    struct Live;
    struct Audibility;
    struct Entry {
        std::unique_ptr<MediaSession> session;
        QPointer<MediaDeckView> view;
        std::shared_ptr<PictureSource> picture;
        Connection item;  // the session's item reports
    };
    MediaSession& makeSession();
    Entry* entry(const MediaSession* session);
    void showActive();
    void liveChanged();
    int clamped(int index) const;

    ProgramState& state_;
    std::shared_ptr<AudioDesk> desk_;
    QPointer<QWidget> deckHost_, stageHost_;
    std::vector<Entry> entries_;
    int activeMediaTab_ = 0;
    MediaSession* airMediaSession_ = nullptr;
    bool onAir_ = false;
    bool picturesWanted_ = true;
    // Whether media is on air: the program's wish once wired, else the last mark.
    bool mediaOnAir() const;
    const ProgramWiring* program_ = nullptr;
    Waiting* waiting_ = nullptr;
    bool quitWatch_ = false;
    QPointer<SourceTabStrip> strip_;
    QPointer<MediaSurfaceView> stageView_;
    std::shared_ptr<Live> live_;
    std::shared_ptr<ProgramMedia> provider_;
    AudioSourceWiring* sources_ = nullptr;
    std::shared_ptr<Audibility> audibility_;
    NotificationObserver languageWatch_;
    std::unique_ptr<DeskPlaybackFeed> timedSound_;  // media sound on the media timeline reaches the desk
    LifetimeGuard lifetime_;
    // The tab strip's choices and closes.
    Connections stripLinks_;
};

} // namespace korvessa
