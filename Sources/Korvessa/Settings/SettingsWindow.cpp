/*
 * Builds the settings window from a set of providers and keeps track of the page shown. The
 * constructor calls one builder per page; a builder returns form sections, availability() puts a
 * note ahead of them when the page's provider is not available, and each result is wrapped in a
 * scroll area and stacked beside the sidebar. Sidebar picks and the index remembered from last
 * time both go through showPage, which writes the index back. Handlers store values in
 * UserDefaults or through the setting's own type, and several then call a provider. The providers
 * are used through pointers for the whole life of the window, up to and including its destructor.
 */
#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/ChoiceCards.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"
#include "Korvessa/SourceIcons/SourceIconSettings.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/WheelWhenFocused.hpp"

#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace korvessa {

using SettingsRows::l10n;

namespace {

// A page's scrolled document: the page 48 below the top and 32 above the bottom, centred, at
// most 640 wide and otherwise 72 narrower than the document.
class PageDocument : public QWidget {
public:
    // Adding the page to the column makes it a child of this document, so Qt deletes it together
    // with the document. The stretch below takes the spare height, which keeps a short page at the
    // top.
    explicit PageDocument(QWidget* page) : page_(page) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 48, 0, 32);
        column->addWidget(page, 0, Qt::AlignHCenter | Qt::AlignTop);
        column->addStretch(1);
    }

protected:
    // The column aligns the page instead of filling the width with it, so the page's width has to
    // be set here on each resize. A document 900 wide gives 640, one 700 wide gives 628, and one
    // 250 wide gives the floor of 200 instead of 178.
    void resizeEvent(QResizeEvent* event) override {
        page_->setFixedWidth(std::max(200, std::min(640, event->size().width() - 72)));
        QWidget::resizeEvent(event);
    }

private:
    // Does not own the page; the parent link made by the layout does.
    QWidget* page_;
};

// Returns a scroll area without a parent, so the caller has to hand it to one; the constructor
// does so by adding it to the stack. The title serves only as the object name and is not drawn
// here.
QScrollArea* settingsTab(const QString& title, QWidget* page) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(title);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the document follow the viewport's width, which is what triggers PageDocument's resize
    // and so the page's new width. With a fixed document size the page would not adapt to the
    // window.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(new PageDocument(page));
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget, because QScrollArea turns the widget's background filling on
    // when it takes the widget. Set earlier, this would be undone and the document would cover the
    // panel fill behind it.
    scroll->widget()->setAutoFillBackground(false);
    return scroll;
}

// The interface languages by their own names.
const std::pair<const char*, const char*> interfaceLanguages[] = {
    {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"fr", "Français"}, {"es", "Español"}, {"ar", "العربية"},
};

} // namespace

QString SettingsWindow::notAvailableText() { return l10n("settings.notAvailable"); }

