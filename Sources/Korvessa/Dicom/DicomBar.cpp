#include "Korvessa/Dicom/DicomBar.hpp"

#include "Korvessa/Dicom/DicomMeasure.hpp"

#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvessa {

namespace {
constexpr int sliderSteps = 10000;

QString tr8(const std::string& text) { return QString::fromStdString(text); }
QString l10n(const char* key) { return tr8(L10n::t(key)); }
// A preset's name in the current language (the reader's names are the keys' last part).
QString presetTitle(const std::string& name) {
    const std::string key = "dicom.preset." + name;
    const std::string text = L10n::t(key);
    return tr8(text == key ? name : text);
}

QFont uiFont(double size, QFont::Weight weight = QFont::Normal, bool fixedDigits = false) {
    QFont font = fixedDigits ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

QString toolTipKey(DicomTool tool) { return QStringLiteral("dicom.tool.") + toolName(tool); }
} // namespace

void markExcludedFromCapture(QWidget* window) {
    window->setProperty("excludeFromCapture", true);
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    static constexpr const char* name = "_KORVESSA_EXCLUDE_FROM_CAPTURE";
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    const std::uint32_t yes = 1;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom,
                        XCB_ATOM_CARDINAL, 32, 1, &yes);
    xcb_flush(connection);
}

const std::vector<DicomBar::Action>& DicomBar::actions() {
    static const std::vector<Action> list {
        {"turnLeft", "rotate.left"},
        {"turnRight", "rotate.right"},
        {"flipH", "arrow.left.and.right.righttriangle.left.righttriangle.right"},
        {"flipV", "arrow.up.and.down.righttriangle.up.righttriangle.down"},
        {"zoomOut", "minus.magnifyingglass"},
        {"zoomIn", "plus.magnifyingglass"},
        {"reset", "arrow.counterclockwise"},
        {"info", "info.circle"},
        {"header", "doc.text.magnifyingglass"},
        {"undo", "arrow.uturn.backward"},
        {"delete", "xmark.circle"},
        {"clear", "trash"},
    };
    return list;
}

const char* DicomBar::toolIcon(DicomTool tool) {
    static const char* icons[] = {"circle.lefthalf.filled", "hand.draw", "magnifyingglass", "square.stack.3d.up",
                                  "cursorarrow", "ruler", "angle", "circle.dashed", "rectangle.dashed", "scope",
                                  "arrow.up.right", "textformat"};
    return icons[rawValue(tool)];
}

QToolButton* DicomBar::iconButton(const char* symbol, const QString& tip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const QIcon icon = SettingsForm::symbolIcon(QString::fromLatin1(symbol));
    if (!icon.isNull()) button->setIcon(icon);
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tip);
    button->setAccessibleDescription(tip);
    return button;
}

DicomBar::DicomBar(QWidget* parent) : QWidget(parent) {
    top_ = new QWidget(this);
    bottom_ = new QWidget(this);
    for (int raw = 0; raw < dicomToolCount; ++raw) {
        const auto tool = static_cast<DicomTool>(raw);
        auto* button = iconButton(toolIcon(tool), tr8(L10n::t(toolTipKey(tool).toStdString())));
        button->setCheckable(true);
        button->setParent(top_);
        connect(button, &QToolButton::clicked, this, [this, raw] { toolPicked(raw); });
        toolButtons_.push_back({tool, button});
    }
    for (const auto& action : actions()) {
        const std::string id = action.id;
        auto* button = iconButton(action.icon, l10n(("dicom.act." + id).c_str()));
        button->setObjectName(QString::fromStdString(id));
        button->setParent(top_);
        connect(button, &QToolButton::clicked, this, [this, id] { actionPicked(id); });
        actionButtons_.push_back({id, button});
    }
    measure_ = new QLabel(top_);
    measure_->setFont(uiFont(11));
    measure_->setForegroundRole(QPalette::PlaceholderText);
    measure_->setTextFormat(Qt::PlainText);

    preset_ = new QComboBox(bottom_);
    preset_->setFont(uiFont(12));
    preset_->setToolTip(l10n("dicom.preset.tip"));
    connect(preset_, &QComboBox::activated, this, [this] { presetPicked(); });
    level_ = new QSlider(Qt::Horizontal, bottom_);
    width_ = new QSlider(Qt::Horizontal, bottom_);
    for (QSlider* slider : {level_, width_}) {
        slider->setRange(0, sliderSteps);
        slider->setTracking(true);
        connect(slider, &QSlider::valueChanged, this, [this] { sliderMoved(); });
    }
    level_->setToolTip(l10n("dicom.level.tip"));
    width_->setToolTip(l10n("dicom.width.tip"));
    levelCaption_ = new QLabel(l10n("dicom.level"), bottom_);
    widthCaption_ = new QLabel(l10n("dicom.width"), bottom_);
    for (QLabel* caption : {levelCaption_, widthCaption_}) caption->setFont(uiFont(12, QFont::Medium));
    readout_ = new QLabel(bottom_);
    readout_->setFont(uiFont(12));
    readout_->setForegroundRole(QPalette::PlaceholderText);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    invert_ = new QCheckBox(l10n("dicom.invert"), bottom_);
    invert_->setFont(uiFont(12));
    connect(invert_, &QCheckBox::toggled, this, [this] { invertToggled(); });
    setMinimumHeight(60);
}

