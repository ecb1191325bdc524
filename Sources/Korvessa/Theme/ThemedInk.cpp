#include "Korvessa/Theme/ThemedInk.hpp"

#include "Platform/SymbolImages.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

namespace korvessa {

namespace {

class AppearanceFollower;

// Qt passes no later palette change to a widget with a style sheet (or under one): such widgets
// hear of the application's new palette from here.
class ApplicationPaletteWatch final : public QObject {
public:
    static ApplicationPaletteWatch& shared() {
        static QPointer<ApplicationPaletteWatch> watch;
        if (!watch) watch = new ApplicationPaletteWatch;
        return *watch;
    }
    void add(AppearanceFollower* follower) { followers_.push_back(follower); }
    void remove(AppearanceFollower* follower) { std::erase(followers_, follower); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Goes with the application.
    ApplicationPaletteWatch() : QObject(QCoreApplication::instance()) {
        if (parent()) parent()->installEventFilter(this);
    }
    std::vector<AppearanceFollower*> followers_;
};

// Rides on its widget as a child: the widget's own PaletteChange (the window's appearance reaching
// it) or the application's new palette makes it resolve its colours again when the appearance
// turned.
class AppearanceFollower final : public QObject {
public:
    static AppearanceFollower& of(QWidget* widget) {
        auto* found = widget->findChild<AppearanceFollower*>(followerName(), Qt::FindDirectChildrenOnly);
        return found ? *found : *new AppearanceFollower(widget);
    }
    ~AppearanceFollower() override { ApplicationPaletteWatch::shared().remove(this); }

    void setInk(const ThemedColor& colour) {
        ink_ = colour;
        writeInk();
    }

    void setRepaintsItself() { repaintsItself_ = true; }

    void setRepaint(std::function<void()> repaint) {
        repaint_ = std::move(repaint);
        if (repaint_) repaint_();
    }

    void follow() {
        const bool turned = isDarkAppearance(widget_) != dark_;
        // A style sheet's polish puts back the palette the widget had before it: the ink too.
        if (turned || inkLost()) writeInk();
        if (!turned) return;
        if (repaint_) repaint_();
        if (repaintsItself_) widget_->update();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::PaletteChange && !writing_) follow();
        return false;
    }

private:
    explicit AppearanceFollower(QWidget* widget) : QObject(widget), widget_(widget), dark_(isDarkAppearance(widget)) {
        setObjectName(followerName());
        widget->installEventFilter(this);
        ApplicationPaletteWatch::shared().add(this);
    }
    static QString followerName() { return QStringLiteral("korvessa.appearanceFollower"); }

    bool inkLost() const {
        if (!ink_) return false;
        const QColor colour = ink_->resolve(dark_);
        const QPalette& palette = widget_->palette();
        return palette.color(QPalette::WindowText) != colour || palette.color(QPalette::ButtonText) != colour;
    }

    void writeInk() {
        dark_ = isDarkAppearance(widget_);
        if (!ink_) return;
        const QColor colour = ink_->resolve(dark_);
        QPalette palette = widget_->palette();
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::ButtonText, colour);
        // Writing the palette sends another PaletteChange, which has nothing more to do.
        writing_ = true;
        widget_->setPalette(palette);
        writing_ = false;
    }

    QWidget* widget_;
    bool dark_;
    std::optional<ThemedColor> ink_;
    std::function<void()> repaint_;
    bool repaintsItself_ = false;
    bool writing_ = false;
};

bool ApplicationPaletteWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        // A follower's repaint may make or drop views, and with them followers.
        const std::vector<AppearanceFollower*> now = followers_;
        for (AppearanceFollower* follower : now)
            if (std::find(followers_.begin(), followers_.end(), follower) != followers_.end()) follower->follow();
    }
    return false;
}

} // namespace

void setThemedInk(QWidget* widget, const ThemedColor& colour) {
    if (widget) AppearanceFollower::of(widget).setInk(colour);
}

void followAppearance(QWidget* widget, std::function<void()> repaint) {
    if (widget) AppearanceFollower::of(widget).setRepaint(std::move(repaint));
}

void repaintOnAppearanceChange(QWidget* widget) {
    if (widget) AppearanceFollower::of(widget).setRepaintsItself();
}

QIcon themedSymbol(const QString& symbol, const ThemedColor& colour) {
    return SymbolImages::inked(symbol, [colour](QIcon::Mode mode) {
        if (mode == QIcon::Disabled || mode == QIcon::Selected) return QColor();
        return colour.resolve(isDarkAppearance(nullptr));
    });
}

} // namespace korvessa