// The argument is moved into providers_ first, and dialogs_ is then read from the member, not from
// the emptied argument. This relies on providers_ being declared before dialogs_ in the class. The
// page providers are dereferenced below without a check, so a part that is absent still needs an
// object that answers available().
SettingsWindow::SettingsWindow(SettingsProviders providers, QWidget* parent)
    : QWidget(parent, Qt::Window), providers_(std::move(providers)), dialogs_(providers_.dialogs) {
    // Dialogs passed in by the caller win; otherwise the window makes its own, tied to itself.
    if (!dialogs_) dialogs_ = windowDialogs(this);
    setObjectName("settingsWindow");
    setWindowTitle(l10n("settings.title"));
    setMinimumSize(860, 520);
    resize(900, 660);
    applyAppearance(this, AppAppearance::current());

    // The items are matched to the pages by position alone: item i titles the sections at index i.
    // The catalogue therefore has to hold at least pageCount items in the order of the Page enum,
    // or pages would appear under the wrong names.
    const auto items = SettingsCatalogue::settingsItems();
    // One slot per page, indexed by the Page enum. A new page needs an enum value, a larger
    // pageCount, a catalogue item and an assignment here; a slot left unassigned would give a page
    // without sections.
    std::vector<std::vector<QWidget*>> sections(pageCount);
    sections[appearance] = appearancePage();
    // The page builder runs whether or not the provider is available, as its result is an
    // argument. Builders must therefore cope with a provider that has nothing behind it.
    sections[devices] = availability(*providers_.devices, devicesPage());
    sections[presentation] = availability(*providers_.presentation, presentationPage());
    sections[portrait] = availability(*providers_.portrait, portraitPage());
    sections[audio] = availability(*providers_.audio, audioPage());
    sections[web] = availability(*providers_.web, webPage());
    sections[translation] = availability(*providers_.translation, translationPage());
    sections[recording] = availability(*providers_.recording, recordingPage());
    sections[stream] = availability(*providers_.stream, streamPage());
    sections[guests] = availability(*providers_.guests, guestsPage());
    sections[streamDeck] = availability(*providers_.streamDeck, streamDeckPage());
    sections[remote] = availability(*providers_.remote, remotePage());
    sections[backup] = availability(*providers_.backup, backupPage());

    pages_ = new QStackedWidget;
    pages_->setObjectName("settingsPages");
    for (int i = 0; i < pageCount; ++i) {
        const auto& item = items[static_cast<std::size_t>(i)];
        QWidget* page = SettingsForm::page(item, sections[static_cast<std::size_t>(i)]);
        page->setLayoutDirection(QApplication::layoutDirection());
        pages_->addWidget(settingsTab(item.title, page));
    }

    takeWheelOnlyWhenFocused(pages_);

    sidebar_ = new SettingsSidebar(items);
    // 220 points, or wider where a page's name needs it ("Smartphone-Fernbedienung").
    sidebar_->setFixedWidth(std::max(220, sidebar_->fittingWidth()));
    // The handler captures the window, so its connection is kept in a member that goes away with
    // the window. A pick takes the same path as a call from code and is remembered too.
    pageLinks_ += sidebar_->onSelect.connect([this](int index) { showPage(index); });

    auto* content = new ThemedView;
    content->setFill(AppChrome::panelFill());
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar_);
    row->addWidget(pages_, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);

    // A missing or non-integer value opens the first page. The range is tested on the 64-bit
    // number before it is narrowed: 4294967297 cast to int first would typically become 1 and pass
    // as a real page. A stored 12 opens the last page, while 13 falls back to 0, and showPage then
    // stores that 0.
    const auto stored = UserDefaults::standard().object(pageKey);
    const auto index = stored && stored->is_number_integer() ? stored->get<std::int64_t>() : 0;
    showPage(index >= 0 && index < pageCount ? static_cast<int>(index) : 0);
}

// Clears the recording and audio watches, so that neither provider goes on notifying a window that
// is being destroyed. Both providers must still exist at this point; they do, since providers_ is
// destroyed only after this body has run.
SettingsWindow::~SettingsWindow() {
    providers_.recording->watchFormat(nullptr);
    providers_.audio->watch(nullptr);
}

// The stack, the sidebar mark and the stored index change together here, so other code should
// switch pages through this method and not through the stack. A rejected index leaves all three as
// they were.
void SettingsWindow::showPage(int index) {
    if (!pages_ || index < 0 || index >= pages_->count()) return;
    pages_->setCurrentIndex(index);
    if (sidebar_ && index < static_cast<int>(sidebar_->rows().size())) sidebar_->select(index);
    UserDefaults::standard().set(pageKey, index);
}

// Gives -1 when there is no stack, the same value QStackedWidget uses when it is empty.
int SettingsWindow::currentPage() const { return pages_ ? pages_->currentIndex() : -1; }

// The widget returned is the page's scroll area, not the form inside it. An index out of range
// gives null, as QStackedWidget does.
QWidget* SettingsWindow::pageWidget(int index) const { return pages_ ? pages_->widget(index) : nullptr; }

// The label is a QPointer, so it reads as null before a page has set it and after its widget is
// deleted. The shell receives the text in either case.
void SettingsWindow::report(const QString& text) {
    if (statusLabel) statusLabel->setText(text);
    providers_.shell->showStatus(text);
}

std::vector<QWidget*> SettingsWindow::availability(const ProgramProvider& provider, std::vector<QWidget*> sections) {
    // The note goes in front and nothing is removed, so a page of two sections becomes one of
    // three and its controls stay visible with their values.
    if (!provider.available())
        sections.insert(sections.begin(), SettingsForm::section(std::nullopt, nullptr,
                                                                {SettingsForm::wrap({SettingsRows::notAvailable()})}));
    return sections;
}

// ---- Appearance --------------------------------------------------------------------------------