DicomBar::~DicomBar() { release(); }

void DicomBar::release() {
    if (auto current = bound(); current && current->textPrompt() == this) current->setTextPrompt(nullptr);
}

void DicomBar::applyLanguage() {
    for (auto& [tool, button] : toolButtons_) button->setToolTip(tr8(L10n::t(toolTipKey(tool).toStdString())));
    for (auto& [id, button] : actionButtons_) button->setToolTip(l10n(("dicom.act." + id).c_str()));
    preset_->setToolTip(l10n("dicom.preset.tip"));
    level_->setToolTip(l10n("dicom.level.tip"));
    width_->setToolTip(l10n("dicom.width.tip"));
    levelCaption_->setText(l10n("dicom.level"));
    widthCaption_->setText(l10n("dicom.width"));
    invert_->setText(l10n("dicom.invert"));
    for (std::size_t i = 0; i < presets_.size() && static_cast<int>(i) < preset_->count(); ++i)
        preset_->setItemText(static_cast<int>(i), presetTitle(presets_[i].name));
    if (preset_->count() > static_cast<int>(presets_.size()))
        preset_->setItemText(static_cast<int>(presets_.size()), presetTitle("Custom"));
    if (auto player = bound()) update();
    layoutRows();
}

QToolButton* DicomBar::toolButton(DicomTool tool) const { return toolButtons_[static_cast<std::size_t>(rawValue(tool))].second; }

QToolButton* DicomBar::actionButton(const std::string& id) const {
    for (const auto& [name, button] : actionButtons_)
        if (name == id) return button;
    return nullptr;
}

double DicomBar::levelValue() const { return levelMin_ + (levelMax_ - levelMin_) * level_->value() / sliderSteps; }
double DicomBar::widthValue() const { return widthMin_ + (widthMax_ - widthMin_) * width_->value() / sliderSteps; }

void DicomBar::setLevelValue(double value) {
    const double t = (std::clamp(value, levelMin_, levelMax_) - levelMin_) / (levelMax_ - levelMin_);
    level_->setValue(static_cast<int>(std::lround(t * sliderSteps)));
}

void DicomBar::setWidthValue(double value) {
    const double t = (std::clamp(value, widthMin_, widthMax_) - widthMin_) / (widthMax_ - widthMin_);
    width_->setValue(static_cast<int>(std::lround(t * sliderSteps)));
}

void DicomBar::bind(const std::shared_ptr<DicomPlayer>& player) {
    if (auto current = bound()) {
        if (!player) {
            release();
            player_.reset();
            return;
        }
        if (player == current) {
            update();
            return;
        }
        release();
    } else if (!player) {
        update();
        return;
    }
    player_ = player;
    presets_ = player->presets();
    updating_ = true;
    preset_->clear();
    for (const auto& p : presets_) preset_->addItem(presetTitle(p.name));
    preset_->addItem(presetTitle("Custom"));
    const auto& info = player->info();
    levelMin_ = info.minValue;
    levelMax_ = std::max(info.maxValue, info.minValue + 1);
    widthMin_ = 1;
    widthMax_ = std::max(2.0, 1.25 * (levelMax_ - info.minValue));
    updating_ = false;
    const bool grey = !info.color;
    for (QWidget* w : std::initializer_list<QWidget*> {preset_, levelCaption_, level_, widthCaption_, width_, invert_})
        w->setVisible(grey);
    toolButton(DicomTool::window)->setVisible(grey);
    if (!grey && player->tool() == DicomTool::window) {
        player->setTool(DicomTool::pan);
        player->toolChanged();
    }
    player->setTextPrompt(this);
    update();
    layoutRows();
}

