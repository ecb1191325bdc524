/*
 * Shows the selected layer's angle and turns what the user types or clicks into a new one. Typing
 * and committing go through applyRotation and the step buttons through nudgeRotation; both end in
 * setRotation, the one place here that writes the angle to the store. The angle itself is not kept
 * here: it is looked up by the desk's set and selected id for each action, so a selection that has
 * gone just ends the action. Nothing here listens to the store, so load has to be called when the
 * selection or its angle changes elsewhere.
 */
#include "Korvessa/GraphicsEditor/RotationInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa::graphicseditor {
namespace {

// The style widens every titled button to a standard width; the two quarter-turn buttons may go
// down to their own title so that their line fits the inspector.
void fitRotationButton(QPushButton* button) {
    const QStyle* style = button->style();
    // The width depends on the title the button holds now, so this has to run again after each
    // setText, as fillTitles does.
    button->setMinimumWidth(button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() +
                            style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                            2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
}

} // namespace

QString RotationInspector::formatRotation(double degrees) {
    // 44.97 is 0.03 from 45 and gives "45"; 12.5 is half a degree from its rounded value and gives
    // "12.5". The cast to an integer also turns -0.04, which rounds to negative zero, into a plain
    // "0".
    const double whole = std::round(degrees);
    if (std::abs(degrees - whole) <= 0.05) return QString::number(static_cast<long long>(whole));
    return QString::asprintf("%.1f", degrees);
}

RotationInspector::RotationInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(caption("graphics.rotation", this));
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    rotateLeft = new QPushButton(this);
    rotateMinus = new QPushButton(QString::fromUtf8("\u2212"), this);
    rotationField = new QLineEdit(this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSize(12);
    rotationField->setFont(digits);
    rotationField->setAlignment(Qt::AlignCenter);
    rotationField->setFixedWidth(48);
    auto* degreeSign = new QLabel(QString::fromUtf8("°"), this);
    rotatePlus = new QPushButton(QStringLiteral("+"), this);
    rotateRight = new QPushButton(this);
    // The half-degree steps are one sign each: square. The quarter turns take a line of their
    // own under the angle, so that in every language both fit the inspector's width.
    for (QPushButton* step : {rotateMinus, rotatePlus}) step->setFixedWidth(step->sizeHint().height() + 4);
    for (QWidget* w : std::initializer_list<QWidget*> {rotateMinus, rotationField, degreeSign, rotatePlus}) row->addWidget(w);
    row->addStretch(1);
    column->addLayout(row);
    auto* turns = new QHBoxLayout;
    turns->setSpacing(6);
    for (QPushButton* turn : {rotateLeft, rotateRight}) turns->addWidget(turn);
    turns->addStretch(1);
    column->addLayout(turns);
    fillTitles();

    // textEdited comes from the user's typing and not from setText, so each keystroke is applied
    // live. editingFinished comes on Return or when the field loses focus, and commits the text.
    connect(rotationField, &QLineEdit::textEdited, this, [this] { applyRotation(true); });
    connect(rotationField, &QLineEdit::editingFinished, this, [this] { applyRotation(false); });
    connect(rotateLeft, &QPushButton::clicked, this, [this] { nudgeRotation(-15); });
    connect(rotateMinus, &QPushButton::clicked, this, [this] { nudgeRotation(-0.5); });
    connect(rotatePlus, &QPushButton::clicked, this, [this] { nudgeRotation(0.5); });
    connect(rotateRight, &QPushButton::clicked, this, [this] { nudgeRotation(15); });
}

void RotationInspector::fillTitles() {
    rotateLeft->setText(qs(L10n::t("graphics.rotateLeft")));
    rotateRight->setText(qs(L10n::t("graphics.rotateRight")));
    fitRotationButton(rotateLeft);
    fitRotationButton(rotateRight);
    rotationField->setToolTip(qs(L10n::t("graphics.rotation")));
    rotationField->setPlaceholderText(qs(L10n::t("graphics.degrees")));
}

void RotationInspector::applyLanguage() {
    fillTitles();
    relabel(this);
}

// Empty when nothing is selected or when the selected id is not among the set's overlays. The
// other methods use this as their test for a layer to act on.
std::optional<double> RotationInspector::rotation() const {
    if (desk_.selectedID.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (g.id == desk_.selectedID) return g.rotation;
    return std::nullopt;
}

void RotationInspector::load() {
    const auto degrees = rotation();
    setVisible(degrees.has_value());
    if (!degrees) return;
    loading_ = true;
    rotationField->setText(formatRotation(*degrees));
    loading_ = false;
}

// Writes the angle if it differs and, with rewriteField, puts it into the field in its standard
// form. Live typing passes false, because rewriting the text under the cursor would disturb the
// typing.
void RotationInspector::setRotation(double degrees, bool rewriteField) {
    const auto was = rotation();
    if (!was) return;
    // A commit usually follows live edits that already stored the same angle; the tolerance keeps
    // it from making a second change to the layer.
    if (std::abs(*was - degrees) > 0.001) mutateSelected(desk_, store_, [degrees](ShowGraphic& g) { g.rotation = degrees; });
    if (rewriteField) {
        loading_ = true;
        rotationField->setText(formatRotation(degrees));
        loading_ = false;
    }
}

void RotationInspector::applyRotation(bool live) {
    if (loading_ || !rotation()) return;
    const QString text = rotationField->text().replace(QLatin1Char(','), QLatin1Char('.')).remove(QString::fromUtf8("°")).trimmed();
    if (text.isEmpty()) {
        // An emptied field means 0 degrees only once committed; while typing, it is just the
        // moment before the next number.
        if (!live) setRotation(0, true);
        return;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return;
    setRotation(value, !live);
}

void RotationInspector::nudgeRotation(double step) {
    // The step starts from the stored angle and not from the field's rounded text: 350 and a step
    // of 15 give 365.
    if (const auto was = rotation()) setRotation(*was + step, true);
}

} // namespace korvessa::graphicseditor
