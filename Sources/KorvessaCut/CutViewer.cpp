/*
 * Shows the model's state and the player's pictures in one widget: refresh fills and toggles the
 * child widgets, while paintEvent draws the picture beneath them. A frame enters through setFrame,
 * gets a number, is drawn on the composer's queue by composeFrame and returns through the main
 * thread's event loop into composed_. paintEvent copies that result in if it still fits the
 * present frame, size and colours, and otherwise draws the picture itself. Frames that arrive
 * while one is being drawn only replace frame_, so a slow drawing skips frames instead of queueing
 * them.
 */
#include "KorvessaCut/CutViewer.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/TimelineScrollBridge.hpp"

#include "Platform/DispatchQueue.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace korvessa {

namespace {

QString viewerText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Labels draw their text with the WindowText role, so changing that one role recolours them and
// leaves the rest of the palette alone.
void viewerInk(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

// A badge over the picture: a symbol and a short text in white on a capsule.
class Badge : public QLabel {
public:
    Badge(const char* symbol, QColor fill) : symbol_(symbol), fill_(fill) {
        setFont(CutTheme::font(10.5, QFont::Medium, true));
        // The left margin leaves room for the symbol: 7 of padding, 9 of symbol and a gap of 4
        // before the text.
        setContentsMargins(7 + 13, 4, 7, 4);
        viewerInk(this, Qt::white);
        setMaximumWidth(320);
    }
    void setBadgeText(const QString& full) {
        full_ = full;
        // The 27 are the two side margins, 20 and 7, which leaves 293 for the text at the maximum
        // width of 320. The measure uses the current font, so a font change has to come before
        // this call. full_ keeps the uncut text for fullText.
        setText(fontMetrics().elidedText(full, Qt::ElideMiddle, maximumWidth() - 27));
    }
    const QString& fullText() const { return full_; }
    void setFill(const QColor& fill) {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The capsule's painter has to end before QLabel opens its own on the same widget.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill_);
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
            CutSymbols::paint(painter, QRectF(7, (height() - 9) / 2.0, 9, 9), symbol_, Qt::white);
        }
        QLabel::paintEvent(event);
    }

private:
    const char* symbol_;
    QColor fill_;
    QString full_;
};

} // namespace