std::vector<QWidget*> SettingsWindow::appearancePage() {
    // The current mode is only the starting selection; a pick is passed straight to AppLayoutMode,
    // and nothing is held back for a later confirmation.
    auto* layouts = ChoiceRow::layouts(AppLayoutMode::current(), [](AppLayoutMode mode) { AppLayoutMode::setCurrent(mode); });
    layouts->setObjectName("korvessa.appLayout");
    auto* looks = ChoiceRow::appearances(AppAppearance::current(), AppLayoutMode::current(),
                                         [](AppAppearance look) { AppAppearance::setCurrent(look); });
    looks->setObjectName("korvessa.appearance");
    auto* live = SettingsRows::check("korvessa.livePreviewOthers", l10n("settings.scenePreview.live"), false);
    return {
        SettingsForm::section(l10n("settings.group.layout"), SettingsForm::note(l10n("settings.layout.note")), {layouts}),
        SettingsForm::section(l10n("settings.group.scenePreview"), SettingsForm::note(l10n("settings.scenePreview.note")),
                              {SettingsForm::wrap({live})}),
        SourceIconSettings::section(),
        SettingsForm::section(l10n("settings.group.appearance"), SettingsForm::note(l10n("settings.appearance.note")),
                              {looks}),
    };
}

// ---- Devices -------------------------------------------------------------------------------------

