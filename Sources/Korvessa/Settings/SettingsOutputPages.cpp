// The Recording and Stream pages: where recordings go and how they are encoded, and where the
// live stream goes with its extra destinations.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Recordings/StreamDestinationRows.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/UserDefaults.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace korvessa {

using SettingsRows::l10n;

namespace {

constexpr const char* qualityKey = "korvessa.record.quality";
constexpr const char* codecKey = "korvessa.record.codec";
constexpr const char* replaySecondsKey = "korvessa.replay.seconds";
constexpr const char* streamTabKey = "korvessa.stream.tab";
constexpr const char* serviceKey = "korvessa.stream.service";
constexpr const char* serverKey = "korvessa.stream.server";

QLabel* wrappingNote(int pointSize) {
    auto* label = new QLabel(" ");
    label->setWordWrap(true);
    label->setFont(AppChrome::font(pointSize));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The picture section's menus and notes, shown as the program's format reads at each notice.
class FormatSection final : public SettingsRecording::FormatWatch {
public:
    FormatSection(QComboBox* size, QComboBox* fps, QComboBox* quality, QLabel* rate, QLabel* shape, SettingsRecording& recording)
        : size_(size), fps_(fps), quality_(quality), rate_(rate), shape_(shape), recording_(recording) {}

    void formatChanged() override {
        const FormatChoices choices = recording_.format();
        if (size_ && size_->count() != static_cast<int>(choices.sizes.size())) {
            size_->clear();
            for (const FormatChoices::Preset& preset : choices.sizes) size_->addItem(preset.label, preset.value);
        }
        if (fps_ && fps_->count() != static_cast<int>(choices.rates.size())) {
            fps_->clear();
            for (const int rate : choices.rates) fps_->addItem(QString("%1 fps").arg(rate), rate);
        }
        if (size_)
            if (const int index = size_->findData(choices.size); index >= 0) size_->setCurrentIndex(index);
        if (fps_)
            if (const int index = fps_->findData(choices.fps); index >= 0) fps_->setCurrentIndex(index);
        for (QComboBox* menu : {size_.data(), fps_.data(), quality_.data()})
            if (menu) menu->setEnabled(!choices.locked);
        if (quality_)
            for (const auto& [tier, text] : choices.qualityTexts)
                if (const int index = quality_->findData(QString::fromStdString(tier)); index >= 0) quality_->setItemText(index, text);
        if (rate_ && choices.rateText) rate_->setText(*choices.rateText);
        if (shape_ && !choices.shapeNote.isEmpty()) shape_->setText(choices.shapeNote);
    }

private:
    QPointer<QComboBox> size_, fps_, quality_;
    QPointer<QLabel> rate_, shape_;
    SettingsRecording& recording_;
};

} // namespace

void SettingsWindow::showRecordFolder(const std::string& path) {
    if (recordFolderLabel) recordFolderLabel->setText(QString::fromStdString(path));
}

std::vector<QWidget*> SettingsWindow::recordingPage() {
    std::vector<QWidget*> out;
    // Folder.
    auto* folder = new QLabel;
    folder->setObjectName("korvessa.record.folder");
    folder->setFont(AppChrome::font(12));
    folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    recordFolderLabel = folder;
    SettingsRecording& recording = *providers_.recording;
    if (auto chosen = recording.folder()) showRecordFolder(chosen->string());
    else if (auto stored = UserDefaults::standard().string("korvessa.record.folder")) showRecordFolder(*stored);
    auto* choose = SettingsRows::button(l10n("common.choose"), [this] { providers_.recording->chooseFolder(); });
    choose->setObjectName("chooseRecordFolder");
    auto* icon = new QLabel;
    icon->setPixmap(SettingsForm::symbolIcon("folder.fill").pixmap(16, 16));
    auto* leading = new QWidget;
    auto* leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->addWidget(icon);
    leadingRow->addWidget(folder, 1);
    out.push_back(SettingsForm::section(l10n("settings.folder"), nullptr, {SettingsForm::actions({choose}, leading)}));

    // Picture: size and rate are the program's, which keeps them selected and locked.
    auto* size = new QComboBox;
    auto* fps = new QComboBox;
    size->setObjectName("korvessa.output.size");
    fps->setObjectName("korvessa.output.fps");
    const std::string tier = UserDefaults::standard().string(qualityKey).value_or("high");
    auto* quality = SettingsRows::popup(qualityKey,
                                        {{l10n("settings.high"), QString("high")},
                                         {l10n("settings.medium"), QString("medium")},
                                         {l10n("settings.low"), QString("low")}},
                                        QString::fromStdString(tier), [this](const QVariant& value) {
                                            std::string chosen = value.toString().toStdString();
                                            if (chosen.empty()) chosen = "high";
                                            providers_.recording->qualityChanged(chosen);
                                            refreshStreamRate();
                                        });
    const bool hevc = UserDefaults::standard().string(codecKey) == std::optional<std::string>("hevc");
    auto* codec = SettingsRows::popup(codecKey,
                                      {{l10n("settings.codec.h264"), QString("h264")},
                                       {l10n("settings.codec.hevc"), QString("hevc")}},
                                      hevc ? QString("hevc") : QString("h264"), [this](const QVariant& value) {
                                          std::string chosen = value.toString().toStdString();
                                          if (chosen.empty()) chosen = "h264";
                                          providers_.recording->codecChanged(chosen);
                                      });
    auto* audioBox = SettingsRows::check("korvessa.record.audio", l10n("settings.record.audio"), true, [this](bool on) {
        providers_.recording->audioChanged(on);
        refreshStreamRate();
    });
    audioBox->setToolTip(l10n("settings.record.audio.tip"));
    auto* countdown = SettingsRows::check("korvessa.record.countdown", l10n("settings.record.countdown"), true,
                                          [this](bool on) { providers_.recording->countdownChanged(on); });
    auto* rate = wrappingNote(11);
    rate->setObjectName("recordRate");
    auto* shape = wrappingNote(12);
    shape->setObjectName("shapeNote");
    auto watch = std::make_shared<FormatSection>(size, fps, quality, rate, shape, recording);
    formatWatch_ = watch;
    connect(size, &QComboBox::activated, this, [this, size](int) {
        providers_.recording->chooseSize(size->currentData().toString());
    });
    connect(fps, &QComboBox::activated, this, [this, fps](int) {
        bool ok = false;
        const int rate = fps->currentData().toInt(&ok);
        if (ok) providers_.recording->chooseFPS(rate);
    });
    recording.watchFormat(watch.get());
    watch->formatChanged();
    auto* footer = SettingsRows::line({shape, rate}, 4, true);
    out.push_back(SettingsForm::section(l10n("settings.picture"), footer,
                                        {SettingsRows::labeled(l10n("settings.size"), size),
                                         SettingsRows::labeled(l10n("settings.fps"), fps),
                                         SettingsRows::labeled(l10n("settings.codec"), codec),
                                         SettingsRows::labeled(l10n("settings.quality"), quality),
                                         SettingsForm::wrap({audioBox}), SettingsForm::wrap({countdown})}));

    // The vertical recording.
    if (QWidget* vertical = recording.verticalSection()) out.push_back(vertical);

    // Isolated recording.
    auto* iso = SettingsRows::check("korvessa.record.iso", l10n("iso.record"), false);
    out.push_back(SettingsForm::section(l10n("iso.title"), SettingsForm::note(l10n("iso.note")), {SettingsForm::wrap({iso})}));

    // Replay.
    auto* keep = SettingsRows::check("korvessa.replay.on", l10n("replay.keep"), false, [this](bool) {
        providers_.recording->syncReplay();
        providers_.recording->rebuildLayoutMenu();
    });
    std::vector<std::pair<QString, QVariant>> lengths;
    for (int seconds : {15, 30, 60, 120})
        lengths.emplace_back(QString::fromStdString(L10n::t(L10n::counted("replay.seconds", seconds), seconds)), double(seconds));
    double stored = UserDefaults::standard().doubleValue(replaySecondsKey, 30);
    if (!(stored > 0)) stored = 30;
    const bool offered = stored == 15 || stored == 30 || stored == 60 || stored == 120;
    auto* length = SettingsRows::popup(replaySecondsKey, lengths, offered ? stored : 30.0, [this](const QVariant& value) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok) return;
        UserDefaults::standard().set(replaySecondsKey, seconds);
        providers_.recording->stopReplay();
        providers_.recording->syncReplay();
        providers_.recording->rebuildLayoutMenu();
    });
    auto* save = SettingsRows::button(l10n("replay.saveNow"), [this] { providers_.recording->saveReplay(); });
    out.push_back(SettingsForm::section(l10n("replay.title"), SettingsForm::note(l10n("replay.note")),
                                        {SettingsForm::wrap({keep}), SettingsRows::labeled(l10n("replay.length"), length),
                                         SettingsForm::actions({save})}));
    return out;
}

