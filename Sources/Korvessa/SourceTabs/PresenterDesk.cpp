#include "Korvessa/SourceTabs/PresenterDesk.hpp"

#include "Korvessa/Capture/FrameZoom.hpp"
#include "Korvessa/LayoutLibrary/LayoutCanvas.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/Controllers/CommandProviders.hpp"
#include "Korvessa/Controllers/MainView.hpp"
#include "Korvessa/SourceTabs/SourceTabsView.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/SceneControl/ScenesMenu.hpp"
#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "Korvessa/SourceTabs/SourceTabRules.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "Korvessa/Web/WebSources.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramState.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace korvessa {

namespace {

constexpr const char* presenterPointerSymbol = "cursorarrow.rays";
constexpr const char* presenterLensSymbol = "magnifyingglass";

// Keys typed into a field stay with the field.
bool presenterTypingInField() {
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QAbstractSpinBox*>(focus);
}

// Every settings checkbox of `key` in the open windows.
void presenterCheckEverywhere(const char* key, bool on) {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QCheckBox* box : top->findChildren<QCheckBox*>(QString::fromLatin1(key)))
            if (box->isChecked() != on) {
                const QSignalBlocker quiet(box);
                box->setChecked(on);
            }
}

// Ctrl+Shift+G is the Scenes menu's Graphics and the Edit menu's Find Previous, and a clash runs
// neither: outside a text field the graphics win, inside one the find. The enabled item of the
// menu bar that gets the keys, or null.
QAction* ctrlShiftGItem(QWidget* main, bool typing) {
    auto* bar = main ? main->findChild<QMenuBar*>() : nullptr;
    if (!bar) return nullptr;
    const QMenu* scenes = ScenesMenu::find(bar);
    const QKeySequence keys(Qt::SHIFT | Qt::CTRL | Qt::Key_G);
    for (QAction* entry : bar->actions()) {
        const QMenu* menu = entry->menu();
        if (!menu || (menu == scenes) == typing) continue;
        for (QAction* action : menu->actions())
            if (action->shortcut() == keys && action->isEnabled()) return action;
    }
    return nullptr;
}

bool isCtrlShiftG(const QKeyEvent& event) {
    const auto held = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_G;
}

} // namespace

PresenterDesk::PresenterDesk(Parts parts) : parts_(std::move(parts)) {}

PresenterDesk::~PresenterDesk() {
    presenterWatch_.disconnect();
    qApp->removeEventFilter(this);
}

void PresenterDesk::install() {
    MainView& window = parts_.window;
    if (QPushButton* pointer = parts_.tabs.pointerSwitch())
        connect(pointer, &QPushButton::clicked, this, [this](bool on) { setPointer(on); });
    if (QPushButton* lens = parts_.tabs.lensSwitch()) connect(lens, &QPushButton::clicked, this, [this](bool on) { setLens(on); });
    // The settings window, the phone and the hot keys switch through the shared state too.
    presenterWatch_ = parts_.state.onChange.connect([this](ProgramState::Change change) {
        if (change == ProgramState::Change::presenter) switchesFollowState();
    });
    switchesFollowState();

    // The page's mirror on the stage shows the part that goes on air, now and after every change.
    zoomLink_ = webZoom().onChange.connect([this](const Rect& crop) { cropWebStage(crop); });
    cropWebStage(webZoom().crop());
    if (QWidget* host = window.host(MainView::Host::webDeck)) {
        webHost_ = host;
        webZoom().attach(host);
        webZoom().update(webZoom().crop());  // a crop kept from the last run shows its frame
        host->installEventFilter(this);
    }
    qApp->installEventFilter(this);
}

bool PresenterDesk::frameCommand(const char* key) {
    const std::string_view k(key);
    if (k == "source.zoom.in" || k == "source.zoom.out") {
        zoomWebFrame(k == "source.zoom.in" ? 0.8 : 1.25);
        return true;
    }
    if (k == "web.frame.reset") {
        resetWebFrame();
        return true;
    }
    return false;
}

// ---- Switches -----------------------------------------------------------------------------------

void PresenterDesk::setPointer(bool on) {
    UserDefaults::standard().set("korvessa.pointer", on);
    parts_.state.setPointerOn(on);
}

void PresenterDesk::setLens(bool on) {
    UserDefaults::standard().set("korvessa.lens", on);
    parts_.state.setLensOn(on);
}

void PresenterDesk::switchesFollowState() {
    const bool pointer = parts_.state.pointerOn, lens = parts_.state.lensOn;
    for (auto [button, on, symbol] : {std::tuple {parts_.tabs.pointerSwitch(), pointer, presenterPointerSymbol},
                                      std::tuple {parts_.tabs.lensSwitch(), lens, presenterLensSymbol}}) {
        if (!button) continue;
        if (button->isChecked() != on) {
            const QSignalBlocker quiet(button);
            button->setChecked(on);
        }
        tint(button, symbol, on);
    }
    presenterCheckEverywhere("korvessa.pointer", pointer);
    presenterCheckEverywhere("korvessa.lens", lens);
    if (!lens)
        if (PanelLens* panel = parts_.web.lens()) panel->hideLens();
}

// The accent while the feature is on, the label ink at 60 % while off.
void PresenterDesk::tint(QPushButton* button, const char* symbol, bool on) {
    const ThemedColor ink = on ? SystemColors::accent() : SystemColors::withAlpha(SystemColors::label(), 0.6);
    const QIcon image = themedSymbol(QString::fromLatin1(symbol), ink);
    if (!image.isNull()) button->setIcon(image);
    button->setProperty("switchedOn", on);
}

