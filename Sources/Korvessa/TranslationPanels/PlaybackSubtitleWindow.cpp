#include "Korvessa/TranslationPanels/PlaybackSubtitleWindow.hpp"

#include "Korvessa/StudioKit/CaptureExclusion.hpp"
#include "KorvessaCore/Captions/LiveCaptions.hpp"
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace korvessa {

PlaybackSubtitleWindow::PlaybackSubtitleWindow(PlaybackSubtitles& subtitles)
    : subtitles_(subtitles), offset_(subtitles.offset()) {
    panel_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel_->setObjectName("PlaybackSubtitleStrip");
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->resize(600, 60);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* back = new QFrame(panel_);
    back->setObjectName("PlaybackSubtitleBack");
    back->setStyleSheet("#PlaybackSubtitleBack { background: rgba(0, 0, 0, 199); border-radius: 12px; }");
    layout->addWidget(back);
    auto* inner = new QVBoxLayout(back);
    inner->setContentsMargins(20, 0, 20, 0);
    label_ = new QLabel(back);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("color: white; background: transparent;");
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    inner->addWidget(label_);
    panel_->installEventFilter(this);
    label_->installEventFilter(this);
    back->installEventFilter(this);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    sentence_ = NotificationCenter::defaultCenter().addObserver(PlaybackSubtitles::didTranslate, nullptr, &DispatchQueue::main(),
                                                                [guard = QPointer<PlaybackSubtitleWindow>(this)](const Notification&) {
                                                                    if (guard) guard->refresh();
                                                                });
}

PlaybackSubtitleWindow::~PlaybackSubtitleWindow() {
    if (host_) host_->removeEventFilter(this);
    delete panel_;
}

void PlaybackSubtitleWindow::setHost(QWidget* host) {
    if (host_) host_->removeEventFilter(this);
    host_ = host;
    if (host_) host_->installEventFilter(this);
}

void PlaybackSubtitleWindow::refresh() {
    if (subtitles_.enabled() && host_ && host_->isVisible() && !host_->isMinimized()) {
        if (const auto line = subtitles_.current()) {
            showNow(QString::fromStdString(*line));
            armExpiry();
            return;
        }
    }
    hide();
    timer_->stop();
}

void PlaybackSubtitleWindow::showNow(const QString& text) {
    const int size = std::clamp(LiveCaptions::size(UserDefaults::standard()), 0, 2);
    QFont font = label_->font();
    font.setPointSize(size == 0 ? 18 : size == 1 ? 22 : 28);
    font.setWeight(QFont::DemiBold);
    // The same line in the same font on a shown strip stays where the user may have dragged it.
    if (label_->text() != text || label_->font() != font || !attached_) {
        label_->setFont(font);
        label_->setText(text);
        place();
    }
    if (!attached_) {
        attached_ = true;
        panel_->show();
        CaptureExclusion::mark(panel_, false);
        panel_->raise();
    }
}

void PlaybackSubtitleWindow::place() {
    if (!host_) return;
    const QRect frame = host_->frameGeometry();
    const int width = static_cast<int>(std::min(frame.width() * 0.72, 860.0));
    const int textHeight = label_->heightForWidth(width - 40);
    const int height = std::max(textHeight, 0) + 26;
    // Screen y grows downwards: the offset's y is measured up from the host's bottom edge.
    const double middleX = frame.x() + frame.width() / 2.0;
    const double bottom = frame.y() + frame.height();
    const int x = static_cast<int>(std::lround(middleX + offset_.first - width / 2.0));
    const int y = static_cast<int>(std::lround(bottom - offset_.second - height / 2.0));
    placing_ = true;
    panel_->setGeometry(x, y, width, height);
    placing_ = false;
}

void PlaybackSubtitleWindow::remember() {
    if (placing_ || !host_ || !attached_ || !dragging_) return;
    const QRect frame = host_->frameGeometry(), strip = panel_->frameGeometry();
    offset_ = {strip.x() + strip.width() / 2.0 - (frame.x() + frame.width() / 2.0),
               frame.y() + frame.height() - (strip.y() + strip.height() / 2.0)};
    subtitles_.setOffset(offset_);
}

void PlaybackSubtitleWindow::armExpiry() {
    if (!timer_->isActive()) timer_->start();
}

void PlaybackSubtitleWindow::hide() {
    if (!attached_) return;
    attached_ = false;
    panel_->hide();
}

bool PlaybackSubtitleWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        if (event->type() == QEvent::Move && attached_ && subtitles_.enabled()) place();
        if (event->type() == QEvent::Hide || event->type() == QEvent::WindowStateChange) refresh();
        return false;
    }
    // Dragging the strip by its background moves it and keeps its new place.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            dragging_ = true;
            dragFrom_ = mouse->globalPosition().toPoint() - panel_->pos();
        }
        break;
    }
    case QEvent::MouseMove:
        if (dragging_) {
            panel_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragFrom_);
            remember();
        }
        break;
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        break;
    default:
        break;
    }
    return false;
}

} // namespace korvessa
