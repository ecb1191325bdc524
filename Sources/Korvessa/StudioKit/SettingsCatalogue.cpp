#include "Korvessa/StudioKit/SettingsCatalogue.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {

namespace SettingsCatalogue {

std::vector<SettingsForm::Item> settingsItems() {
    struct Row {
        const char* page;
        const char* symbol;
        QColor tint;
        bool startsGroup;
    };
    const Row rows[] = {
        {"appearance", "sidebar.left", QColor(0x32, 0xad, 0xe6), false},
        {"devices", "web.camera", QColor(0x00, 0x7a, 0xff), true},
        {"presentation", "play.rectangle.fill", QColor(0x58, 0x56, 0xd6), false},
        {"portrait", "person.crop.square.fill", QColor(0xff, 0x95, 0x00), false},
        {"audio", "speaker.wave.2.fill", QColor(0xff, 0x2d, 0x55), false},
        {"web", "globe", QColor(0x30, 0xb0, 0xc7), true},
        {"translation", "character.bubble.fill", QColor(0x34, 0xc7, 0x59), false},
        {"recording", "record.circle.fill", QColor(0xff, 0x3b, 0x30), true},
        {"stream", "dot.radiowaves.left.and.right", QColor(0xaf, 0x52, 0xde), false},
        {"guests", "person.2.wave.2.fill", QColor(0x30, 0xb0, 0xc7), false},
        {"streamdeck", "square.grid.3x3.fill", QColor(0x8e, 0x8e, 0x93), true},
        {"remote", "iphone.radiowaves.left.and.right", QColor(0x34, 0xc7, 0x59), false},
        {"backup", "externaldrive.fill", QColor(0xff, 0x95, 0x00), false},
    };
    std::vector<SettingsForm::Item> items;
    for (const Row& row : rows) {
        const std::string page = row.page;
        items.push_back({QString::fromStdString(L10n::t("settings.tab." + page)),
                         QString::fromStdString(L10n::t("settings.sub." + page)), row.symbol, row.tint,
                         row.startsGroup});
    }
    return items;
}

QScrollArea* settingsTab(const QString& title, QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(title);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* document = new SettingsPageDocument(content);
    content->setMaximumWidth(640);
    auto* layout = qobject_cast<QVBoxLayout*>(document->layout());
    if (!layout) {
        layout = new QVBoxLayout(document);
        layout->addWidget(content, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    layout->setAlignment(content, Qt::AlignHCenter | Qt::AlignTop);
    layout->setContentsMargins(36, 48, 36, 32);
    scroll->setWidget(document);
    return scroll;
}

QWidget* labeledControl(const QString& title, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(title);
    label->setFont(AppChrome::font(13));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(control, 1, Qt::AlignVCenter);
    return row;
}

QWidget* makeDot() {
    auto* dot = new QWidget;
    dot->setFixedSize(10, 10);
    dot->setObjectName("statusDot");
    dot->setStyleSheet("QWidget#statusDot { border-radius: 5px; }");
    return dot;
}

QLabel* translationIntro() {
    auto* label = new QLabel(QString::fromStdString(L10n::t("translate.intro")));
    label->setWordWrap(true);
    label->setFont(AppChrome::font(12));
    label->setMaximumWidth(460);
    return label;
}

QComboBox* languageMenu(UserDefaults& defaults, const std::string& savedKey, const std::string& fallback,
                        const std::vector<std::pair<std::string, std::string>>& languages) {
    const std::string wanted = defaults.string(savedKey).value_or(fallback);
    auto* popup = new QComboBox;
    for (const auto& [code, name] : languages) {
        popup->addItem(QString::fromStdString(name), QString::fromStdString(code));
        if (code == wanted) popup->setCurrentIndex(popup->count() - 1);
    }
    AppChrome::sizeByLongestTitle(popup);
    popup->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return popup;
}

void selectCode(QComboBox* popup, const std::optional<std::string>& code) {
    if (!popup || !code) return;
    for (int i = 0; i < popup->count(); ++i) {
        const QVariant value = popup->itemData(i);
        if (value.typeId() == QMetaType::QString && value.toString().toStdString() == *code) {
            popup->setCurrentIndex(i);
            return;
        }
    }
}

QString lensSizeTitle(LensShape shape, double size) {
    const auto whole = [](double v) { return QString::fromStdString(L10n::number(AppLanguage::current(), static_cast<double>(std::lround(v)))); };
    const QString times = QString::fromUtf8(" × ");
    if (shape == LensShape::rectangle) return whole(1.7 * size) + times + whole(0.85 * size);
    const double side = std::trunc(size);
    return whole(side) + times + whole(side);
}

QString audioSyncTitle(double ms) {
    const long n = std::lround(ms);
    return QString::fromStdString(L10n::t("units.milliseconds", L10n::signedNumber(AppLanguage::current(), static_cast<double>(n), 0)));
}

QString originalLevelTitle(double level) {
    if (level < 0.01) return QString::fromStdString(L10n::t("translate.sync.off"));
    return QString::fromStdString(L10n::percent(level));
}

QString syncDelayTitle(double seconds) {
    if (seconds < 0.05) return QString::fromStdString(L10n::t("translate.sync.off"));
    return QString::fromStdString(L10n::t("translate.sync.delay", seconds));
}

} // namespace SettingsCatalogue

namespace SettingsHandlers {

std::optional<std::string> selectedText(const QComboBox* popup) {
    if (!popup || popup->currentIndex() < 0) return std::nullopt;
    const QVariant value = popup->currentData();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

std::optional<double> selectedNumber(const QComboBox* popup) {
    if (!popup || popup->currentIndex() < 0) return std::nullopt;
    const QVariant value = popup->currentData();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toDouble();
    default: return std::nullopt;
    }
}

void appLanguageChanged(const QComboBox* popup) {
    if (auto code = selectedText(popup))
        if (auto language = AppLanguage::fromRawValue(*code)) AppLanguage::setCurrent(*language);
}

void storeText(UserDefaults& defaults, const std::string& key, const QString& text) {
    defaults.set(key, text.toStdString());
}

DestinationRow destinationRow(int tag) { return {tag > 99, tag % 100}; }

} // namespace SettingsHandlers
} // namespace korvessa
