#include "Korvessa/Guests/TranslationPanels.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/UserDefaults.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace korvessa {

namespace {

constexpr int kSteps = 1000;  // the level slider's resolution

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

QComboBox* languageMenu(QWidget* parent) {
    auto* menu = new QComboBox(parent);
    for (const auto& language : TranslateAudio::languages())
        menu->addItem(QString::fromUtf8(language.name), QString::fromUtf8(language.code));
    AppChrome::sizeByLongestTitle(menu);
    return menu;
}

std::string chosen(const QComboBox* menu, const char* fallback) {
    const QVariant data = menu->currentData();
    if (menu->currentIndex() < 0 || data.typeId() != QMetaType::QString) return fallback;
    return data.toString().toStdString();
}

QLabel* smallLabel(QWidget* parent, bool wraps = true) {
    auto* label = new QLabel(parent);
    label->setWordWrap(wraps);
    label->setMaximumWidth(280);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString percent(float value) { return QString::fromStdString(L10n::percent(value)); }

void showLine(QLabel* label, const char* prefix, const std::string& value) {
    const QString shown = value.empty() ? QString() : QString::fromUtf8(prefix) + QString::fromStdString(value);
    label->setText(shown);
    label->setVisible(!shown.isEmpty());
}

void showLevel(QSlider* slider, QLabel* value, float level) {
    if (std::fabs(static_cast<float>(slider->value()) / kSteps - level) > 0.001f) {
        const QSignalBlocker quiet(slider);
        slider->setValue(static_cast<int>(std::lround(level * kSteps)));
    }
    value->setText(percent(level));
}

// The panel's frame: 320 wide, a stack with insets 14 and spacing 8.
QVBoxLayout* frame(QWidget* view) {
    view->setFixedWidth(320);
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(8);
    return stack;
}

QGridLayout* grid(QVBoxLayout* stack, QWidget* view, const char* const keys[3], QComboBox* from, QComboBox* to,
                  QSlider* level, QLabel* levelValue) {
    auto* g = new QGridLayout;
    g->setVerticalSpacing(8);
    g->setHorizontalSpacing(12);
    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(6);
    level->setFixedWidth(120);
    levelRow->addWidget(level);
    levelRow->addWidget(levelValue);
    QWidget* controls[] = {from, to};
    for (int row = 0; row < 3; ++row) {
        auto* label = new QLabel(text(keys[row]), view);
        g->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (row < 2)
            g->addWidget(controls[row], row, 1);
        else
            g->addLayout(levelRow, row, 1);
    }
    stack->addLayout(g);
    return g;
}

QSlider* levelSlider(QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, kSteps);
    return slider;
}

QLabel* digits(QWidget* parent) {
    auto* label = smallLabel(parent, false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    label->setFont(font);
    return label;
}

} // namespace

void selectLanguage(QComboBox* menu, const std::string& code) {
    const int at = menu->findData(QString::fromStdString(code));
    if (at >= 0) menu->setCurrentIndex(at);
}

GuestTranslatePanel::GuestTranslatePanel(GuestTranslator& translator, QObject* parent)
    : QObject(parent), translator_(translator), view_(new QWidget) {
    auto* stack = frame(view_);
    from = languageMenu(view_);
    to = languageMenu(view_);
    level = levelSlider(view_);
    level->setValue(static_cast<int>(0.2 * kSteps));
    levelValue = digits(view_);
    const char* const keys[3] = {"guest.tr.from", "guest.tr.to", "guest.tr.original"};
    grid(stack, view_, keys, from, to, level, levelValue);
    auto& defaults = UserDefaults::standard();
    selectLanguage(from, defaults.string("korvessa.guest.translate.from").value_or("en"));
    selectLanguage(to, defaults.string("korvessa.guest.translate.to").value_or("tr"));
    toggle = new QPushButton(view_);
    stack->addWidget(toggle);
    heard = smallLabel(view_);
    said = smallLabel(view_);
    said->setForegroundRole(QPalette::WindowText);
    status = smallLabel(view_);
    auto* note = smallLabel(view_);
    note->setText(text("guest.tr.note"));
    for (QLabel* label : {heard, said, status, note}) stack->addWidget(label);

    auto languageChanged = [this] {
        auto& d = UserDefaults::standard();
        d.set("korvessa.guest.translate.from", chosen(from, "en"));
        d.set("korvessa.guest.translate.to", chosen(to, "tr"));
    };
    connect(from, &QComboBox::activated, this, languageChanged);
    connect(to, &QComboBox::activated, this, languageChanged);
    connect(level, &QSlider::valueChanged, this, [this](int value) {
        const float v = static_cast<float>(value) / kSteps;
        levelValue->setText(percent(v));
        onLevel(slot, v);
    });
    connect(toggle, &QPushButton::clicked, this, [this] { toggled(); });
    show({});
}

GuestTranslatePanel::~GuestTranslatePanel() { delete view_; }

void GuestTranslatePanel::show(const GuestTranslator::State& state) {
    running_ = state.running;
    showLevel(level, levelValue, translator_.originalLevel(slot));
    toggle->setText(text(running_ ? "guest.tr.stop" : "guest.tr.start"));
    from->setEnabled(!running_);
    to->setEnabled(!running_);
    if (running_) {
        selectLanguage(from, state.from);
        selectLanguage(to, state.to);
    }
    showLine(heard, "🎙 ", state.heard);
    showLine(said, "→ ", state.said);
    showLine(status, "", state.status);
}

void GuestTranslatePanel::toggled() {
    if (running_) {
        onChange(slot, std::nullopt);
        return;
    }
    const auto a = chosen(from, "en"), b = chosen(to, "tr");
    if (a == b) {
        status->setText(text("guest.tr.same"));
        status->setVisible(true);
        return;
    }
    onChange(slot, std::pair(a, b));
}

HostHearingPanel::HostHearingPanel(HostTranslator& translator, QObject* parent)
    : QObject(parent), translator_(translator), view_(new QWidget) {
    auto* stack = frame(view_);
    original = new QPushButton(text("guest.hostTr.original"), view_);
    translated = new QPushButton(text("guest.hostTr.translated"), view_);
    auto* modes = new QButtonGroup(view_);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    for (QPushButton* b : {original, translated}) {
        b->setCheckable(true);
        modes->addButton(b);
        modeRow->addWidget(b);
    }
    modes->setExclusive(true);
    original->setChecked(true);
    stack->addLayout(modeRow);
    from = languageMenu(view_);
    to = languageMenu(view_);
    level = levelSlider(view_);
    levelValue = digits(view_);
    const char* const keys[3] = {"guest.hostTr.from", "guest.hostTr.to", "guest.hostTr.under"};
    grid(stack, view_, keys, from, to, level, levelValue);
    selectLanguage(from, translator_.hostLanguage());
    selectLanguage(to, UserDefaults::standard().string(targetKey).value_or("en"));
    heard = smallLabel(view_);
    said = smallLabel(view_);
    said->setForegroundRole(QPalette::WindowText);
    status = smallLabel(view_);
    auto* note = smallLabel(view_);
    note->setText(text("guest.hostTr.note"));
    for (QLabel* label : {heard, said, status, note}) stack->addWidget(label);

    connect(modes, &QButtonGroup::buttonClicked, this, [this] { changed(); });
    connect(from, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(to, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(level, &QSlider::valueChanged, this, [this](int value) {
        const float v = static_cast<float>(value) / kSteps;
        levelValue->setText(percent(v));
        translator_.setOriginalLevel(slot, v);
    });
    show({});
}

HostHearingPanel::~HostHearingPanel() { delete view_; }

void HostHearingPanel::show(const HostTranslator::State& state) {
    shown_ = true;
    const auto target = translator_.target(slot);
    (target ? translated : original)->setChecked(true);
    selectLanguage(from, translator_.hostLanguage());
    if (target) selectLanguage(to, *target);
    {
        const QSignalBlocker quiet(level);
        showLevel(level, levelValue, translator_.originalLevel(slot));
    }
    showLine(heard, "🎙 ", state.heard);
    showLine(said, "→ ", state.said);
    showLine(status, "", state.status);
    shown_ = false;
}

void HostHearingPanel::changed() {
    if (shown_) return;
    const auto a = chosen(from, "tr"), b = chosen(to, "en");
    UserDefaults::standard().set(targetKey, b);
    translator_.setHostLanguage(a);
    if (translated->isChecked()) {
        if (a != b) {
            onChange(slot, b);
            return;
        }
        status->setText(text("guest.tr.same"));
        status->setVisible(true);
        original->setChecked(true);
    }
    onChange(slot, std::nullopt);
}

} // namespace korvessa
