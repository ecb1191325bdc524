#include "Korvessa/Theme/ShowMotionLayer.hpp"

#include <cmath>

#include <QPainter>
#include <QTimer>
#include <QWindow>

namespace korvessa {

ShowMotionLayer::ShowMotionLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setHidden(true);
}

ShowMotionLayer::~ShowMotionLayer() = default;

void ShowMotionLayer::setMotion(std::optional<ShowMotionDraw> motion) {
    motion_ = std::move(motion);
    setHidden(!motion_);
}

double ShowMotionLayer::contentsScale() const { return contentsScale_.value_or(devicePixelRatioF()); }

void ShowMotionLayer::drive(QWidget* view) {
    host_ = view;
    const bool inWindow = view && view->window()->windowHandle();
    if (motion_ && inWindow) {
        if (link_) return;
        link_ = std::make_unique<QTimer>();
        link_->setTimerType(Qt::PreciseTimer);
        link_->setInterval(1000 / 30);
        QObject::connect(link_.get(), &QTimer::timeout, this, [this] { tick(); });
        link_->start();
        return;
    }
    link_.reset();
}

bool ShowMotionLayer::prepare() {
    if (!motion_ || isHidden() || width() <= 1 || height() <= 1) return false;
    const double scale = contentsScale();
    double w = width() * scale, h = height() * scale;
    const double f = 960.0 / std::max(w, h);
    if (f < 1) {
        w *= f;
        h *= f;
    }
    const QSize size(std::max(2, static_cast<int>(std::lround(w))), std::max(2, static_cast<int>(std::lround(h))));
    if (size != drawableSize_) drawableSize_ = size;
    return true;
}

void ShowMotionLayer::tick() {
    if (!host_) return;
    QWindow* window = host_->window()->windowHandle();
    if (!window || !window->isExposed()) return;
    if (!prepare() || !motion_) return;
    ShowMotionRenderer::shared().present({{*motion_, this, static_cast<double>(width()) / height()}});
}

std::optional<QSize> ShowMotionLayer::nextDrawableSize() {
    if (!drawableSize_.isValid() || drawableSize_.isEmpty()) return std::nullopt;
    return drawableSize_;
}

void ShowMotionLayer::presentDrawable(QImage picture) {
    frame_ = std::move(picture);
    update();
}

void ShowMotionLayer::paintEvent(QPaintEvent*) {
    if (frame_.isNull() || !motion_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), frame_);
}

} // namespace korvessa
