#include "Korvessa/Recordings/StreamDestinationRows.hpp"

#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace korvessa {

namespace {
// An address shows from its start, so its scheme and host read even where the field is too
// narrow for its path (a field otherwise keeps its end in view after a new text).
void showAddress(QLineEdit* field, const QString& address) {
    field->setText(address);
    field->setCursorPosition(0);
}
} // namespace

StreamDestinationRows::StreamDestinationRows(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const auto list = StreamDestination::load(vertical);
    for (int slot = 0; slot < static_cast<int>(list.size()); ++slot) {
        const StreamDestination& entry = list[static_cast<std::size_t>(slot)];
        Row row;
        row.on = new QCheckBox;
        row.on->setChecked(entry.on);
        row.service = new QComboBox;
        for (const auto& [title, id] : StreamServices::names())
            row.service->addItem(QString::fromStdString(title), QString::fromStdString(id));
        const int selected = row.service->findData(QString::fromStdString(entry.service));
        if (selected >= 0) row.service->setCurrentIndex(selected);
        row.server = new QLineEdit;
        row.server->setPlaceholderText(QStringLiteral("rtmp://server/live"));
        const auto preset = StreamServices::preset(entry.service);
        showAddress(row.server, QString::fromStdString(entry.server.empty() && preset ? *preset : entry.server));
        row.server->setReadOnly(!StreamServices::serverEditable(entry.service));
        row.key = new QLineEdit;
        row.key->setEchoMode(QLineEdit::Password);
        row.key->setText(QString::fromStdString(entry.key));
        for (QWidget* w : std::initializer_list<QWidget*> {row.on, row.service, row.server, row.key}) w->setProperty("tag", tag(slot));

        connect(row.on, &QCheckBox::toggled, this, [this, slot](bool on) { change(slot, [on](StreamDestination& d) { d.on = on; }); });
        connect(row.service, &QComboBox::activated, this, [this, slot](int) { serviceChosen(slot); });
        connect(row.server, &QLineEdit::editingFinished, this, [this, slot] {
            const std::string text = serverField(slot)->text().toStdString();
            change(slot, [&](StreamDestination& d) { d.server = text; });
        });
        connect(row.key, &QLineEdit::editingFinished, this, [this, slot] {
            const std::string text = keyField(slot)->text().toStdString();
            change(slot, [&](StreamDestination& d) { d.key = text; });
        });
        column->addWidget(SettingsForm::wrap({row.on, row.service, row.server, row.key}));
        rows_.push_back(row);
    }
    applyLanguage();
}

void StreamDestinationRows::applyLanguage() {
    for (int slot = 0; slot < rows(); ++slot) {
        checkBox(slot)->setText(QString::fromStdString(L10n::t("multistream.slot", slot + 2)));
        keyField(slot)->setPlaceholderText(QString::fromStdString(L10n::t("settings.stream.key")));
    }
}

void StreamDestinationRows::change(int slot, const std::function<void(StreamDestination&)>& edit) {
    auto list = StreamDestination::load(vertical_);
    if (slot < 0 || slot >= static_cast<int>(list.size())) return;
    edit(list[static_cast<std::size_t>(slot)]);
    StreamDestination::save(list, vertical_);
}

void StreamDestinationRows::serviceChosen(int slot) {
    const QVariant data = serviceMenu(slot)->currentData();
    const std::string id = data.typeId() == QMetaType::QString ? data.toString().toStdString() : "custom";
    const auto preset = StreamServices::preset(id);
    change(slot, [&](StreamDestination& d) {
        d.service = id;
        if (preset) d.server = *preset;
    });
    if (preset) showAddress(serverField(slot), QString::fromStdString(*preset));
    serverField(slot)->setReadOnly(!StreamServices::serverEditable(id));
}

void StreamDestinationRows::commitFields() {
    auto list = StreamDestination::load(vertical_);
    for (int slot = 0; slot < rows() && slot < static_cast<int>(list.size()); ++slot) {
        list[static_cast<std::size_t>(slot)].server = serverField(slot)->text().toStdString();
        list[static_cast<std::size_t>(slot)].key = keyField(slot)->text().toStdString();
    }
    StreamDestination::save(list, vertical_);
}

} // namespace korvessa