std::vector<QWidget*> SettingsWindow::devicesPage() {
    auto* language = new QComboBox;
    language->setObjectName("languageMenu");
    for (const auto& [code, name] : interfaceLanguages) {
        language->addItem(QString::fromUtf8(name), QString::fromUtf8(code));
        // The match is made on the language code, which is also the item's data, and not on the
        // displayed name. If no code matches, the menu stays on its first item, because QComboBox
        // selects the first item added to it.
        if (AppLanguage::current().rawValue() == code) language->setCurrentIndex(language->count() - 1);
    }
    // The change rebuilds this window: let the pop-up's signal return first.
    connect(language, &QComboBox::activated, this, [language](int index) {
        // The code is copied out of the menu now, as the menu may be gone when the timer fires.
        const std::string code = language->itemData(index).toString().toStdString();
        // The timer's context is the application and its lambda holds only the string, so the
        // change still goes through if this window is deleted in the meantime. With the window as
        // context, deleting it would cancel the change.
        QTimer::singleShot(0, qApp, [code] {
            if (auto chosen = AppLanguage::fromRawValue(code)) AppLanguage::setCurrent(*chosen);
        });
    });
    languageMenu = language;
    std::vector<QWidget*> out {SettingsForm::section(l10n("settings.language"),
                                                     SettingsForm::note(l10n("settings.language.note")),
                                                     {SettingsRows::labeled(l10n("settings.language"), language)})};

    // Virtual devices: a dot, the device and its state; the presence object colours them.
    std::vector<QWidget*> rows;
    // May be null. The rows are then still built but keep their first text, and both install
    // buttons are disabled.
    VirtualDevicePresence* presence = providers_.devices->presence();
    // The two output pointers are null exactly when presence is null, and they are used only
    // behind that same check.
    auto deviceRow = [&](const char* title, const char* name, std::vector<QPointer<QWidget>>* dots,
                         QPointer<QLabel>* stateLabel) {
        auto* dot = SettingsCatalogue::makeDot();
        auto* state = new QLabel(l10n("settings.notInstalled"));
        state->setObjectName(name);
        state->setFont(AppChrome::font(12));
        state->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
        state->setWordWrap(true);
        state->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* label = new QLabel(l10n(title));
        label->setFont(AppChrome::font(13));
        // Dots are appended to a list while the label pointer is replaced, so the presence object
        // can colour several dots for a device but writes to the label registered last. The list
        // holds QPointers, and the entry of a deleted dot becomes null.
        if (presence) {
            dots->push_back(dot);
            *stateLabel = state;
        }
        rows.push_back(SettingsForm::wrap({dot, label, SettingsForm::spacer(), state}));
    };
    deviceRow("settings.device.camera", "cameraState", presence ? &presence->cameraDots : nullptr,
              presence ? &presence->cameraStateLabel : nullptr);
    deviceRow("settings.device.mic", "micState", presence ? &presence->micDots : nullptr,
              presence ? &presence->micStateLabel : nullptr);
    deviceRow("settings.device.speaker", "speakerState", presence ? &presence->speakerDots : nullptr,
              presence ? &presence->speakerStateLabel : nullptr);
    // The handler holds the presence object by raw pointer, so that object has to outlive the
    // button.
    auto* installCamera = SettingsRows::button(l10n("settings.install.camera"), [presence] {
        if (presence) presence->installCamera();
    });
    auto* installMic = SettingsRows::button(l10n("settings.install.mic"), [presence] {
        if (presence) presence->installMicrophone();
    });
    installCamera->setObjectName("installCamera");
    installMic->setObjectName("installMicrophone");
    installCamera->setToolTip(l10n("settings.install.camera.tip"));
    installMic->setToolTip(l10n("settings.install.mic.tip"));
    if (presence) {
        presence->installCameraButton = installCamera;
        presence->installMicButton = installMic;
    } else {
        installCamera->setEnabled(false);
        installMic->setEnabled(false);
    }
    rows.push_back(SettingsForm::actions({installCamera, installMic}));
    out.push_back(SettingsForm::section(l10n("settings.group.virtual"), nullptr, rows));
    // Comes last because the refresh works on what has been registered: the three rows' dots and
    // labels and the two buttons have to be in place first.
    if (presence) presence->refreshDeviceLights();

    // Keyboard shortcuts: the switch is stored; the table describes what the shortcuts do.
    std::vector<QWidget*> keys;
    // The handler ignores the new state it is given, and applyHotKeys takes no argument.
    auto* on = SettingsRows::check("korvessa.hotkeys.on", l10n("hotkeys.on"), true,
                                   [this](bool) { providers_.devices->applyHotKeys(); });
    keys.push_back(SettingsForm::wrap({on}));
    double replay = UserDefaults::standard().doubleValue("korvessa.replay.seconds", 30);
    // Written as a negated comparison so that NaN is caught along with zero and negative numbers;
    // each of them becomes 30.
    if (!(replay > 0)) replay = 30;
    // The replay length is put into its text once, while the page is built, and without its
    // fraction: 45.7 reads as 45. A later change of the setting does not reach this row until the
    // page is built again.
    const std::pair<QString, QString> table[] = {
        {l10n("hotkeys.scene"), "Ctrl+Alt+1 … 9"},
        {l10n("hotkeys.graphics"), "Ctrl+Alt+G"},
        {l10n("hotkeys.record"), "Ctrl+Alt+R"},
        {l10n("hotkeys.pause"), "Ctrl+Alt+P"},
        {QString::fromStdString(L10n::t(L10n::counted("hotkeys.replay", static_cast<double>(replay)), static_cast<int>(replay))), "Ctrl+Alt+S"},
        {l10n("away.title"), "Ctrl+Alt+B"},
        {l10n("marks.add"), "Ctrl+Alt+M"},
        {l10n("prompter.toggle"), "Ctrl+Alt+T"},
        {l10n("prompter.playPause"), "Ctrl+Alt+Y"},
        {l10n("captions.title"), "Ctrl+Alt+C"},
    };
    for (const auto& [description, shortcut] : table) {
        auto* text = new QLabel(description);
        text->setFont(AppChrome::font(13));
        auto* keysLabel = new QLabel(shortcut);
        QFont mono = AppChrome::font(12, QFont::Medium);
        // The hint guides Qt to a fixed-width substitute when no family of the name set below is
        // installed.
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily("monospace");
        keysLabel->setFont(mono);
        // Keeps the key combination in reading order from left to right when the interface itself
        // runs from right to left, as in Arabic.
        keysLabel->setLayoutDirection(Qt::LeftToRight);
        keys.push_back(SettingsForm::wrap({text, SettingsForm::spacer(), keysLabel}));
    }
    out.push_back(SettingsForm::section(l10n("hotkeys.title"), SettingsForm::note(l10n("hotkeys.note")), keys));
    return out;
}

// ---- Presentation ----------------------------------------------------------------------------------

