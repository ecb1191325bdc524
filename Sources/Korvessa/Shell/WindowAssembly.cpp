// The main window's assembly: its parts, the menu, and what the web source and the board ask of them.

#include "Korvessa/Shell/WindowAssembly.hpp"

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/Shell/AudioAssembly.hpp"
#include "Korvessa/Shell/OutputsAssembly.hpp"
#include "Korvessa/Shell/ProgramAssembly.hpp"
#include "Korvessa/Shell/SourcesAssembly.hpp"
#include "Korvessa/Shell/TranslationAssembly.hpp"
#include "Korvessa/SourceTabs/PresenterDesk.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"
#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace korvessa {

namespace {

QString l10n(const std::string& key) { return QString::fromStdString(L10n::t(key)); }

// The focused widget takes the edit command when it knows it (line edits, text views).
void sendToFocus(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

// A titled group of checkable choices with the stored one checked; a pick hands on its raw value.
template <class Choice, class Pick>
void addChoices(QMenu* menu, QObject* context, const char* titleKey, Choice stored, Pick pick) {
    menu->addSeparator();
    menu->addAction(l10n(titleKey))->setEnabled(false);
    for (Choice choice : Choice::allCases()) {
        const QString raw = QString::fromUtf8(choice.rawValue().data(), static_cast<int>(choice.rawValue().size()));
        QAction* item = menu->addAction(QStringLiteral("    ") + l10n(choice.titleKey()));
        item->setData(raw);
        item->setCheckable(true);
        item->setChecked(choice == stored);
        QObject::connect(item, &QAction::triggered, context, [pick, item] { pick(item->data().toString()); });
    }
}

} // namespace

class WindowAssembly::WebShow final : public WebProgram::ShowQuestions {
public:
    WebShow(const WindowAssembly& window, const ProgramWiring& program) : window_(window), program_(program) {}
    bool onAir() const override { return program_.webOnAir(); }
    bool paneShown() const override { return window_.mainWindow_->paneShown(StageFill::Kind::web); }
    int outputFps() const override { return static_cast<int>(window_.state_.outputFPS); }

private:
    const WindowAssembly& window_;
    const ProgramWiring& program_;
};

// The web bar's frame buttons act on the presenter's frame zoom once it is installed; the rest
// are the page's.
class WindowAssembly::WebButtons final : public MainWindow::WebActions {
public:
    explicit WebButtons(WindowAssembly& window) : window_(window) {}
    void load(const std::string& typed) override { window_.web_->open(typed); }
    bool command(const char* key) override {
        PresenterDesk* presenter = window_.sourceTabs_ ? window_.sourceTabs_->presenter() : nullptr;
        return (presenter && presenter->frameCommand(key)) || window_.web_->command(key);
    }

private:
    WindowAssembly& window_;
};

// The open deck's crop frame breathes with the screens' while it is seen.
class WindowAssembly::SlideDeck final : public BoardHookup::SlideDeck {
public:
    explicit SlideDeck(WindowAssembly& window) : window_(window) {}
    std::optional<std::pair<FrameZoom*, QWidget*>> breathingFrame() override { return window_.decks_->breathingFrame(); }

private:
    WindowAssembly& window_;
};

// The presenter switches the documents ask at each mouse move over a deck.
class WindowAssembly::DeckSwitches final : public DeckDocuments::Switches {
public:
    explicit DeckSwitches(const ProgramState& state) : state_(state) {}
    bool pointerOn() const override { return state_.pointerOn; }
    bool lensOn() const override { return state_.lensOn; }

private:
    const ProgramState& state_;
};

WindowAssembly::WindowAssembly(const ProgramState& state) : state_(state) {
    web_ = std::make_unique<WebSources>();
    decks_ = std::make_unique<DeckDocuments>();
}

WindowAssembly::~WindowAssembly() = default;

void WindowAssembly::wireDecks(ProgramWiring& program, std::weak_ptr<AudioDesk> desk) {
    program.pictures()->add(StageFill::slide().token(), decks_->pictureSource());
    decks_->setSwitches(std::make_unique<DeckSwitches>(state_));
    decks_->routeSound(std::move(desk));
}

void WindowAssembly::makeMainWindow(ProgramAssembly& program, OutputsAssembly& outputs, AudioAssembly& audio, SourcesAssembly& sources,
                                    MainWindowOwner& owner) {
    mainWindow_ = std::make_unique<MainWindow>(MainWindow::Parts {program.state(), *program.wiring(), *outputs.control(), *audio.presence(),
                                                                  *audio.desk(), *sources.cameras(), *sources.screens(), decks_.get()},
                                               owner);
}

void WindowAssembly::makeBoards(ProgramState& state, ProgramWiring& program, CameraSlots& cameras, ScreenSlots& screens) {
    boards_ = std::make_unique<BoardHookup>(state, program, cameras, screens);
    links_ += boards_->onClose.connect([this] { mainWindow_->setContainersOpen(false); });
    boards_->wire();
    slideDeck_ = std::make_unique<SlideDeck>(*this);
    boards_->setSlideDeck(slideDeck_.get());
    links_ += mainWindow_->onAppLayout.connect([this](AppLayoutMode mode) { boards_->embed(*mainWindow_, mode); });
}

void WindowAssembly::wireWeb(ProgramWiring& program, const std::shared_ptr<AudioDesk>& desk, TranslationAssembly& translation,
                             StatusLine& status, Connections& links) {
    WebSources& web = *web_;
    MainWindow& mainWindow = *mainWindow_;
    MainView& view = mainWindow;
    web.deck->startupScript = SourceTabRules::quietStartScript();  // before any page starts
    web.install(*program.pictures(), desk);
    const MainWindow::WebBar webBar = mainWindow.webBar();
    web.attach(view.host(MainView::Host::webDeck), mainWindow.addressBar());
    // A translation bar at the top of the web and media panes.
    for (const MainView::Host pane : {MainView::Host::webPane, MainView::Host::mediaPane})
        if (QWidget* host = view.host(pane))
            if (auto* column = qobject_cast<QBoxLayout*>(host->layout())) {
                auto* bar = new TranslationBar(host);
                column->insertWidget(0, bar);
                translation.control()->addBar(bar);
            }
    web.attachFavorites(webBar.heart, webBar.favorites);
    web.status = &status;
    web.attachElementButtons(webBar.elementPick, webBar.elementGuide);
    web.attachMeeting(view.host(MainView::Host::conferencePane), *program.pictures());
    translation.wireMeeting(links);
    web.attachLens(view.windowWidget(), [this] { return state_.lensOn; });
    web.attachElementStrip(webBar.sceneCaption);
    links += web.onElementDropped.connect([&program](const std::string& id) { program.dropFill(StageFill::elem(id)); });
    links += web.onElementsChanged.connect([&program] { program.applyLiveLayout(); });
    attachWebShow(program);
    if (program.webOnAir()) web.restoreLast();
}

void WindowAssembly::attachWebShow(const ProgramWiring& program) {
    webButtons_ = std::make_unique<WebButtons>(*this);
    mainWindow_->setWebActions(webButtons_.get());
    webShow_ = std::make_unique<WebShow>(*this, program);
    web_->program->show = webShow_.get();
}

void WindowAssembly::makeSourceTabs(ProgramState& state, ProgramWiring& program, SceneControl& scenes, MediaWiring& media) {
    sourceTabs_ = std::make_unique<SourceTabsWiring>(
        SourceTabsWiring::Parts {state, program, scenes, *mainWindow_, *mainWindow_, *web_, *decks_, media});
    sourceTabs_->install();
}

StudioWindow* WindowAssembly::studioWindow() const { return mainWindow_ ? mainWindow_->window() : nullptr; }

MainView& WindowAssembly::view() const { return *mainWindow_; }

QMenuBar* WindowAssembly::menuBar() const { return menuBar_; }

void WindowAssembly::saveOpenEditor() {
    if (ContainerBoard* board = boards_ ? boards_->board() : nullptr) board->saveOpenEditor();
}

void WindowAssembly::closeSessions() {
    if (sourceTabs_) sourceTabs_->closeSessions();
    if (web_) web_->shutdown();
}

void WindowAssembly::releaseBoards() { boards_.reset(); }
void WindowAssembly::releaseMainWindow() { mainWindow_.reset(); }
void WindowAssembly::releaseSourceTabs() { sourceTabs_.reset(); }
void WindowAssembly::releaseWeb() { web_.reset(); }

void WindowAssembly::buildMenu(Commands& commands) {
    auto* bar = new QMenuBar;
    bar->setObjectName("mainMenu");

    QMenu* app = bar->addMenu("Korvessa Studio");
    app->setObjectName("menu.application");
    QAction* settings = app->addAction(l10n("menu.settings"), bar, [&commands] { commands.openSettings(); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::NoRole);
    app->addSeparator();
    QAction* quit = app->addAction(l10n("menu.quit"), bar, [&commands] { commands.requestQuit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The studio's other windows (settings, mixer, recordings) have no menu bar of their own.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::NoRole);

    QMenu* edit = bar->addMenu(l10n("menu.edit"));
    edit->setObjectName("menu.edit");
    const std::tuple<const char*, const char*, QKeyCombination> edits[] = {
        {"menu.edit.undo", "undo", Qt::CTRL | Qt::Key_Z},
        {"menu.edit.redo", "redo", Qt::CTRL | Qt::SHIFT | Qt::Key_Z},
        {nullptr, nullptr, {}},
        {"menu.edit.cut", "cut", Qt::CTRL | Qt::Key_X},
        {"menu.edit.copy", "copy", Qt::CTRL | Qt::Key_C},
        {"menu.edit.paste", "paste", Qt::CTRL | Qt::Key_V},
        {"menu.edit.selectAll", "selectAll", Qt::CTRL | Qt::Key_A},
    };
    for (const auto& [key, slot, keys] : edits) {
        if (!key) {
            edit->addSeparator();
            continue;
        }
        QAction* action = edit->addAction(l10n(key), bar, [slot = slot] { sendToFocus(slot); });
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WidgetShortcut);  // the focused field handles its own keys
    }
    edit->addSeparator();
    const std::pair<const char*, QKeyCombination> finds[] = {
        {"menu.edit.findInDocument", Qt::CTRL | Qt::Key_F},
        {"menu.edit.findNext", Qt::CTRL | Qt::Key_G},
        {"menu.edit.findPrevious", Qt::CTRL | Qt::SHIFT | Qt::Key_G},
    };
    for (const auto& [title, keys] : finds) {
        const int step = keys == (Qt::CTRL | Qt::Key_G) ? 1 : keys == (Qt::CTRL | Qt::SHIFT | Qt::Key_G) ? -1 : 0;
        QAction* action = edit->addAction(l10n(title), bar, [this, step] {
            // Find works in the document pane on an open document.
            if (!decks_ || !mainWindow_->paneShown(StageFill::Kind::slide) || !decks_->activeOfficeSession().isOpen)
                return mainWindow_->notAvailable("feature.find");
            step == 0 ? decks_->openFind() : decks_->findStep(step);
        });
        action->setShortcut(QKeySequence(keys));
    }

    QMenu* tab = bar->addMenu(l10n("menu.tab"));
    tab->setObjectName("menu.tab");
    tab->addAction(l10n("menu.tab.new"), bar, [this] {
           if (sourceTabs_ && !sourceTabs_->handleSourceTabKey("t")) sourceTabs_->newTab();
       })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    tab->addAction(l10n("menu.tab.close"), bar, [this] {
           if (sourceTabs_ && !sourceTabs_->handleSourceTabKey("w")) sourceTabs_->closeCurrentTab();
       })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* slide = bar->addMenu(l10n("menu.slide"));
    slide->setObjectName("menu.slide");
    for (const auto& [title, delta] : {std::pair<const char*, int> {"menu.slide.prev", -1}, {"menu.slide.next", 1}})
        slide->addAction(l10n(title), bar, [this, delta = delta] {
                 if (sourceTabs_) sourceTabs_->moveSlide(delta);  // the open document's slides
             })
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | (delta < 0 ? Qt::Key_Left : Qt::Key_Right)));

    QMenu* view = bar->addMenu(l10n("menu.view"));
    view->setObjectName("menu.view");
    view->addAction(l10n("menu.view.scenesPanel"), bar, [this] { mainWindow_->toggleScenesPanel(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S));
    view->addAction(l10n("menu.view.layouts"), bar, [this] {
        if (boards_) boards_->layouts().showLibrary();
    });
    view->addAction(l10n("menu.view.sourceLayouts"), bar, [this] {
        if (boards_) boards_->layouts().offerOnAir();
    });
    const auto storedLayout = UserDefaults::standard().string(AppLayoutMode::settingsKey);
    addChoices(view, bar, "settings.group.layout", AppLayoutMode::fromRawValue(storedLayout.value_or("")).value_or(AppLayoutMode::sidebar),
               [&commands](const QString& raw) { commands.pickLayout(raw); });
    const auto storedAppearance = UserDefaults::standard().string(AppAppearance::settingsKey);
    addChoices(view, bar, "settings.group.appearance", AppAppearance::fromRawValue(storedAppearance.value_or("")).value_or(AppAppearance::dark),
               [&commands](const QString& raw) { commands.pickAppearance(raw); });

    QMenu* scenes = bar->addMenu(l10n("scenes.menu"));
    scenes->setObjectName("korvessa.scenes");

    if (StudioWindow* window = studioWindow()) window->setMenuBar(bar);  // replaces (and deletes) the previous bar
    else delete menuBar_;
    menuBar_ = bar;
}

void WindowAssembly::languageChanged() {
    mainWindow_->localize();
    if (web_) web_->applyLanguage();
    if (boards_) boards_->applyLanguage();
    if (sourceTabs_) sourceTabs_->applyLanguage();
}

} // namespace korvessa
