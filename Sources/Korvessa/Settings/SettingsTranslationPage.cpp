// The Translation page: the two channels' languages, the voice, the original sound and the video
// delay, playback subtitles and live captions. The choices are stored for the translator and the
// caption engine; what needs the translator running (starting, subtitles) is offered only when
// the build has one, and caption translations where this machine can make them.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa {

using SettingsRows::l10n;

namespace {

// The translation languages by their own names, in menu order.
const std::vector<std::pair<std::string, std::string>> translationLanguages = {
    {"tr", "Türkçe"}, {"en", "English"}, {"ar", "العربية"}, {"de", "Deutsch"}, {"fr", "Français"},
    {"es", "Español"}, {"ru", "Русский"}, {"uk", "Українська"}, {"zh", "中文"}, {"ja", "日本語"},
    {"ko", "한국어"}, {"fa", "فارسی"}, {"pt", "Português"}, {"it", "Italiano"},
};
const char* const captionLanguages[] = {"tr-TR", "en-US", "de-DE", "fr-FR", "es-ES", "ar-SA"};
const char* const captionTargets[] = {"en", "tr", "de", "fr", "es", "ar"};

// A language or locale named in the interface language; the identifier itself when unnamed.
QString languageName(const std::string& identifier) {
    const icu::Locale shown(std::string(AppLanguage::current().rawValue()).c_str());
    icu::UnicodeString name;
    icu::Locale(identifier.c_str()).getDisplayName(shown, name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? QString::fromStdString(identifier) : QString::fromStdString(text);
}

using SettingsCatalogue::originalLevelTitle;
using SettingsCatalogue::syncDelayTitle;

QLabel* valueLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setFont(AppChrome::font(12, QFont::Medium));
    label->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("10.0 s")) + 4);
    return label;
}

// Keeps a notification observer for as long as its widget lives.
class ObserverHolder : public QObject {
public:
    using QObject::QObject;
    NotificationObserver token;
};

std::optional<std::string> code(const QComboBox* menu) {
    if (!menu || menu->currentIndex() < 0) return std::nullopt;
    return menu->currentData().toString().toStdString();
}

} // namespace

bool TranslationChoices::pairRule(QComboBox* changed, QComboBox* other) {
    if (!changed || !other || other->count() == 0 || changed->currentIndex() != other->currentIndex()) return false;
    other->setCurrentIndex((other->currentIndex() + 1) % other->count());
    return true;
}

void TranslationChoices::store() const {
    auto& defaults = UserDefaults::standard();
    const std::pair<const char*, const QPointer<QComboBox>*> menus[] = {
        {"korvessa.translate.you", &micFrom},
        {"korvessa.translate.them", &micTo},
        {"korvessa.translate.speaker.from", &speakerFrom},
        {"korvessa.translate.speaker.to", &speakerTo},
        {"korvessa.translate.gender", &gender},
    };
    for (const auto& [key, menu] : menus)
        if (auto value = code(*menu)) defaults.set(key, *value);
    // Only a voice the menu lists is a choice; whether its page shows at the moment is not.
    if (voice && voice->count() > 0)
        if (auto value = code(voice); value && !value->empty()) defaults.set("korvessa.translate.voice", *value);
}

void TranslationChoices::microphoneChanged() {
    if (syncing) return;
    syncing = true;
    pairRule(micFrom == lastChanged ? micFrom : micTo, micFrom == lastChanged ? micTo : micFrom);
    if (speakerFollowsMic && micTo && micFrom && speakerFrom && speakerTo) {
        speakerFrom->setCurrentIndex(micTo->currentIndex());
        speakerTo->setCurrentIndex(micFrom->currentIndex());
    }
    syncing = false;
    store();
}

void TranslationChoices::speakerChanged() {
    if (syncing) return;
    syncing = true;
    speakerFollowsMic = false;
    pairRule(speakerFrom == lastChanged ? speakerFrom : speakerTo, speakerFrom == lastChanged ? speakerTo : speakerFrom);
    syncing = false;
    store();
}

