#pragma once
// The main window's small visual toolkit: the shared fills of bars, panels and sidebars, the
// four builders (symbol icon button, recessed button, vertical divider, bar host), the
// role-coloured transport buttons, the virtual device toggles and the animated reveal.

#include "Korvessa/Theme/ThemedColor.hpp"

#include <QColor>
#include <QComboBox>
#include <QIcon>
#include <QPushButton>
#include <QString>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace korvessa {

class ThemedView;

namespace AppChrome {

const ThemedColor& barFill();
const ThemedColor& panelFill();
const ThemedColor& sidebarFill();
const ThemedColor& trackFill();
const ThemedColor& hairline();

// An image-only recessed button showing a symbol, with the tip as tool tip.
void styleIcon(QPushButton* button, const QString& symbol, const QString& tip);
// A recessed text button.
void styleRecessed(QPushButton* button);
// A one-point hairline of the given height.
ThemedView* divider(int height);
// A bar filled with the bar fill, hosting `view` between insetY above and below.
ThemedView* bar(QWidget* hosting, int insetY);

// System font of the given point size and weight.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal);
// Monospaced-digit variant (digits keep their width as they change).
QFont monospacedDigitFont(double pointSize, QFont::Weight weight = QFont::Normal);
// `font` (its family and style kept) at the given point size and weight.
QFont sized(QFont font, int points, QFont::Weight weight = QFont::Normal);
// Sizes a pop-up of names in many scripts by its longest title's length, without measuring them.
void sizeByLongestTitle(QComboBox* popup);

// Shows a meter's idle state over its detail in the palette's secondary and tertiary ink. The
// label writes them again in the new ink when the appearance changes, unless its text was
// replaced meanwhile.
void setTwoLines(QLabel* meter, const QString& first, const QString& second);

} // namespace AppChrome

class TransportButton : public QPushButton {
public:
    // The order matters to the owner.
    enum class Role { record, live, pause, resume, stop, stream, end, saved };

    struct Palette {
        QString symbol;
        ThemedColor fill;
        double fillAlpha = 0;
        ThemedColor tint;
        ThemedColor text;
        ThemedColor glow;
    };

    // No target means no action: pressing does nothing but the press itself.
    TransportButton(Role role, const QString& title, std::function<void()> action = {}, QWidget* parent = nullptr);

    Role role() const { return role_; }
    static Palette palette(Role role);

    void setPulsing(bool on);
    bool pulsing() const { return pulsing_; }
    bool hovering() const { return hovering_; }
    // Haptic tap (none on this desktop), the action, the press bounce, then the commit flash.
    void commitPress(const std::function<void()>& action);
    // Sets the title, a fresh size and the chrome again (language change).
    void setCaption(const QString& text);
    void applyChrome();

    // What the last paint used; exposed for the owner's state checks.
    double backgroundAlpha() const;
    double shadowOpacity() const;
    double shadowRadius() const;
    double pulseOpacity() const { return pulseOpacity_; }
    // What a step of the pulse repaints: all that it changes.
    QRect pulseArea() const;
    double pressScale() const { return pressScale_; }
    double pressAngle() const { return pressAngle_; }  // radians
    bool flashing() const { return flashOpacity_ > 0; }
    const QString& paintedSymbol() const { return paintedSymbol_; }
    const QString& paintedCaption() const { return paintedCaption_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void flashCommit();
    Role role_;
    bool hovering_ = false;
    bool pulsing_ = false;
    QString paintedSymbol_;
    QString paintedCaption_;
    double pulseOpacity_ = 0;
    double pulseScale_ = 1;
    double pressScale_ = 1;
    double pressAngle_ = 0;
    double pressStartScale_ = 1;
    double pressStartAngle_ = 0;
    double flashOpacity_ = 0;
    // The tinted symbol, made again only when the symbol or its ink changes: a fresh icon at
    // every paint of the pulse would put a new scaled copy in the shared pixmap cache each time.
    QIcon symbolImage_;
    QString symbolImageName_;
    QColor symbolImageTint_;
    QVariantAnimation* pulse_ = nullptr;
    QVariantAnimation* bounce_ = nullptr;
    QVariantAnimation* flash_ = nullptr;
};

class DeviceToggleButton : public QPushButton {
public:
    enum class Light { missing, off, idle, live };

    DeviceToggleButton(const QString& onSymbol, const QString& offSymbol, std::function<void()> action = {},
                       QWidget* parent = nullptr);

    void show(Light light, const QString& tip);
    Light light() const { return light_; }
    const QString& shownSymbol() const { return shownSymbol_; }
    // The dot's colours; an invalid colour means no dot.
    const ThemedColor* dotFill() const { return hasDot_ ? &dotFill_ : nullptr; }
    double tintAlpha() const { return tintAlpha_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The symbol is tinted for the palette: a switch of appearance tints it again.
    void changeEvent(QEvent* event) override;

private:
    QString onSymbol_;
    QString offSymbol_;
    QString shownSymbol_;
    Light light_ = Light::off;
    bool hasDot_ = false;
    ThemedColor dotFill_;
    ThemedColor dotBorder_;
    double tintAlpha_ = 0.92;
};

namespace TransportMotion {
// Shows or hides a view, fading and scaling it in or fading it out when animated.
void reveal(QWidget* view, bool show, bool animated);
} // namespace TransportMotion

} // namespace korvessa
