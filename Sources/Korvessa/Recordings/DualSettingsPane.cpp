#include "Korvessa/Recordings/DualSettingsPane.hpp"

#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/DualOutput.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

QLabel* rowLabel(const char* key) {
    auto* label = new QLabel(text(key));
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

std::string savedService() { return UserDefaults::standard().string(DualSettings::serviceKey).value_or("custom"); }

} // namespace

DualSettingsPane::DualSettingsPane() { makeFields(); }

DualSettingsPane::~DualSettingsPane() {
    // Fields never placed in a section are still ours.
    for (QWidget* w : std::initializer_list<QWidget*> {serverField_, keyField_, note_})
        if (w && !w->parent()) delete w;
}

void DualSettingsPane::makeFields() {
    if (!serverField_) {
        serverField_ = new QLineEdit;
        connect(serverField_, &QLineEdit::editingFinished, this, [this] { fieldChanged(serverField_); });
    }
    if (!keyField_) {
        keyField_ = new QLineEdit;
        keyField_->setEchoMode(QLineEdit::Password);
        connect(keyField_, &QLineEdit::editingFinished, this, [this] { fieldChanged(keyField_); });
    }
    if (!note_) {
        note_ = new QLabel(QStringLiteral(" "));
        note_->setWordWrap(true);
    }
}

QWidget* DualSettingsPane::recordSection() {
    makeFields();
    auto* box = new QCheckBox(text("dual.record"));
    box->setChecked(UserDefaults::standard().boolValue(DualSettings::recordKey, false));
    connect(box, &QCheckBox::toggled, this, [this](bool on) { recordToggled(on); });
    QFont font = note_->font();
    font.setPixelSize(12);
    note_->setFont(font);
    note_->setForegroundRole(QPalette::PlaceholderText);
    refreshNote();
    return SettingsForm::section(text("dual.title"), note_, {SettingsForm::wrap({box})});
}

void DualSettingsPane::refreshNote() {
    if (!note_) return;
    const auto [width, height] = program_ ? program_->outputSize() : std::pair {1920, 1080};
    if (height < width) {
        const auto size = DualOutput::size(height);
        note_->setText(QString::fromStdString(L10n::t("dual.record.note", size.width, size.height)) + QLatin1Char('\n') +
                       text("dual.camera.note"));
    } else {
        note_->setText(text("dual.unavailable"));
    }
}

QWidget* DualSettingsPane::streamSection() {
    makeFields();
    auto& defaults = UserDefaults::standard();
    auto* box = new QCheckBox(text("dual.stream"));
    box->setChecked(defaults.boolValue(DualSettings::streamKey, false));
    connect(box, &QCheckBox::toggled, this, [this](bool on) { streamToggled(on); });

    serviceMenu_ = new QComboBox;
    QFont menuFont = serviceMenu_->font();
    menuFont.setPixelSize(12);
    menuFont.setWeight(QFont::Medium);
    serviceMenu_->setFont(menuFont);
    const std::string saved = savedService();
    for (const auto& service : DualSettings::services())
        serviceMenu_->addItem(QString::fromStdString(service.name), QString::fromStdString(service.id));
    const int selected = serviceMenu_->findData(QString::fromStdString(saved));
    serviceMenu_->setCurrentIndex(selected >= 0 ? selected : 0);
    connect(serviceMenu_, &QComboBox::activated, this, [this](int index) { serviceChanged(index); });

    serverField_->setPlaceholderText(QStringLiteral("rtmp://server/live"));
    serverField_->setText(QString::fromStdString(DualSettings::savedServer()));
    serverField_->setReadOnly(!StreamServices::serverEditable(saved));
    keyField_->setPlaceholderText(text("settings.stream.key"));
    keyField_->setText(QString::fromStdString(DualSettings::savedKey()));
    for (QLineEdit* field : {serverField_.data(), keyField_.data()}) {
        field->setMinimumWidth(220);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    return SettingsForm::section(text("dual.stream.title"), SettingsForm::note(text("dual.stream.note")),
                                 {
                                     SettingsForm::wrap({box}),
                                     SettingsForm::wrap({rowLabel("settings.stream.service"), SettingsForm::spacer(), serviceMenu_}),
                                     SettingsForm::wrap({rowLabel("settings.stream.server"), serverField_}),
                                     SettingsForm::wrap({rowLabel("settings.stream.key"), keyField_}),
                                 });
}

void DualSettingsPane::commitFields() {
    if (serverField_) UserDefaults::standard().set(DualSettings::serverKey, serverField_->text().toStdString());
    if (keyField_) Keychain::write(DualSettings::streamKeyItem, keyField_->text().toStdString());
}

void DualSettingsPane::recordToggled(bool on) {
    UserDefaults::standard().set(DualSettings::recordKey, on);
    onChange();
}

void DualSettingsPane::streamToggled(bool on) {
    UserDefaults::standard().set(DualSettings::streamKey, on);
    onChange();
}

void DualSettingsPane::serviceChanged(int index) {
    const QVariant data = serviceMenu_ ? serviceMenu_->itemData(index) : QVariant();
    const std::string id = data.typeId() == QMetaType::QString ? data.toString().toStdString() : "custom";
    UserDefaults::standard().set(DualSettings::serviceKey, id);
    if (!serverField_) return;
    serverField_->setReadOnly(!StreamServices::serverEditable(id));
    if (const auto preset = StreamServices::preset(id)) {
        serverField_->setText(QString::fromStdString(*preset));
        UserDefaults::standard().set(DualSettings::serverKey, *preset);
    }
}

void DualSettingsPane::fieldChanged(QLineEdit* field) {
    if (!field) return;
    if (field == keyField_)
        Keychain::write(DualSettings::streamKeyItem, field->text().toStdString());
    else
        UserDefaults::standard().set(DualSettings::serverKey, field->text().toStdString());
}

} // namespace korvessa