void TranslationChoices::swap() {
    if (!micFrom || !micTo || !speakerFrom || !speakerTo) return;
    syncing = true;
    const int from = micFrom->currentIndex(), to = micTo->currentIndex();
    micFrom->setCurrentIndex(speakerFrom->currentIndex());
    micTo->setCurrentIndex(speakerTo->currentIndex());
    speakerFrom->setCurrentIndex(from);
    speakerTo->setCurrentIndex(to);
    speakerFollowsMic = speakerFrom->currentIndex() == micTo->currentIndex() && speakerTo->currentIndex() == micFrom->currentIndex();
    syncing = false;
    store();
}

std::vector<QWidget*> SettingsWindow::translationPage() {
    auto& defaults = UserDefaults::standard();
    TranslationChoices& t = translation_;
    const bool engine = providers_.translation->available();
    const std::shared_ptr<SettingsCaptions> captionEngine = providers_.captions;
    t.micFrom = SettingsCatalogue::languageMenu(defaults, "korvessa.translate.you", "tr", translationLanguages);
    t.micTo = SettingsCatalogue::languageMenu(defaults, "korvessa.translate.them", "en", translationLanguages);
    const std::string micSource = code(t.micFrom).value_or("tr"), micTarget = code(t.micTo).value_or("en");
    t.speakerFrom = SettingsCatalogue::languageMenu(defaults, "korvessa.translate.speaker.from", micTarget, translationLanguages);
    t.speakerTo = SettingsCatalogue::languageMenu(defaults, "korvessa.translate.speaker.to", micSource, translationLanguages);
    t.speakerFollowsMic = code(t.speakerFrom) == micTarget && code(t.speakerTo) == micSource;
    const std::pair<QComboBox*, const char*> menus[] = {{t.micFrom, "korvessa.translate.you"},
                                                         {t.micTo, "korvessa.translate.them"},
                                                         {t.speakerFrom, "korvessa.translate.speaker.from"},
                                                         {t.speakerTo, "korvessa.translate.speaker.to"}};
    for (const auto& [menu, key] : menus) {
        menu->setObjectName(key);
        menu->setFont(AppChrome::font(12, QFont::Medium));
        const bool microphone = menu == t.micFrom || menu == t.micTo;
        connect(menu, &QComboBox::activated, this, [this, menu = menu, microphone] {
            translation_.lastChanged = menu;
            microphone ? translation_.microphoneChanged() : translation_.speakerChanged();
            providers_.translation->choicesChanged(false);
        });
    }
    const auto arrow = [] {
        // From the spoken language to the translated one, in reading order.
        const bool rtl = QApplication::layoutDirection() == Qt::RightToLeft;
        auto* label = new QLabel(rtl ? QStringLiteral("←") : QStringLiteral("→"));
        label->setFont(AppChrome::font(13, QFont::DemiBold));
        return label;
    };
    auto* swap = SettingsRows::button(l10n("translate.swap"), [this] {
        if (providers_.translation->running()) return;
        translation_.swap();
        providers_.translation->choicesChanged(false);
    });
    swap->setObjectName("swapTranslationLanguages");
    swap->setToolTip(l10n("translate.swap.tip"));
    auto* start = SettingsRows::button(l10n("translate.start"), [this] { providers_.translation->toggle(); });
    start->setObjectName("toggleTranslation");
    start->setEnabled(engine);

    // Voice: the gender, the service's voices (none listed without a service), the original
    // sound's level and the video delay.
    t.gender = SettingsRows::popup("korvessa.translate.gender",
                                   {{l10n("translate.gender.female"), QString("female")},
                                    {l10n("translate.gender.male"), QString("male")}},
                                   QString::fromStdString(defaults.string("korvessa.translate.gender").value_or("female")),
                                   [this](const QVariant&) {
                                       translation_.store();
                                       providers_.translation->choicesChanged(true);
                                   });
    t.voice = new QComboBox;
    t.voice->setObjectName("korvessa.translate.voice");
    t.voice->hide();
    connect(t.voice, &QComboBox::activated, this, [this] {
        translation_.store();
        providers_.translation->choicesChanged(false);
    });
    auto* original = new QSlider(Qt::Horizontal);
    original->setObjectName("korvessa.translate.original");
    original->setRange(0, 100);
    original->setMinimumWidth(160);
    original->setToolTip(l10n("translate.original.tip"));
    const double storedOriginal = std::clamp(defaults.doubleValue("korvessa.translate.original", 0), 0.0, 1.0);
    original->setValue(static_cast<int>(std::lround(storedOriginal * 100)));
    auto* originalLabel = valueLabel("originalLevelLabel");
    originalLabel->setText(originalLevelTitle(storedOriginal));
    connect(original, &QSlider::valueChanged, this, [this, originalLabel](int percent) {
        const double level = percent / 100.0;
        UserDefaults::standard().set("korvessa.translate.original", level);
        originalLabel->setText(originalLevelTitle(level));
        providers_.translation->originalLevelChanged(level);
    });
    auto* delay = new QSlider(Qt::Horizontal);
    delay->setObjectName("korvessa.translate.syncSeconds");
    delay->setRange(0, 100);  // tenths of a second
    delay->setTickPosition(QSlider::TicksBelow);
    delay->setTickInterval(10);
    delay->setMinimumWidth(160);
    delay->setToolTip(l10n("translate.sync.tip"));
    const double storedDelay = std::clamp(defaults.doubleValue("korvessa.translate.syncSeconds", 2), 0.0, 10.0);
    delay->setValue(static_cast<int>(std::lround(storedDelay * 10)));
    auto* delayLabel = valueLabel("syncDelayLabel");
    delayLabel->setText(syncDelayTitle(storedDelay));
    connect(delay, &QSlider::valueChanged, this, [this, delayLabel](int tenths) {
        const double seconds = std::clamp(tenths / 10.0, 0.0, 10.0);
        UserDefaults::standard().set("korvessa.translate.syncSeconds", seconds);
        delayLabel->setText(syncDelayTitle(seconds));
        providers_.translation->delayChanged(seconds);
    });

    // Subtitles over the window: they need the recogniser of a translation back end.
    auto* subtitles = SettingsRows::check("korvessa.translate.subtitles", l10n("translate.subtitles"), true,
                                          [this](bool) { providers_.translation->subtitlesChanged(); });
    subtitles->setToolTip(l10n("translate.subtitles.tip"));
    std::vector<std::pair<QString, QVariant>> subtitleLanguages {{l10n("translate.subtitles.language.follow"), QString()}};
    for (const auto& [id, name] : translationLanguages)
        subtitleLanguages.emplace_back(QString::fromStdString(name), QString::fromStdString(id));
    auto* subtitleLanguage = SettingsRows::popup(
        "korvessa.translate.subtitles.language", subtitleLanguages,
        QString::fromStdString(defaults.string("korvessa.translate.subtitles.language").value_or("")),
        [this](const QVariant& value) {
            UserDefaults::standard().set("korvessa.translate.subtitles.language", value.toString().toStdString());
            providers_.translation->subtitlesChanged();
        });
    AppChrome::sizeByLongestTitle(subtitleLanguage);
    subtitleLanguage->setToolTip(l10n("translate.subtitles.language.tip"));
    auto* inCamera = SettingsRows::check("korvessa.translate.subtitles.camera", l10n("translate.subtitles.camera"), false,
                                         [this](bool) { providers_.translation->subtitlesChanged(); });
    inCamera->setToolTip(l10n("translate.subtitles.camera.tip"));
    // In the picture only while subtitles are on.
    if (!subtitles->isChecked()) inCamera->setChecked(false);
    inCamera->setEnabled(engine && subtitles->isChecked());
    connect(subtitles, &QCheckBox::toggled, inCamera, [inCamera, engine](bool on) {
        if (!on) inCamera->setChecked(false);
        inCamera->setEnabled(engine && on);
    });
    subtitles->setEnabled(engine);
    subtitleLanguage->setEnabled(engine);

    // Live captions.
    auto* captions = SettingsRows::check("korvessa.captions.on", l10n("captions.show"), false);
    std::vector<std::pair<QString, QVariant>> spoken;
    for (const char* id : captionLanguages) spoken.emplace_back(languageName(id), QString(id));
    // What the captions listen for: the stored language, or the engine's own choice.
    const auto spokenNow = [captionEngine]() -> QString {
        const std::string id = captionEngine->spokenLanguage();
        const bool known = std::find(std::begin(captionLanguages), std::end(captionLanguages), id) != std::end(captionLanguages);
        return QString::fromStdString(known ? id : captionLanguages[0]);
    };
    auto* spokenMenu = SettingsRows::popup("korvessa.captions.language", spoken, spokenNow(), [](const QVariant& value) {
        UserDefaults::standard().set("korvessa.captions.language", value.toString().toStdString());
    });
    // A spoken language this machine has no recogniser for: said beside the switch, with the
    // languages it can hear one click away.
    auto* missing = new QWidget;
    missing->setObjectName("captions.noRecogniser");
    auto* missingText = SettingsForm::note(QString());
    missingText->setObjectName("captions.noRecogniser.text");
    missingText->setSizePolicy(QSizePolicy::Expanding, missingText->sizePolicy().verticalPolicy());
    std::vector<QWidget*> missingRow {missingText};
    for (const std::string& id : captionEngine->heardLanguages()) {
        QPushButton* use = SettingsRows::button(QString::fromStdString(L10n::t("captions.useLanguage", languageName(id).toStdString())),
                                                [captionEngine, id] { captionEngine->listenFor(id); });
        use->setObjectName(QString::fromStdString("captions.use." + id));
        use->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        missingRow.push_back(use);
    }
    auto* missingLayout = new QVBoxLayout(missing);
    missingLayout->setContentsMargins(0, 0, 0, 0);
    missingLayout->addWidget(SettingsRows::line(missingRow, 8));
    const auto showMissing = [view = QPointer<QWidget>(missing), text = QPointer<QLabel>(missingText), captionEngine] {
        if (!view || !text) return;
        const bool hears = captionEngine->hearsSpokenLanguage();
        if (!hears)
            text->setText(captionEngine->heardLanguages().empty()
                              ? l10n("captions.denied")
                              : QString::fromStdString(
                                    L10n::t("captions.noRecogniser", languageName(captionEngine->spokenLanguage()).toStdString())));
        view->setVisible(!hears);
    };
    showMissing();
    // The switch and the language change elsewhere too (menu, hot key, the engine giving up):
    // the page shows them as they are.
    auto* captionsWatch = new ObserverHolder(captions);
    captionsWatch->token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &UserDefaults::standard(), &DispatchQueue::main(),
        [box = QPointer<QCheckBox>(captions), menu = QPointer<QComboBox>(spokenMenu), spokenNow, showMissing](const Notification& note) {
            if (!note.userInfo.is_object()) return;
            const auto key = note.userInfo.value("key", std::string());
            if (key == "korvessa.captions.on" && box) {
                const QSignalBlocker quiet(box);
                box->setChecked(UserDefaults::standard().boolValue("korvessa.captions.on", false));
            } else if ((key == "korvessa.captions.language" || key == "korvessa.translate.you") && menu) {
                const int at = menu->findData(spokenNow());
                if (at >= 0 && at != menu->currentIndex()) {
                    const QSignalBlocker quiet(menu);
                    menu->setCurrentIndex(at);
                }
                showMissing();
            }
        });
    // The lines on screen: the spoken one, and translations where this machine makes them.
    auto* screenRow = new QWidget;
    screenRow->setObjectName("korvessa.captions.screen");
    // Three to a line where the smallest window's page has room for three beside the row's
    // title, else two: seven language names side by side would widen the page.
    auto* screenLayout = new QGridLayout(screenRow);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    screenLayout->setHorizontalSpacing(10);
    std::vector<QCheckBox*> screenBoxes, fileBoxes;
    const auto arrange = [](QGridLayout* grid, const std::vector<QCheckBox*>& boxes, const char* titleKey) {
        constexpr int narrowestRow = 860 - 220 - 72 - 2 * 14;  // the page of the smallest window, inside a row
        int widest = 0;
        for (const QCheckBox* box : boxes) widest = std::max(widest, box->sizeHint().width());
        const int title = QFontMetrics(AppChrome::font(13)).horizontalAdvance(l10n(titleKey)) + 2;
        const int room = narrowestRow - title - 2 * 10;
        const int columns = 3 * widest + 2 * grid->horizontalSpacing() <= room ? 3 : 2;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            grid->addWidget(boxes[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    };
    auto* spokenBox = new QCheckBox(l10n("captions.screen.spoken"));
    spokenBox->setObjectName(QStringLiteral("spoken"));
    screenBoxes.push_back(spokenBox);
    auto* srtRow = new QWidget;
    srtRow->setObjectName("korvessa.captions.srtLanguages");
    auto* srtLayout = new QGridLayout(srtRow);
    srtLayout->setContentsMargins(0, 0, 0, 0);
    srtLayout->setHorizontalSpacing(10);
    std::vector<std::string> srtLanguages;
    if (const auto list = defaults.object("korvessa.captions.srtLanguages"); list && list->is_array())
        for (const auto& item : *list)
            if (item.is_string()) srtLanguages.push_back(item.get<std::string>());
    for (const char* target : captionTargets) {
        auto* box = new QCheckBox(languageName(target));
        box->setObjectName(QString::fromLatin1(target));
        screenBoxes.push_back(box);
        auto* file = new QCheckBox(languageName(target));
        file->setObjectName(QString::fromLatin1(target));
        file->setChecked(std::find(srtLanguages.begin(), srtLanguages.end(), target) != srtLanguages.end());
        file->setEnabled(captionEngine->translates(target));
        connect(file, &QCheckBox::toggled, file, [target = std::string(target)](bool on) {
            auto& store = UserDefaults::standard();
            std::vector<std::string> codes;
            if (const auto list = store.object("korvessa.captions.srtLanguages"); list && list->is_array())
                for (const auto& item : *list)
                    if (item.is_string() && item.get<std::string>() != target) codes.push_back(item.get<std::string>());
            if (on) codes.push_back(target);
            store.set("korvessa.captions.srtLanguages", nlohmann::json(codes));
        });
        fileBoxes.push_back(file);
    }
    arrange(screenLayout, screenBoxes, "captions.screen");
    arrange(srtLayout, fileBoxes, "captions.srt.languages");
    // The captions engine decides what is on screen: a box asks it, then every box shows its
    // answer (a fourth translation is refused and its box goes back). A translation is offered
    // where this machine can make it from the spoken language.
    const auto syncCaptionBoxes = [screen = QPointer<QWidget>(screenRow), files = QPointer<QWidget>(srtRow), captionEngine] {
        if (screen)
            for (QCheckBox* box : screen->findChildren<QCheckBox*>()) {
                const std::string id = box->objectName() == QStringLiteral("spoken") ? std::string() : box->objectName().toStdString();
                const QSignalBlocker quiet(box);
                box->setChecked(captionEngine->screenShows(id));
                box->setEnabled(id.empty() || captionEngine->translates(id));
            }
        if (files)
            for (QCheckBox* box : files->findChildren<QCheckBox*>()) box->setEnabled(captionEngine->translates(box->objectName().toStdString()));
    };
    for (QCheckBox* box : screenRow->findChildren<QCheckBox*>()) {
        const std::string id = box == spokenBox ? std::string() : box->objectName().toStdString();
        connect(box, &QCheckBox::toggled, screenRow, [captionEngine, id, syncCaptionBoxes](bool on) {
            captionEngine->setScreen(id, on);
            syncCaptionBoxes();
        });
    }
    syncCaptionBoxes();
    // The Scenes menu changes the same lines, and another spoken language other translations.
    auto* watch = new ObserverHolder(screenRow);
    watch->token = NotificationCenter::defaultCenter().addObserver(
        UserDefaults::didChangeNotification, &UserDefaults::standard(), &DispatchQueue::main(),
        [syncCaptionBoxes](const Notification& note) {
            if (!note.userInfo.is_object()) return;
            const auto key = note.userInfo.value("key", std::string());
            if (key == "korvessa.captions.screen" || key == "korvessa.captions.language") syncCaptionBoxes();
        });
    const auto size = defaults.object("korvessa.captions.size");
    const int storedSize = size && size->is_number_integer() ? std::clamp(size->get<int>(), 0, 2) : 1;
    auto* sizeMenu = SettingsRows::popup("korvessa.captions.size",
                                         {{l10n("captions.small"), 0}, {l10n("captions.medium"), 1}, {l10n("captions.large"), 2}},
                                         storedSize, [](const QVariant& value) {
                                             UserDefaults::standard().set("korvessa.captions.size", value.toInt());
                                         });
    auto* srt = SettingsRows::check("korvessa.captions.srt", l10n("captions.srt"), true);

    // Live text: what the translator hears and says.
    auto* you = new QLabel(l10n("translate.line.you"));
    auto* them = new QLabel(l10n("translate.line.them"));
    for (QLabel* line : {you, them}) {
        line->setFont(AppChrome::font(12));
        line->setWordWrap(true);
    }
    auto* lines = SettingsRows::line({you, them}, 6, true);

    auto* intro = SettingsForm::note(l10n("translate.intro"));
    QLabel* status = SettingsForm::note(QStringLiteral(" "));
    status->setObjectName("translationStatus");
    you->setObjectName("translationYouLine");
    them->setObjectName("translationThemLine");
    providers_.translation->attachPage({status, you, them, start, t.micFrom, t.micTo, t.speakerFrom, t.speakerTo, t.gender, t.voice});
    const auto explained = [](QWidget* row, const char* name, const char* tip) {
        row->setObjectName(name);
        row->setToolTip(l10n(tip));
        return row;
    };
    return {
        SettingsForm::section(l10n("settings.group.channels"), intro,
                              {explained(SettingsRows::labeled(l10n("settings.microphone"), SettingsRows::line({t.micFrom, arrow(), t.micTo}, 8)),
                                         "translationMicrophoneRow", "settings.translate.microphone.tip"),
                               explained(SettingsRows::labeled(l10n("settings.translate.playback"),
                                                               SettingsRows::line({t.speakerFrom, arrow(), t.speakerTo}, 8)),
                                         "translationPlaybackRow", "settings.translate.playback.tip")}),
        SettingsForm::section(l10n("settings.group.voice"), nullptr,
                              {explained(SettingsRows::labeled(l10n("settings.translate.gender"), SettingsRows::line({t.gender, t.voice}, 8)),
                                         "translationVoiceRow", "settings.translate.gender.tip"),
                               SettingsRows::labeled(l10n("translate.original"), SettingsRows::line({original, originalLabel}, 8)),
                               SettingsRows::labeled(l10n("translate.sync"), SettingsRows::line({delay, delayLabel}, 8))}),
        SettingsForm::section(l10n("settings.group.subtitles"), SettingsForm::note(l10n("translate.subtitles.note")),
                              {SettingsForm::wrap({subtitles}),
                               SettingsRows::labeled(l10n("translate.subtitles.language"), subtitleLanguage),
                               SettingsForm::wrap({inCamera})}),
        SettingsForm::section(l10n("captions.title"), SettingsForm::note(l10n("captions.note")),
                              {SettingsForm::wrap({SettingsRows::line({captions, missing}, 6, true)}),
                               SettingsRows::labeled(l10n("captions.language"), spokenMenu),
                               SettingsRows::labeled(l10n("captions.screen"), screenRow),
                               SettingsRows::labeled(l10n("captions.size"), sizeMenu), SettingsForm::wrap({srt}),
                               SettingsRows::labeled(l10n("captions.srt.languages"), srtRow)}),
        SettingsForm::section(l10n("settings.group.live"), status, {SettingsForm::wrap({lines}), SettingsForm::actions({swap, start})}),
    };
}

} // namespace korvessa