void DicomBar::update() {
    auto player = bound();
    if (!player) return;
    updating_ = true;
    const DicomWindow window = player->wantedWindow();
    setLevelValue(window.center);
    setWidthValue(window.width);
    invert_->setChecked(player->wantedInvert());
    int index = preset_->count() - 1;
    for (std::size_t i = 0; i < presets_.size(); ++i)
        if (presets_[i].name == player->presetName()) {
            index = static_cast<int>(i);
            break;
        }
    preset_->setCurrentIndex(index);
    readout_->setText(player->info().color ? l10n("dicom.colour")
                                           : tr8(dicomFormat("L %.0f  W %.0f", window.center, window.width)));
    const DicomEdit edit = player->edit();
    for (auto& [tool, button] : toolButtons_) button->setChecked(tool == player->tool());
    const bool anything = !edit.annotations.empty() || edit.draft.has_value();
    for (auto& [id, button] : actionButtons_) {
        if (id == "info") {
            button->setCheckable(true);
            button->setChecked(edit.infoShown);
        } else if (id == "delete") {
            button->setEnabled(edit.selected.has_value());
        } else if (id == "undo" || id == "clear") {
            button->setEnabled(anything);
        }
    }
    QStringList lines;
    for (const auto& line : player->measureLines()) lines << tr8(line);
    measureText_ = lines.join(QStringLiteral("   "));
    showMeasure();
    updating_ = false;
}

// Cut at the tail to the label's width.
void DicomBar::showMeasure() {
    measure_->setText(measure_->fontMetrics().elidedText(measureText_, Qt::ElideRight, measure_->width()));
}

void DicomBar::toolPicked(int tag) {
    auto player = bound();
    if (!player) return;
    const auto tool = dicomToolFromRawValue(tag);
    if (!tool) return;
    const bool changed = player->tool() != *tool;
    player->setTool(*tool);
    if (changed) player->toolChanged();
    update();
}

void DicomBar::pick(DicomTool tool) {
    auto player = bound();
    if (!player) return;
    if (tool == DicomTool::window && player->info().color) return;
    toolPicked(rawValue(tool));
}

void DicomBar::actionPicked(const std::string& id) {
    auto player = bound();
    if (!player) return;
    if (id == "turnLeft") player->rotate(-1);
    else if (id == "turnRight") player->rotate(1);
    else if (id == "flipH") player->flip(true);
    else if (id == "flipV") player->flip(false);
    else if (id == "zoomOut") player->zoomStep(0.7142857142857143);
    else if (id == "zoomIn") player->zoomStep(1.4);
    else if (id == "reset") player->resetView();
    else if (id == "info") player->setInfoShown(!player->edit().infoShown);
    else if (id == "header") showHeader();
    else if (id == "undo") player->undo();
    else if (id == "delete") player->deleteSelected();
    else if (id == "clear") confirmClear();
    update();
}

void DicomBar::presetPicked() {
    auto player = bound();
    if (!player || updating_) return;
    // By position: the shown titles are translated.
    const int index = preset_->currentIndex();
    if (index < 0 || index >= static_cast<int>(presets_.size())) return;
    const auto& p = presets_[static_cast<std::size_t>(index)];
    player->setWindow({p.window.center, std::max(1.0, p.window.width)}, p.name);
    update();
}

void DicomBar::sliderMoved() {
    auto player = bound();
    if (!player || updating_) return;
    player->setWindow({levelValue(), std::max(1.0, widthValue())}, "Custom");
    update();
}

void DicomBar::invertToggled() {
    auto player = bound();
    if (!player || updating_) return;
    player->setInvert(invert_->isChecked());
}

// Sheets -----------------------------------------------------------------------------------

void DicomBar::openSheet(QDialog* dialog) {
    if (sheet_) sheet_->reject();
    sheet_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (sheet_ == dialog) sheet_ = nullptr;
    });
    dialog->open();
}

