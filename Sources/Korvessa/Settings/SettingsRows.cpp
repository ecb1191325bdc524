#include "Korvessa/Settings/SettingsRows.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace korvessa::SettingsRows {

QString l10n(const char* key) { return QString::fromStdString(L10n::t(key)); }

namespace {
// A row's title keeps its whole text: when its control is long (a pop-up of long choices in
// some languages) the control gives up room first, and a title longer than the widest share
// takes a second line.
QLabel* rowLabel(const QString& title) {
    auto* label = new QLabel(title);
    label->setFont(AppChrome::font(13));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    const int whole = label->fontMetrics().horizontalAdvance(title) + 2;
    int longestWord = 0;
    for (const QString& word : title.split(' ', Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, label->fontMetrics().horizontalAdvance(word) + 2);
    label->setMinimumWidth(std::max({60, longestWord, std::min(whole, 240)}));
    return label;
}
} // namespace

QWidget* labeled(const QString& title, QWidget* control) {
    control->setSizePolicy(QSizePolicy::Maximum, control->sizePolicy().verticalPolicy());
    return SettingsForm::wrap({rowLabel(title), SettingsForm::spacer(), control});
}

QWidget* fieldRow(const QString& title, QWidget* field) {
    field->setMinimumWidth(220);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return SettingsForm::wrap({rowLabel(title), field});
}

QCheckBox* check(const std::string& key, const QString& title, bool fallback, std::function<void(bool)> changed) {
    auto* box = new QCheckBox(title);
    box->setObjectName(QString::fromStdString(key));
    const auto stored = UserDefaults::standard().object(key);
    box->setChecked(stored && stored->is_boolean() ? stored->get<bool>() : fallback);
    QObject::connect(box, &QCheckBox::toggled, box, [key, changed = std::move(changed)](bool on) {
        UserDefaults::standard().set(key, on);
        if (changed) changed(on);
    });
    return box;
}

QComboBox* popup(const std::string& key, const std::vector<std::pair<QString, QVariant>>& items,
                 const QVariant& selected, std::function<void(const QVariant&)> chosen) {
    auto* menu = new QComboBox;
    menu->setObjectName(QString::fromStdString(key));
    menu->setFont(AppChrome::font(12, QFont::Medium));
    for (const auto& [title, value] : items) {
        menu->addItem(title, value);
        if (selected.isValid() && value == selected) menu->setCurrentIndex(menu->count() - 1);
    }
    QObject::connect(menu, &QComboBox::activated, menu, [menu, chosen = std::move(chosen)](int index) {
        if (chosen && index >= 0) chosen(menu->itemData(index));
    });
    return menu;
}

QLineEdit* field(const std::string& key, const QString& placeholder, std::function<void(const std::string&)> changed) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromStdString(key));
    edit->setPlaceholderText(placeholder);
    if (auto stored = UserDefaults::standard().string(key)) edit->setText(QString::fromStdString(*stored));
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, key, changed = std::move(changed)] {
        const std::string text = edit->text().toStdString();
        UserDefaults::standard().set(key, text);
        if (changed) changed(text);
    });
    return edit;
}

QPushButton* button(const QString& title, std::function<void()> clicked) {
    auto* push = new QPushButton(title);
    push->setFont(AppChrome::font(12, QFont::DemiBold));
    QObject::connect(push, &QPushButton::clicked, push, [clicked = std::move(clicked)] {
        if (clicked) clicked();
    });
    return push;
}

QWidget* line(const std::vector<QWidget*>& views, int spacing, bool vertical) {
    auto* holder = new QWidget;
    QBoxLayout* layout = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(holder)) : new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views) layout->addWidget(view);
    return holder;
}

QLabel* notAvailable() {
    auto* label = SettingsForm::note(l10n("settings.notAvailable"));
    label->setObjectName("notAvailable");
    return label;
}

QWidget* storedValue(const std::string& key, const QString& title) {
    const auto stored = UserDefaults::standard().object(key);
    QString text = QStringLiteral("—");
    if (stored) text = QString::fromStdString(stored->is_string() ? stored->get<std::string>() : stored->dump());
    auto* value = new QLabel(text);
    value->setObjectName(QString::fromStdString(key));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setFont(AppChrome::font(12));
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
    return SettingsForm::wrap({rowLabel(title), SettingsForm::spacer(), value});
}

} // namespace korvessa::SettingsRows