std::vector<QWidget*> SettingsWindow::presentationPage() {
    std::vector<QWidget*> out {pointerSection()};
    {
        std::vector<std::pair<QString, QVariant>> kinds;
        // Each name does two jobs: it completes the translation key, as in "transition.fade", and
        // it is the raw value that the menu stores and compares. A name that is not a raw value of
        // the enum could be picked but would change nothing.
        for (const char* kind : {"cut", "fade", "move"})
            kinds.emplace_back(l10n((std::string("transition.") + kind).c_str()), QString(kind));
        const auto current = SceneTransitions::kind();
        auto* kindMenu = SettingsRows::popup(SceneTransitions::kindKey, kinds,
                                             QString::fromUtf8(std::string(rawValue(current)).c_str()),
                                             [](const QVariant& value) {
                                                 // A value that is no known kind is dropped and the
                                                 // setting keeps what it had.
                                                 if (auto kind = fromRawValue<SceneTransitionKind>(value.toString().toStdString()))
                                                     SceneTransitions::setKind(*kind);
                                             });
        std::vector<std::pair<QString, QVariant>> lengths;
        for (double seconds : SceneTransitions::durations)
            lengths.emplace_back(QString::fromStdString(L10n::t("transition.seconds", seconds)), seconds);
        // The nearest offered length, the earlier on a tie.
        const double wanted = SceneTransitions::duration();
        // Starting from an offered length guarantees that the menu gets a value it lists. The
        // small margin keeps rounding errors from turning a tie into a win for the later one:
        // between 0.5 and 1.0, a wanted 0.75 would stay at 0.5. Only the selection is adjusted;
        // the stored duration stays until the user picks one.
        double nearest = SceneTransitions::durations[0];
        for (double seconds : SceneTransitions::durations)
            if (std::abs(seconds - wanted) < std::abs(nearest - wanted) - 1e-9) nearest = seconds;
        auto* lengthMenu = SettingsRows::popup(SceneTransitions::durationKey, lengths, nearest, [](const QVariant& value) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (ok) UserDefaults::standard().set(SceneTransitions::durationKey, seconds);
        });
        out.push_back(SettingsForm::section(l10n("transition.title"), SettingsForm::note(l10n("transition.note")),
                                            {SettingsRows::labeled(l10n("transition.kind"), kindMenu),
                                             SettingsRows::labeled(l10n("transition.duration"), lengthMenu)}));
    }
    {
        auto* message = SettingsRows::field("korvessa.away.message", l10n("away.default"),
                                            [this](const std::string& text) { providers_.presentation->awayMessageChanged(text); });
        message->setMinimumWidth(260);
        auto* mute = SettingsRows::check("korvessa.away.mutes", l10n("away.mute"), true,
                                         [this](bool on) { providers_.presentation->awayMuteChanged(on); });
        out.push_back(SettingsForm::section(l10n("away.title"), SettingsForm::note(l10n("away.note")),
                                            {SettingsRows::fieldRow(l10n("away.message"), message),
                                             SettingsForm::wrap({mute})}));
    }
    return out;
}

// ---- Pages whose owners may be missing -------------------------------------------------------------

std::vector<QWidget*> SettingsWindow::portraitPage() {
    // The provider's own sections come first, and the engine, rate and input sections are appended
    // after them.
    std::vector<QWidget*> out = providers_.portrait->sections();
    // Builds a menu that always starts on a listed item. A stored value counts only if it equals
    // one of the items; otherwise the fallback is shown and the stored value is left alone. For
    // the drive size, a stored 256 selects the medium item, while 300 shows 192 and remains 300
    // until the user picks something.
    auto clampedChoice = [](const char* key, std::vector<std::pair<QString, QVariant>> items, QVariant fallback) {
        const auto stored = UserDefaults::standard().object(key);
        QVariant selected = fallback;
        for (const auto& item : items)
            if (stored && ((stored->is_string() && item.second.toString().toStdString() == stored->get<std::string>()) ||
                           (stored->is_number() && item.second.toDouble() == stored->get<double>())))
                selected = item.second;
        // The handler keeps the key as a bare pointer and runs long after this call, so the key
        // has to be a string literal or something else that lives as long as the menu.
        return SettingsRows::popup(key, items, selected, [key](const QVariant& value) {
            // Text is stored as a string and everything else as an integer, which matches the two
            // kinds of value the lookup above recognises.
            if (value.typeId() == QMetaType::QString) UserDefaults::standard().set(key, value.toString().toStdString());
            else UserDefaults::standard().set(key, value.toInt());
        });
    };
    auto* profile = clampedChoice("korvessa.lp.profile",
                                  {{l10n("settings.portrait.profile.speed"), QString("speed")},
                                   {l10n("settings.portrait.profile.turbo"), QString("turbo")},
                                   {l10n("settings.portrait.profile.ultra"), QString("ultra")}},
                                  QString("turbo"));
    // The rate nearest to the one the portrait runs at (a tie keeps the slower).
    const double rate = LivePortraitPrefs::inferPerSecond();
    // Strict comparison makes the slower rate win a tie: 8 is 2 away from both 6 and 10 and stays
    // at 6, and 12.5 stays at 10. The three numbers have to match the menu's items below, or the
    // selection would name an item that is not there.
    int nearest = 6;
    for (int offered : {10, 15})
        if (std::abs(offered - rate) < std::abs(nearest - rate)) nearest = offered;
    auto* infer = SettingsRows::popup("korvessa.lp.inferPerSecond",
                                      {{l10n("settings.portrait.infer.cool"), 6},
                                       {l10n("settings.portrait.infer.balanced"), 10},
                                       {l10n("settings.portrait.infer.snappy"), 15}},
                                      nearest, [](const QVariant& value) {
                                          UserDefaults::standard().set("korvessa.lp.inferPerSecond", value.toInt());
                                      });
    auto* drive = clampedChoice("korvessa.lp.maxDrive",
                                {{l10n("settings.portrait.drive.small"), 192},
                                 {l10n("settings.portrait.drive.medium"), 256},
                                 {l10n("settings.portrait.drive.large"), 384}},
                                192);
    out.push_back(SettingsForm::section(l10n("settings.group.portrait.engine"),
                                        SettingsForm::note(l10n("settings.portrait.profile.note")),
                                        {SettingsRows::labeled(l10n("settings.portrait.profile"), profile)}));
    out.push_back(SettingsForm::section(l10n("settings.group.portrait.rate"),
                                        SettingsForm::note(l10n("settings.portrait.infer.note")),
                                        {SettingsRows::labeled(l10n("settings.portrait.infer"), infer)}));
    out.push_back(SettingsForm::section(l10n("settings.group.portrait.input"), SettingsForm::note(l10n("settings.portrait.drive.note")),
                                        {SettingsRows::labeled(l10n("settings.portrait.drive"), drive)}));
    return out;
}