// ---- The web page's frame zoom ------------------------------------------------------------------

FrameZoom& PresenterDesk::webZoom() {
    if (!webZoom_) {
        webZoom_ = std::make_unique<FrameZoom>(CameraFraming::webCropKey, true);
        webZoom_->overlay().setFillsBounds(true);
        // The page view paints the page itself: the frame draws over it.
        webZoom_->overlay().setClearsBeneath(false);
        webZoom_->overlay().setZoomsIntoCrop(false);
    }
    return *webZoom_;
}

void PresenterDesk::zoomWebFrame(double factor) { webZoom().update(SourceTabRules::zoomCrop(webZoom().crop(), factor)); }

void PresenterDesk::resetWebFrame() { webZoom().update({0, 0, 1, 1}); }

void PresenterDesk::cropWebStage(const Rect& crop) {
    if (EmbeddedBrowser* browser = parts_.web.browser.get())
        if (OutputCanvas* stage = browser->stageView()) stage->setCrop(crop);
}

// ---- Keys ---------------------------------------------------------------------------------------

// The layout page and the library have no meta-object of their own: found by their C++ type, once.
void PresenterDesk::findLayoutViews() {
    if (layoutPage_ && layoutLibrary_) return;
    QWidget* main = parts_.window.windowWidget();
    if (!main) return;
    for (QWidget* child : main->findChildren<QWidget*>()) {
        if (!layoutPage_ && dynamic_cast<LayoutCanvas*>(child)) layoutPage_ = child;
        if (!layoutLibrary_ && dynamic_cast<LayoutLibrary*>(child)) layoutLibrary_ = child;
    }
}

bool PresenterDesk::layoutsShown() {
    findLayoutViews();
    return (layoutPage_ && layoutPage_->isVisible()) || (layoutLibrary_ && layoutLibrary_->isVisible());
}

// Escape cancels the layout edit, else closes the library, wherever the focus is in the window:
// the page's own Escape shortcut does it.
bool PresenterDesk::handleEscape(const QKeyEvent& event) {
    if (event.key() != Qt::Key_Escape || event.modifiers() != Qt::NoModifier) return false;
    findLayoutViews();
    for (QWidget* page : {layoutPage_.data(), layoutLibrary_.data()}) {
        if (!page || !page->isVisible()) continue;
        for (QShortcut* shortcut : page->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
            if (shortcut->key() == QKeySequence(Qt::Key_Escape)) {
                Q_EMIT shortcut->activated();
                return true;
            }
    }
    return false;
}

bool PresenterDesk::handleGraphicsKey(const QKeyEvent& event) {
    if (presenterTypingInField()) return false;
    const auto held = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != (Qt::ControlModifier | Qt::ShiftModifier)) return false;
    StreamDeckCommand command;
    switch (event.key()) {
    case Qt::Key_O: command.kind = StreamDeckCommand::Kind::overlays; break;
    case Qt::Key_R: command.kind = StreamDeckCommand::Kind::stinger; break;
    default: return false;
    }
    parts_.commands.handleStreamDeck(command);
    return true;
}

bool PresenterDesk::handleSlideKey(const QKeyEvent& event) {
    if (!parts_.window.paneShown(StageFill::Kind::slide) || presenterTypingInField()) return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (event.key() != Qt::Key_Right && event.key() != Qt::Key_Left) return false;
    if (parts_.slides) parts_.slides->move(event.key() == Qt::Key_Right ? 1 : -1);
    return true;
}

bool PresenterDesk::handleMediaKey(QKeyEvent& event) {
    if (!parts_.window.paneShown(StageFill::Kind::media)) return false;
    const auto sessions = parts_.media.mediaSessions();
    if (sessions.empty()) return false;
    const int last = static_cast<int>(sessions.size()) - 1;
    MediaDeckView* deck = parts_.media.view(*sessions[static_cast<std::size_t>(std::clamp(parts_.media.activeMediaTab(), 0, last))]);
    return deck && deck->handleKey(&event);
}

bool PresenterDesk::inMainWindow(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* main = parts_.window.windowWidget();
    return widget && main && widget->window() == main;
}

// The graphics keys go before the menus' shortcuts: a shortcut override for them is taken, so
// the key arrives as a key press.
bool PresenterDesk::usesKey(QKeyEvent& event, bool act) {
    if (isCtrlShiftG(event)) {
        QAction* item = ctrlShiftGItem(parts_.window.windowWidget(), presenterTypingInField());
        if (item && act) item->trigger();
        return item != nullptr;
    }
    if (!act) {
        const auto held = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool graphics =
            held == (Qt::ControlModifier | Qt::ShiftModifier) && (event.key() == Qt::Key_O || event.key() == Qt::Key_R);
        return graphics && !presenterTypingInField();
    }
    return handleEscape(event) || handleGraphicsKey(event) || handleMediaKey(event) || handleSlideKey(event);
}

bool PresenterDesk::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // A page view put into the web host later must not cover the frame.
    if (watched == webHost_ && type == QEvent::ChildAdded) {
        QTimer::singleShot(0, this, [this] {
            if (webHost_) webZoom().attach(webHost_);
        });
        return false;
    }
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !inMainWindow(watched)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        if (!usesKey(*key, false)) return false;
        key->accept();
        return true;
    }
    return usesKey(*key, true);
}

} // namespace korvessa