CutViewer::CutViewer(EditorViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), composer_(std::make_unique<DispatchQueue>("korvessa.cut.viewer")) {
    setAcceptDrops(true);
    setMinimumHeight(120);

    empty_ = new QWidget(this);
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(14);
    column->addStretch(1);
    emptyIcon_ = new QLabel;
    emptyIcon_->setFixedSize(76, 76);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    column->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    dropTitle_ = new QLabel;
    dropTitle_->setFont(CutTheme::font(15, QFont::DemiBold));
    dropTitle_->setAlignment(Qt::AlignCenter);
    dropBody_ = new QLabel;
    dropBody_->setFont(CutTheme::font(11, QFont::Normal, true));
    dropBody_->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(dropTitle_);
    texts->addWidget(dropBody_);
    column->addLayout(texts);
    choose_ = new QPushButton;
    choose_->setDefault(true);
    choose_->setMinimumHeight(30);
    connect(choose_, &QPushButton::clicked, this, [this] { model_.openVideo(); });
    column->addWidget(choose_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    badges_ = new QWidget(this);
    auto* row = new QHBoxLayout(badges_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The order is fixed: refresh and refreshTime take the time, the frame number and the file
    // name by index. Each entry must be a Badge, as they are cast back without a check. The third
    // gets its fill in refresh, from the accent colour.
    badgeLabels_ = {new Badge("clock", QColor(0, 0, 0, 115)), new Badge("square.grid.3x3", QColor(0, 0, 0, 115)),
                    new Badge("film", QColor())};
    for (QLabel* badge : badgeLabels_) row->addWidget(badge);

    // Created after the badges and the empty state, so it is stacked above them where they
    // overlap.
    notice_ = new QWidget(this);
    notice_->setAttribute(Qt::WA_StyledBackground);
    auto* noticeColumn = new QVBoxLayout(notice_);
    noticeColumn->setContentsMargins(18, 18, 18, 18);
    noticeColumn->setSpacing(8);
    noticeIcon_ = new QLabel;
    noticeTitle_ = new QLabel;
    noticeTitle_->setFont(CutTheme::font(12, QFont::DemiBold));
    noticeBody_ = new QLabel;
    noticeBody_->setFont(CutTheme::font(10.5));
    noticeBody_->setWordWrap(true);
    noticeBody_->setFixedWidth(300);
    noticeBody_->setAlignment(Qt::AlignCenter);
    noticeColumn->addWidget(noticeIcon_, 0, Qt::AlignHCenter);
    noticeColumn->addWidget(noticeTitle_, 0, Qt::AlignHCenter);
    noticeColumn->addWidget(noticeBody_, 0, Qt::AlignHCenter);
    // Set once: a style sheet set again polishes the notice and its labels again.
    viewerInk(noticeTitle_, Qt::white);
    viewerInk(noticeBody_, QColor(255, 255, 255, 190));
    notice_->setStyleSheet(QStringLiteral("background: rgba(0,0,0,184); border-radius: 10px;"));

    forwarder_ = std::make_unique<VideoScrollForwarder>(this);
    // The first refresh loads the fonts and symbols the labels draw with: in a turn of its own,
    // so that the studio's building of a hidden editor ahead of its first showing stays within
    // a frame. Shown or refreshed by its owner before then, the viewer is already current.
    QTimer::singleShot(1, this, [this] {
        if (!current_) refresh();
    });
}

CutViewer::~CutViewer() = default;  // the composer's queue ends its last picture first

// Three seconds at 25 frames give 75 and so "#00075"; longer numbers are not cut. A rate of 1 or
// less, or one that is not a number, counts as 1. Negative and non-finite results become 0, and
// the cap keeps the conversion to an integer within range.
QString CutViewer::frameNumber(double seconds, double frameRate) {
    const double rate = frameRate > 1 ? frameRate : 1;
    double frame = std::round(seconds * rate);  // halves away from zero
    if (!std::isfinite(frame) || frame < 0) frame = 0;
    frame = std::min(frame, 1e15);
    return QStringLiteral("#") + QString::number(static_cast<long long>(frame)).rightJustified(5, QLatin1Char('0'));
}


// isHidden reads the widget's own flag, so the answer also holds while the window is not on
// screen, when isVisible would be false.
bool CutViewer::showsEmptyState() const { return !empty_->isHidden(); }

bool CutViewer::showsUndecodableNotice() const { return !notice_->isHidden(); }

std::vector<QString> CutViewer::badgeTexts() const {
    std::vector<QString> out;
    // Hiding the row leaves the flags of the badges inside it unchanged, so the row has to be
    // asked first.
    if (badges_->isHidden()) return out;
    for (QLabel* badge : badgeLabels_)
        if (!badge->isHidden()) out.push_back(static_cast<Badge*>(badge)->fullText());
    return out;
}

void CutViewer::refresh() {
    // Tells the timer started in the constructor that its refresh is no longer needed.
    current_ = true;
    const QPalette& p = palette();
    const bool clips = model_.hasClips();
    empty_->setVisible(!clips);
    badges_->setVisible(clips);
    notice_->setVisible(clips && model_.previewUndecodable());

    // The empty state's picture, drawn again only for other colours: every change of the model
    // refreshes the viewer.
    const std::pair<QRgb, QRgb> emptyInks {CutTheme::track(p).rgba(), CutTheme::inkMuted(p).rgba()};
    // The null check covers the first run, when there is no picture yet whatever the colours
    // compare to.
    if (emptyInks != emptyInks_ || emptyIcon_->pixmap().isNull()) {
        emptyInks_ = emptyInks;
        // Drawn with two pixels to the point, so the painter below works in a 76 by 76 space. The
        // 30-point symbol is centred by its offset of (76 - 30) / 2 = 23.
        QPixmap circle(76 * 2, 76 * 2);
        circle.setDevicePixelRatio(2);
        circle.fill(Qt::transparent);
        {
            QPainter painter(&circle);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(CutTheme::track(p));
            painter.drawEllipse(QRectF(0, 0, 76, 76));
            CutSymbols::paint(painter, QRectF(23, 23, 30, 30), "film.stack", CutTheme::inkMuted(p));
        }
        emptyIcon_->setPixmap(circle);
    }
    dropTitle_->setText(viewerText("cut.drop.title"));
    dropBody_->setText(viewerText("cut.drop.body"));
    viewerInk(dropBody_, CutTheme::inkMuted(p));
    choose_->setText(viewerText("cut.choose"));

    // The badges.
    auto* time = static_cast<Badge*>(badgeLabels_[0]);
    auto* frame = static_cast<Badge*>(badgeLabels_[1]);
    auto* name = static_cast<Badge*>(badgeLabels_[2]);
    time->setBadgeText(CutRange::format(model_.currentTime()));
    frame->setBadgeText(frameNumber(model_.currentTime(), model_.frameRate()));
    // With a rate of 1 or less frameNumber would merely count seconds, so the badge is hidden.
    frame->setVisible(model_.frameRate() > 1);
    const auto fileName = model_.previewingFileName();
    // The font is set before the text because setBadgeText shortens the name by the font in force.
    name->setFont(CutTheme::font(10.5, QFont::DemiBold));
    name->setFill(CutTheme::withOpacity(CutTheme::accent(p), 0.85));
    name->setBadgeText(fileName.value_or(QString()));
    name->setVisible(fileName.has_value());

    // The notice.
    noticeIcon_->setPixmap(CutSymbols::pixmap("exclamationmark.triangle", CutTheme::ink(p), 22, devicePixelRatioF()));
    // This picks the wording only; whether the notice shows was settled above by
    // previewUndecodable.
    const bool unreadable = model_.fileUnreadable();
    noticeTitle_->setText(viewerText(unreadable ? "cut.preview.unreadable.title" : "cut.preview.undecodable.title"));
    noticeBody_->setText(viewerText(unreadable ? "cut.preview.unreadable.body" : "cut.preview.undecodable.body"));
    // Comes after the texts are set, as the badges and the notice are sized to their contents.
    layoutOverlays();
    update();
}

// Leaves visibility, colours and the file name to refresh, which keeps this path short for a
// moving playhead. The row is resized because the texts can change width; its top left corner
// stays put, so no move is needed.
void CutViewer::refreshTime() {
    static_cast<Badge*>(badgeLabels_[0])->setBadgeText(CutRange::format(model_.currentTime()));
    static_cast<Badge*>(badgeLabels_[1])->setBadgeText(frameNumber(model_.currentTime(), model_.frameRate()));
    badges_->adjustSize();
}

QRectF CutViewer::pictureRect() const { return QRectF(rect()).adjusted(12, 12, -12, -12); }

void CutViewer::layoutOverlays() {
    empty_->setGeometry(rect());
    badges_->adjustSize();
    const QRectF area = pictureRect();
    badges_->move(int(area.left()) + 18, int(area.top()) + 18);
    notice_->adjustSize();
    // Centred on the picture area from the size adjustSize has just given it.
    notice_->move(int(area.center().x() - notice_->width() / 2.0), int(area.center().y() - notice_->height() / 2.0));
}

void CutViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No new composition starts here. After a change of size composed_ no longer matches, and
    // paintEvent draws the picture directly until a newer composed one fits.
    layoutOverlays();
}

namespace {

// The picture area as the viewer shows it: the rounded black frame on the stage colour, the
// picture letterboxed inside it and the hairline around it, `area` in the painter's coordinates.
void paintPictureArea(QPainter& painter, const QRectF& area, const QImage& frame, const QColor& stage, const QColor& hairline) {
    // Used by the composing job and by paintEvent, so both ways give the same look. It takes all
    // it needs as arguments and touches no widget, which lets it run off the main thread.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    // The stage colour goes over the full rectangle first, because the rounded shape leaves the
    // corners uncovered.
    painter.fillRect(area, stage);
    painter.fillPath(shape, Qt::black);
    if (!frame.isNull()) {
        // The picture keeps its shape, letterboxed inside the frame.
        QSizeF size = frame.size();
        // A 1920 by 1080 picture in an area of 800 by 600 becomes 800 by 450, leaving black bands
        // of 75 above and below.
        size.scale(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(area.center());
        painter.save();
        // The clip rounds the picture's corners when it reaches them. Restoring the painter lifts
        // it again before the hairline is drawn.
        painter.setClipPath(shape);
        painter.drawImage(target, frame);
        painter.restore();
    }
    painter.setPen(QPen(hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace

void CutViewer::setFrame(const QImage& frame) {
    frame_ = frame;
    // Counted for a null picture too, so that a composition of the previous frame no longer passes
    // as current.
    ++frameNumber_;
    const QRect area = pictureRect().toAlignedRect();
    // With nothing to compose, a plain repaint shows the stage alone, or the black frame if there
    // are clips but no picture.
    if (frame_.isNull() || !model_.hasClips() || area.isEmpty()) {
        update();
        return;
    }
    composeFrame();
}

void CutViewer::composeFrame() {
    // One picture on its way at a time; the newest frame follows when it is back.
    if (composing_) return;
    const QRect area = pictureRect().toAlignedRect();
    const double ratio = devicePixelRatioF();
    // Size, ratio and colours are read here, on the main thread, and travel with the job.
    // paintEvent later compares them with the current ones to see whether the picture still fits.
    Composed job {frameNumber_, area.size(), ratio, CutTheme::stage(palette()), CutTheme::hairline(palette()), {}};
    composing_ = true;
    // The job holds its own reference to the image, so setFrame may replace frame_ meanwhile. The
    // guarded pointer is only carried along here and is first looked at back on the main thread.
    composer_->async([job, frame = frame_, self = QPointer<CutViewer>(this)]() mutable {
        // The size is in device pixels: 800 by 450 at a ratio of 1.5 makes 1200 by 675. The new
        // image's pixels are undefined until paintPictureArea fills them.
        QImage out((QSizeF(job.size) * job.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(job.ratio);
        {
            QPainter painter(&out);
            paintPictureArea(painter, QRectF(QPointF(0, 0), QSizeF(job.size)), frame, job.stage, job.hairline);
        }
        frame = QImage();
        job.picture = std::move(out);
        // Queued to the application object instead of the viewer, which may be gone by then; the
        // application's thread is the one that may touch widgets.
        QMetaObject::invokeMethod(
            qApp,
            [self, job = std::move(job)]() mutable {
                if (!self) return;
                self->composing_ = false;
                self->composed_ = std::move(job);
                self->update(self->pictureRect().toAlignedRect());
                // A newer frame came in while this one was drawn, so the next round starts with
                // the latest. If the latest is null there is nothing to compose, and setFrame has
                // already asked for a repaint.
                if (self->composed_.frame != self->frameNumber_ && !self->frame_.isNull()) self->composeFrame();
            },
            Qt::QueuedConnection);
    });
}

void CutViewer::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPalette& p = palette();
    const QRect area = pictureRect().toAlignedRect();
    // While a video plays the picture comes drawn from the composing thread; the main thread only
    // copies it in. A picture drawn for another size, colour or frame is drawn here instead.
    const bool composed = model_.hasClips() && !frame_.isNull() && !composed_.picture.isNull() && composed_.frame == frameNumber_ &&
                          composed_.size == area.size() && composed_.ratio == devicePixelRatioF() &&
                          composed_.stage == CutTheme::stage(p) && composed_.hairline == CutTheme::hairline(p);
    // The fill is skipped when the composed picture covers all that needs painting, as in the
    // updates composeFrame asks for.
    if (!composed || !area.contains(event->rect())) painter.fillRect(rect(), CutTheme::stage(p));
    if (!model_.hasClips()) return;
    if (composed) {
        painter.drawImage(area.topLeft(), composed_.picture);
        return;
    }
    paintPictureArea(painter, pictureRect(), frame_, CutTheme::stage(p), CutTheme::hairline(p));
}

void CutViewer::dragEnterEvent(QDragEnterEvent* event) {
    // No highlight; a drag without a file is refused.
    if (!ClipListPanel::droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void CutViewer::dropEvent(QDropEvent* event) {
    const auto files = ClipListPanel::droppedFiles(event->mimeData());
    // Returning here leaves the proposed action unaccepted and the model untouched.
    if (files.empty()) return;
    event->acceptProposedAction();
    QStringList paths;
    for (const auto& file : files) paths << file;
    model_.addFiles(paths);
}

} // namespace korvessa
