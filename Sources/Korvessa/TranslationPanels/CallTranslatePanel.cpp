#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"

#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {

namespace {

constexpr int kLevelSteps = 1000;  // the slider's whole range stands for 0..1

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

QLabel* wrapping(int pointSize, bool secondary = true) {
    auto* label = new QLabel;
    // As wide as the panel: the layout asks a wrapped line's height for the panel's width.
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString percent(double level) { return QString::fromStdString(L10n::percent(level)); }

} // namespace

CallTranslatePanel::CallTranslatePanel(CallTranslator& translator, UserDefaults& defaults,
                                       std::vector<std::pair<std::string, std::string>> languages, QWidget* parent)
    : QWidget(parent), translator_(translator), defaults_(defaults) {
    setObjectName("callTranslatePanel");
    auto menu = [&](const char* key, const char* fallback, const char* name) {
        auto* box = new QComboBox;
        box->setObjectName(name);
        for (const auto& [code, title] : languages)
            box->addItem(QString::fromStdString(title), QString::fromStdString(code));
        AppChrome::sizeByLongestTitle(box);
        auto stored = defaults_.string(key);
        select(box, stored ? *stored : fallback);
        connect(box, &QComboBox::activated, this, [this] { storeLanguages(); });
        return box;
    };
    farFrom_ = menu("korvessa.call.from", "en", "callFarFrom");
    farTo_ = menu("korvessa.call.to", "tr", "callFarTo");
    youFrom_ = menu("korvessa.call.you", "tr", "callYouFrom");
    youTo_ = menu("korvessa.call.them", "en", "callYouTo");

    toggle_ = new QPushButton;
    toggle_->setObjectName("callToggle");
    toggle_->setDefault(true);
    connect(toggle_, &QPushButton::clicked, this, [this] { toggled(); });
    install_ = new QPushButton(text("call.install"));
    install_->setObjectName("callInstall");
    connect(install_, &QPushButton::clicked, this, [this] {
        onInstall();
    });

    route_ = new QCheckBox(text("call.route"));
    route_->setObjectName("callRoute");
    route_->setChecked(translator_.routesDefaults());
    connect(route_, &QCheckBox::toggled, this, [this](bool on) { defaults_.set("korvessa.call.route", on); });
    mix_ = new QCheckBox(text("call.mix"));
    mix_->setObjectName("callMix");
    mix_->setChecked(translator_.mixedIntoShow());
    connect(mix_, &QCheckBox::toggled, this, [this](bool on) { defaults_.set("korvessa.call.mixed", on); });

    heard_ = wrapping(11);
    heard_->setObjectName("callHeard");
    said_ = wrapping(11, false);
    said_->setObjectName("callSaid");
    status_ = wrapping(11);
    status_->setObjectName("callStatus");
    device_ = wrapping(11);
    device_->setObjectName("callDevices");

    level_ = new QSlider(Qt::Horizontal);
    level_->setObjectName("callLevel");
    level_->setRange(0, kLevelSteps);
    level_->setValue(kLevelSteps / 5);
    level_->setFixedWidth(120);
    levelValue_ = new QLabel;
    levelValue_->setObjectName("callLevelValue");
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSize(11);
    levelValue_->setFont(digits);
    levelValue_->setForegroundRole(QPalette::PlaceholderText);
    connect(level_, &QSlider::valueChanged, this, [this](int value) {
        const double level = double(value) / kLevelSteps;
        levelValue_->setText(percent(level));
        if (CallLanes* lanes = translator_.lanes()) lanes->setOriginalLevel(level);
    });
    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(6);
    levelRow->addWidget(level_);
    levelRow->addWidget(levelValue_);

    auto* title = new QLabel(text("call.title"));
    QFont titleFont = title->font();
    titleFont.setPointSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* steps = wrapping(11);
    steps->setText(text("call.steps"));

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(12);
    const std::pair<const char*, QComboBox*> rows[] = {
        {"call.farFrom", farFrom_}, {"call.farTo", farTo_}, {"call.youFrom", youFrom_}, {"call.youTo", youTo_}};
    auto rowLabel = [](const char* key) {
        auto* label = new QLabel(text(key));
        QFont font = label->font();
        font.setPointSize(12);
        label->setFont(font);
        return label;
    };
    int row = 0;
    for (const auto& [key, box] : rows) {
        grid->addWidget(rowLabel(key), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(box, row++, 1, Qt::AlignLeft);
    }
    grid->addWidget(rowLabel("call.original"), row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(levelRow, row, 1, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(toggle_);
    buttons->addWidget(install_);
    buttons->addStretch();

    auto* note = wrapping(11);
    note->setText(text("call.note"));

    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(9);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->addWidget(title);
    stack->addWidget(device_);
    stack->addWidget(steps);
    stack->addLayout(grid);
    stack->addWidget(route_);
    stack->addWidget(mix_);
    stack->addLayout(buttons);
    stack->addWidget(heard_);
    stack->addWidget(said_);
    stack->addWidget(status_);
    stack->addWidget(note);
    refresh();
    // Its usual width, or as wide as its longest unbroken text (German, Turkish) needs.
    setFixedWidth(std::max(380, minimumSizeHint().width()));
}

void CallTranslatePanel::select(QComboBox* menu, const std::string& code) {
    const int index = menu->findData(QString::fromStdString(code));
    if (index >= 0) menu->setCurrentIndex(index);
}

std::string CallTranslatePanel::code(const QComboBox* menu) {
    return menu->currentIndex() < 0 ? std::string() : menu->currentData().toString().toStdString();
}

void CallTranslatePanel::storeLanguages() {
    defaults_.set("korvessa.call.from", code(farFrom_));
    defaults_.set("korvessa.call.to", code(farTo_));
    defaults_.set("korvessa.call.you", code(youFrom_));
    defaults_.set("korvessa.call.them", code(youTo_));
}

void CallTranslatePanel::toggled() {
    if (running_) {
        translator_.stop();
    } else {
        storeLanguages();
        translator_.start();
    }
    refresh();
}

void CallTranslatePanel::refresh() {
    running_ = translator_.running();
    CallLanes* lanes = translator_.lanes();
    const CallLaneState far = lanes ? lanes->farSideState() : CallLaneState {};
    const CallLaneState user = lanes ? lanes->userState() : CallLaneState {};

    toggle_->setText(text(running_ ? "call.stop" : "call.start"));
    for (QWidget* w : {static_cast<QWidget*>(farFrom_), static_cast<QWidget*>(farTo_),
                       static_cast<QWidget*>(youFrom_), static_cast<QWidget*>(youTo_),
                       static_cast<QWidget*>(route_)})
        w->setEnabled(!running_);
    const bool speaker = translator_.speakerPresent();
    install_->setVisible(!speaker);
    toggle_->setEnabled(speaker || running_);

    if (lanes) {
        const double level = lanes->originalLevel();
        if (std::abs(level - double(level_->value()) / kLevelSteps) > 0.001) {
            QSignalBlocker quiet(level_);
            level_->setValue(static_cast<int>(std::lround(level * kLevelSteps)));
        }
    }
    levelValue_->setText(percent(double(level_->value()) / kLevelSteps));

    device_->setText(QString::fromStdString(L10n::t("call.devices", "Korvessa Virtual Camera",
                                                    "Korvessa Virtual Microphone", "Korvessa Virtual Speaker")));
    heard_->setText(far.heard.empty() ? QString() : QString::fromStdString("🎙 " + far.heard));
    said_->setText(far.said.empty() ? QString() : QString::fromStdString("→ " + far.said));

    std::string state = translator_.note();
    if (state.empty() && running_) {
        if (far.connected && user.connected)
            state = L10n::t("call.live");
        else
            state = far.status.empty() ? user.status : far.status;
    }
    status_->setText(QString::fromStdString(state));
    for (QLabel* label : {heard_, said_, status_}) label->setVisible(!label->text().isEmpty());
    // Shown on its own, the panel grows and shrinks with the lines instead of squeezing its form.
    if (isWindow()) adjustSize();
}

} // namespace korvessa