std::vector<QWidget*> SettingsWindow::webPage() {
    auto* restore = SettingsRows::check("korvessa.web.restoreLast", l10n("settings.web.restore"), true);
    restore->setToolTip(l10n("settings.web.restore.tip"));
    auto* cache = SettingsRows::button(l10n("settings.web.cache"), [this] {
        // Availability is asked at the moment of the click. Without the web part nothing is
        // cleared, and the user sees the not-available text instead of the confirmation.
        if (!providers_.web->available()) return report(notAvailableText());
        providers_.web->clearCache();
        report(l10n("settings.web.cache.done"));
    });
    cache->setToolTip(l10n("settings.web.cache.tip"));
    auto* history = SettingsRows::button(l10n("settings.web.history"), [this] {
        // The stored entry is removed here directly, so it goes even when the web part is not
        // available; the provider is called afterwards.
        UserDefaults::standard().remove("korvessa.web.history");
        providers_.web->clearHistory();
        report(l10n("settings.web.history.done"));
    });
    history->setObjectName("clearWebHistory");
    history->setToolTip(l10n("settings.web.history.tip"));
    QWidget* footer = SettingsForm::note(l10n("settings.web.note"));
    return {SettingsForm::section(l10n("settings.group.browser"), footer,
                                  {SettingsForm::wrap({restore}), SettingsForm::actions({cache, history})})};
}

// The room's own settings come with it; the page holds nothing else yet.
std::vector<QWidget*> SettingsWindow::guestsPage() { return providers_.guests->sections(); }

std::vector<QWidget*> SettingsWindow::streamDeckPage() {
    // The status is read once, while the page is built; after that, only the outcome of an
    // installation changes this line.
    auto* status = new QLabel(providers_.streamDeck->available() ? providers_.streamDeck->status() : l10n("settings.streamdeck.missing"));
    status->setObjectName("streamDeckStatus");
    status->setFont(AppChrome::font(13, QFont::Medium));
    // A status longer than the room beside the button (German) goes on over two lines.
    status->setWordWrap(true);
    // The label is checked after installPlugin returns, and a QPointer reads as null if the label
    // was deleted by then. An empty outcome leaves the previous text standing.
    QPointer<QLabel> line = status;
    auto* install = SettingsRows::button(l10n("settings.streamdeck.install"), [this, line] {
        const QString outcome = providers_.streamDeck->installPlugin();
        if (line && !outcome.isEmpty()) line->setText(outcome);
    });
    install->setObjectName("installStreamDeckPlugin");
    install->setToolTip(l10n("settings.streamdeck.install.tip"));
    install->setEnabled(providers_.streamDeck->available());
    return {SettingsForm::section(l10n("settings.group.plugin"), SettingsForm::note(l10n("settings.streamdeck.note")),
                                  {SettingsForm::actions({install}, status)})};
}

} // namespace korvessa