void SettingsWindow::refreshStreamRate() {
    if (streamRateLabel && providers_.stream->available())
        streamRateLabel->setText(QString::fromStdString(providers_.stream->rateText()));
}

void SettingsWindow::streamLive(bool live) {
    for (QLineEdit* field : {streamServerField.data(), streamKeyField.data()})
        if (field) field->setEnabled(!live);
}

void SettingsWindow::commitExtraFields(bool vertical) {
    if (StreamDestinationRows* rows = vertical ? verticalExtraRows.data() : extraRows.data()) rows->commitFields();
}

std::vector<QWidget*> SettingsWindow::streamPage() {
    auto& defaults = UserDefaults::standard();
    // Connection.
    std::vector<std::pair<QString, QVariant>> services;
    for (const auto& [title, id] : StreamServices::names())
        services.emplace_back(QString::fromStdString(title), QString::fromStdString(id));
    const std::string storedService = defaults.string(serviceKey).value_or("youtube");
    auto* server = new QLineEdit;
    server->setObjectName(serverKey);
    server->setPlaceholderText("rtmp://server/live");
    const auto storedServer = defaults.string(serverKey);
    server->setText(QString::fromStdString(storedServer.value_or(StreamServices::preset("youtube").value_or(""))));
    auto* key = new QLineEdit;
    key->setObjectName(StreamKeys::mainKey);
    key->setEchoMode(QLineEdit::Password);
    key->setPlaceholderText(l10n("settings.stream.key"));
    key->setText(QString::fromStdString(StreamKeys::read(StreamKeys::mainKey)));
    streamServerField = server;
    streamKeyField = key;
    // A service picked from the menu brings its preset; at build time an editable preset
    // ("local") never replaces the server the user stored.
    auto applyService = [server](const std::string& id, bool picked = true) {
        server->setReadOnly(!StreamServices::serverEditable(id));
        if (!picked && StreamServices::serverEditable(id) && !server->text().isEmpty()) return;
        if (const auto preset = StreamServices::preset(id)) {
            server->setText(QString::fromStdString(*preset));
            UserDefaults::standard().set(serverKey, *preset);
        }
    };
    auto* service = SettingsRows::popup(serviceKey, services, QString::fromStdString(storedService),
                                        [this, applyService](const QVariant& value) {
                                            std::string id = value.toString().toStdString();
                                            if (id.empty()) id = "youtube";
                                            providers_.stream->serviceChanged(id);
                                            applyService(id);
                                        });
    // A stored id the menu does not know leaves the stored server editable.
    if (StreamServices::preset(storedService) || storedService == "local" ||
        StreamServices::serverEditable(storedService))
        applyService(storedService, false);
    connect(server, &QLineEdit::editingFinished, this, [this, server] {
        const std::string text = server->text().toStdString();
        providers_.stream->serverChanged(text);
    });
    connect(key, &QLineEdit::editingFinished, this, [this, key] {
        const std::string text = key->text().toStdString();
        providers_.stream->keyChanged(text);
    });
    streamLive(providers_.stream->live());
    auto* connection = SettingsForm::section(l10n("settings.group.connection"), SettingsForm::note(l10n("settings.stream.note")),
                                             {SettingsRows::labeled(l10n("settings.stream.service"), service),
                                              SettingsRows::fieldRow(l10n("settings.stream.server"), server),
                                              SettingsRows::fieldRow(l10n("settings.stream.key"), key)});

    auto* extra = new StreamDestinationRows(false);
    extraRows = extra;
    // Addresses read left to right in every language; right-aligned they lose their scheme.
    server->setLayoutDirection(Qt::LeftToRight);
    for (int slot = 0; slot < extra->rows(); ++slot) extra->serverField(slot)->setLayoutDirection(Qt::LeftToRight);
    auto* extraSection = SettingsForm::section(l10n("multistream.title"), SettingsForm::note(l10n("multistream.note")), {extra});

    auto* rate = wrappingNote(12);
    rate->setObjectName("streamRate");
    streamRateLabel = rate;
    refreshStreamRate();
    auto* picture = SettingsForm::section(l10n("settings.picture"), nullptr, {SettingsForm::wrap({rate})});
    streamHorizontal_ = {connection, extraSection, picture};

    auto* verticalExtra = new StreamDestinationRows(true);
    verticalExtraRows = verticalExtra;
    for (int slot = 0; slot < verticalExtra->rows(); ++slot)
        verticalExtra->serverField(slot)->setLayoutDirection(Qt::LeftToRight);
    streamVertical_.clear();
    if (QWidget* vertical = providers_.stream->verticalSection()) streamVertical_.push_back(vertical);
    streamVertical_.push_back(
        SettingsForm::section(l10n("multistream.title"), SettingsForm::note(l10n("multistream.note")), {verticalExtra}));

    // The two tabs.
    auto* tabs = new QWidget;
    tabs->setObjectName(streamTabKey);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    auto* group = new QButtonGroup(tabs);
    group->setExclusive(true);
    const int storedTab = defaults.integer(streamTabKey, 0) == 1 ? 1 : 0;
    tabRow->addStretch(1);
    for (int i = 0; i < 2; ++i) {
        auto* segment = new QPushButton(l10n(i == 0 ? "stream.tab.horizontal" : "stream.tab.vertical"));
        segment->setObjectName(QString("streamTab%1").arg(i));
        segment->setCheckable(true);
        segment->setMinimumWidth(150);
        segment->setChecked(i == storedTab);
        group->addButton(segment, i);
        tabRow->addWidget(segment);
    }
    tabRow->addStretch(1);
    auto applyTab = [this](int tab) {
        for (QWidget* view : streamHorizontal_) view->setVisible(tab != 1);
        for (QWidget* view : streamVertical_) view->setVisible(tab == 1);
    };
    connect(group, &QButtonGroup::idClicked, this, [applyTab](int id) {
        UserDefaults::standard().set(streamTabKey, id);
        applyTab(id);
    });
    applyTab(storedTab);

    std::vector<QWidget*> out {tabs};
    out.insert(out.end(), streamHorizontal_.begin(), streamHorizontal_.end());
    out.insert(out.end(), streamVertical_.begin(), streamVertical_.end());
    return out;
}

} // namespace korvessa
