#pragma once
// The source tabs as the composition root installs them: the tab row's choices and air
// toggles, what the program asks of the tabs (content, waiting, pausing what left the air),
// the three tab families' chips and air dots (web pages with one page each, documents, media),
// the document find for viewer documents, and the presenter pointer over the web page. One
// call at launch, after the program, the window and the scene control exist. Main thread.

#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/SourceTabs/WebTabFamily.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class DeckDocuments;
class MainWindow;
class MediaWiring;
class OfficeSession;
class ProgramState;
class ProgramWiring;
class SceneControl;
class WebDeck;
struct WebSources;

class SourceTabsWiring : public QObject {
public:
    struct Parts {
        ProgramState& state;
        ProgramWiring& program;
        SceneControl& scenes;
        MainWindow& window;
        WebSources& web;
        DeckDocuments& decks;
        MediaWiring& media;
    };

    explicit SourceTabsWiring(Parts parts);
    ~SourceTabsWiring() override;

    void install();

    // ---- The tab row ----
    void selectSourceTab(int index);
    void toggleSourceAir(int index);
    bool sourceHasContent(const StageFill& fill);
    bool isWaiting(const StageFill& fill);
    void pauseSourcesOffAir();
    void refreshConferencePause();
    bool conferencePausedByScene() const { return conferencePausedByScene_; }
    void refreshTabStrips();

    // ---- Families ----
    WebTabFamily& webTabs() { return webTabs_; }
    // The deck of the shown web tab and of the tab on air.
    WebDeck* currentDeck();
    WebDeck* liveDeck();
    void officeAirTapped(int index);
    // The Tab menu: a new web tab, closing the shown web tab.
    void newTab();
    void closeCurrentTab();

    // ---- Find in a viewer document ----
    void runViewerFind(const QString& query);
    void stepViewerFind(int delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pages;
    void installWebTabs();
    void installDocuments();
    void showWebPage(WebDeck& deck);
    void webPagesChanged();
    void refreshOfficeStrip();
    void attachViewerFind();
    void pollViewerFind();
    bool wants(const StageFill& fill) const;
    SourceTabRules::ProfileFacts profileFacts();

    Parts parts_;
    WebTabFamily webTabs_;
    std::unique_ptr<Pages> pages_;
    bool conferencePausedByScene_ = false;
    bool slidesMarked_ = false;
    // A viewer query waits for the page's answer through the document server.
    QTimer findPoll_;
    std::string findQuery_;
    int findPolls_ = 0;
    OfficeSession* findSession_ = nullptr;
};

} // namespace korvessa