void DicomBar::askText(const std::string& initial, std::function<void(std::optional<std::string>)> completion) {
    if (!window() || !window()->isVisible()) {
        completion(std::nullopt);
        return;
    }
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(l10n("dicom.note.title"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(l10n("dicom.note.title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(l10n("dicom.note.body")));
    auto* field = new QLineEdit(tr8(initial));
    field->setObjectName(QStringLiteral("noteField"));
    field->setFixedSize(280, 24);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l10n("common.ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(l10n("common.cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto done = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(completion));
    connect(dialog, &QDialog::finished, dialog, [dialog, field, done](int result) {
        if (!*done) return;
        auto call = std::move(*done);
        *done = nullptr;
        call(result == QDialog::Accepted ? std::optional<std::string>(field->text().toStdString()) : std::nullopt);
        (void)dialog;
    });
    openSheet(dialog);
    field->setFocus();
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
}

void DicomBar::showHeader() {
    auto player = bound();
    if (!player || !window() || !window()->isVisible()) return;
    const std::string header = player->series().dump(player->wantedFrame());
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("dicomHeader"));
    dialog->setWindowTitle(l10n("dicom.header.title"));
    // Patient data: the studio's own capture must never see this window.
    markExcludedFromCapture(dialog);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(l10n("dicom.header.title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(l10n("dicom.header.private")));
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setFixedSize(560, 360);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    text->setFont(mono);
    text->setPlainText(header.empty() ? l10n("dicom.header.none") : tr8(header));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l10n("common.ok"), QDialogButtonBox::AcceptRole);
    QPushButton* copy = buttons->addButton(l10n("dicom.header.copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copy"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    const QString plain = tr8(header);
    connect(copy, &QPushButton::clicked, dialog, [dialog, plain] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(plain);
        }
        dialog->accept();
    });
    openSheet(dialog);
    // The property must sit on the native window, which exists once the dialog is shown.
    markExcludedFromCapture(dialog);
}

void DicomBar::confirmClear() {
    auto player = bound();
    if (!player || !window() || !window()->isVisible()) return;
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("dicomClear"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(l10n("dicom.clear.title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(new QLabel(l10n("dicom.clear.body")));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(l10n("dicom.act.clear"), QDialogButtonBox::AcceptRole);
    buttons->addButton(l10n("common.cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    std::weak_ptr<DicomPlayer> weak = player;
    connect(dialog, &QDialog::accepted, this, [this, weak] {
        if (auto p = weak.lock()) p->clearAnnotations();
        update();
    });
    openSheet(dialog);
}

// Layout -----------------------------------------------------------------------------------

void DicomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutRows();
}

void DicomBar::layoutRows() {
    const int w = width(), h = height();
    const int row = 30;
    // Rows from the bottom-left origin of the design, flipped to Qt's top-left.
    top_->setGeometry(0, 0, w, row);
    bottom_->setGeometry(0, h - row, w, row);
    int visibleTools = 0;
    for (auto& [tool, button] : toolButtons_)
        if (!button->isHidden()) ++visibleTools;
    const double b = std::clamp((w - 36.0 - 2) / std::max(1, visibleTools + static_cast<int>(actionButtons_.size())), 24.0, 32.0);
    double x = 0;
    for (auto& [tool, button] : toolButtons_) {
        if (button->isHidden()) continue;
        button->setGeometry(QRectF(x, 2, b, row - 4).toRect());
        x += b;
        if (tool == DicomTool::stack || tool == DicomTool::select) x += 12;
    }
    x = visibleTools == 0 ? 4 : x + 4;
    for (auto& [id, button] : actionButtons_) {
        if (id == "zoomOut" || id == "info" || id == "undo") x += 12;
        button->setGeometry(QRectF(x, 2, b, row - 4).toRect());
        x += b;
    }
    // Qt: y from the top; the design's y = 7 from the bottom of a 30-high row is 7 from the top of 16-high.
    measure_->setGeometry(QRectF(x + 10, row - 7 - 16, std::max(0.0, w - x - 10), 16).toRect());
    showMeasure();

    auto place = [row](QWidget* widget, double x0, double y0, double width0, double height0) {
        widget->setGeometry(QRectF(x0, row - y0 - height0, width0, height0).toRect());
    };
    // The words and the read-out take at least their design widths and at most what their text
    // needs in the language shown; the read-out's need is its widest value for this series, so
    // it keeps its place while the sliders move.
    auto need = [](const QWidget* widget, const QString& text) {
        return double(widget->fontMetrics().horizontalAdvance(text) + 2);
    };
    double readoutWidth = std::max(112.0, need(readout_, l10n("dicom.colour")));
    for (const double centre : {levelMin_, levelMax_})
        readoutWidth = std::max(readoutWidth, need(readout_, tr8(dicomFormat("L %.0f  W %.0f", centre, widthMax_))));
    const double invertWidth = std::max(70.0, double(invert_->sizeHint().width()));
    const double levelWidth = std::max(40.0, need(levelCaption_, levelCaption_->text()));
    const double widthWidth = std::max(44.0, need(widthCaption_, widthCaption_->text()));
    place(preset_, 0, 4, 132, row - 8);
    const double invertX = w - invertWidth;
    place(invert_, invertX, 4, invertWidth, row - 8);
    const double readoutX = invertX - readoutWidth - 8;
    place(readout_, readoutX, 8, readoutWidth, 18);
    const double captionX = 132 + 12;
    place(levelCaption_, captionX, 8, levelWidth, 18);
    const double s = std::max(40.0, (std::max(160.0, readoutX - 8 - captionX) - levelWidth - widthWidth - 16) / 2);
    place(level_, captionX + levelWidth, 4, s, row - 8);
    place(widthCaption_, captionX + levelWidth + s + 8, 8, widthWidth, 18);
    place(width_, captionX + levelWidth + s + 8 + widthWidth, 4, s, row - 8);
}

} // namespace korvessa
