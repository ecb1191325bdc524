#pragma once
// The cut editor's compact controls: a symbol button and a short text button for the transport
// cluster, the square In/Out letter button beside a timecode field, and the same letter as a
// badge on the timeline's edge handles. They hold no logic beyond their look; each button runs
// the action it is given (QAbstractButton::clicked).

#include <QColor>
#include <QPushButton>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace korvessa {

class CutIconButton : public QPushButton {
public:
    CutIconButton(QString symbol, const QString& help, std::optional<QColor> tint, bool isActive, bool isDisabled,
                  QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    void setTint(std::optional<QColor> tint);
    const QString& symbol() const { return symbol_; }
    // The colour the symbol is drawn in now: faint when disabled, the tint (or the accent) when
    // active, full ink under the pointer, muted otherwise.
    QColor symbolColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    std::optional<QColor> tint_;
    bool active_;
    bool hovering_ = false;
};

class CutTextButton : public QPushButton {
public:
    CutTextButton(const QString& title, const QString& help, bool isDisabled, QWidget* parent = nullptr);

    QColor titleColour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

class EdgeMarkButton : public QAbstractButton {
public:
    EdgeMarkButton(QString letter, QColor tint, bool isActive, const QString& help, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    void setTint(const QColor& tint);

    QColor letterColour() const;
    QColor fillColour() const;
    QColor outlineColour() const;

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString letter_;
    QColor tint_;
    bool active_;
};

// The In/Out letter drawn on a timeline edge handle; not interactive.
namespace EdgeMarkBadge {

QSizeF size(bool isActive);
// Draws the badge centred horizontally on `topCentre.x()`, its top at `topCentre.y()`.
void paint(QPainter& painter, QPointF topCentre, const QString& letter, const QColor& tint, bool isActive);

} // namespace EdgeMarkBadge

} // namespace korvessa
