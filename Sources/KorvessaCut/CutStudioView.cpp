/*
 * Assembles the cut editor: a top bar, a main column with viewer, transport bar and timeline, a
 * sliding range list, and an export panel above them. The view model holds the editing state;
 * child panels reach it directly or through two adapters. Its changed signal runs refresh(), which
 * rereads everything, while timeMoved runs the lighter refreshTime(). build() creates the whole
 * widget tree and runs again after a language change, so what must survive, such as the picture
 * and the list's visibility, is kept in the view itself. The keyboard monitor and command
 * observers are held only between showEvent() and hideEvent().
 */
#include "KorvessaCut/CutStudioView.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/ClipListModel.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutViewer.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/KeyCatcher.hpp"
#include "KorvessaCut/TimelineView.hpp"
#include "KorvessaCut/TransportControls.hpp"
#include "KorvessaCut/TransportModel.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {

namespace {

QString studioText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Changes only the text colour of the widget's own palette. The colour is a fixed copy, so the
// refresh methods set it again to follow a change of appearance.
void studioInk(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

// Holds the range list at its own width and shows only its leading part while it slides in or
// out at the trailing edge; at rest it is an ordinary column 248 to 400 wide (300 ideal), and
// never narrower than the list needs to show its rows whole.
class SlidingColumn : public QWidget {
public:
    explicit SlidingColumn(QWidget* content) : content_(content) {
        content_->setParent(this);
        setMinimumWidth(restMinimum());
        setMaximumWidth(400);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {std::max(300, restMinimum()), content_->sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {restMinimum(), content_->minimumSizeHint().height()}; }

    // 0 (gone) to 1 (at rest); `restWidth` is the width the column has at rest.
    void reveal(double shown, int restWidth) {
        // Both width limits are set again here because setFixedWidth() in the other branch
        // overwrites the minimum and the maximum. With `sliding_` at zero the list follows the
        // column's real width once more.
        if (shown >= 1) {
            setMinimumWidth(restMinimum());
            setMaximumWidth(400);
            sliding_ = 0;
            // Lay out now: the slide ends at the column's own width, not a frame later.
            if (auto* holder = parentWidget(); holder && holder->layout()) holder->layout()->activate();
        } else {
            // The list keeps its rest width while the column shrinks around it, so its rows are
            // cut off at the edge and not laid out anew at each step. Halfway through a 300 wide
            // slide the column is 150 wide and the list still 300.
            sliding_ = restWidth;
            setFixedWidth(static_cast<int>(std::lround(restWidth * shown)));
        }
        // Called directly because a change of `sliding_` alone brings no resize event.
        placeContent();
    }
    bool sliding() const { return sliding_ > 0; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeContent();
    }

private:
    // The list's own minimum counts only within the column's limits: 180 gives 248, 320 stays 320,
    // and 520 gives 400, so the minimum can never pass the maximum width.
    int restMinimum() const { return std::clamp(content_->minimumSizeHint().width(), 248, 400); }
    void placeContent() { content_->setGeometry(0, 0, std::max(width(), sliding_), height()); }

    QWidget* content_;
    // The rest width the list is held at, or zero at rest. It stays set when the column has slid
    // out completely, so sliding() is true then as well.
    int sliding_ = 0;
};

// Gives the range list panel its narrow interface by forwarding each call to the view model. It
// holds no state of its own, so the panel reads current values each time; the model is kept by
// reference and must outlive the adapter.
class ClipListAdapter : public ClipListModel {
public:
    explicit ClipListAdapter(EditorViewModel& m) : m_(m) {}
    const std::vector<CutRange>& cuts() const override { return m_.cuts(); }
    std::optional<QUuid> selectedCutID() const override { return m_.selectedCutID(); }
    std::optional<CutEditEdge> editingEdge() const override { return m_.editingEdge(); }
    bool isExporting() const override { return m_.isExporting(); }
    bool hasVideo() const override { return m_.hasClips(); }
    bool canExport() const override { return m_.canExport(); }
    double programDuration() const override { return m_.programDuration(); }
    void jumpToCut(const CutRange& cut) override { m_.jumpToCut(cut); }
    void beginEditCut(const CutRange& cut, CutEditEdge edge, bool toggle) override { m_.beginEditCut(cut, edge, toggle); }
    void setCutEdgeTime(const QUuid& id, CutEditEdge edge, double s) override { m_.setCutEdgeTime(id, edge, s); }
    void removeCut(const QUuid& id) override { m_.removeCut(id); }
    void removeAllFiles() override { m_.removeAllFiles(); }
    void exportExtractParts() override { m_.exportExtractParts(); }
    void exportKeepRemainder() override { m_.exportKeepRemainder(); }
    void addFiles(const std::vector<QString>& paths) override {
        QStringList list;
        for (const auto& path : paths) list << path;
        m_.addFiles(list);
    }
    void releaseEdge() override { m_.stopEditingCut(); }

private:
    EditorViewModel& m_;
};

// The same kind of forwarding for the two transport views, which share one instance. Here too the
// model is only referenced and must live longer.
class TransportAdapter : public TransportModel {
public:
    explicit TransportAdapter(EditorViewModel& m) : m_(m) {}
    bool hasClips() const override { return m_.hasClips(); }
    bool isPlaying() const override { return m_.isPlaying(); }
    double currentTime() const override { return m_.currentTime(); }
    double duration() const override { return m_.duration(); }
    std::optional<double> selectStart() const override { return m_.selectStart(); }
    std::optional<double> selectEnd() const override { return m_.selectEnd(); }
    std::optional<CutEditEdge> editingEdge() const override { return m_.editingEdge(); }
    bool canAddFromSelection() const override { return m_.canAddFromSelection(); }
    QString statusMessage() const override { return m_.statusMessage(); }
    void relocate(double, const QString&) override { m_.goToBeginning(); }
    void stepSeconds(double s) override { m_.stepSeconds(s); }
    void stepFrames(int n) override { m_.stepFrames(n); }
    void togglePlay() override { m_.togglePlay(); }
    void goToEnd() override { m_.goToEnd(); }
    void setSelectionMarkIn() override { m_.setSelectionMarkIn(); }
    void setSelectionMarkOut() override { m_.setSelectionMarkOut(); }
    void setStart(double s) override { m_.setStart(s); }
    void setEnd(double s) override { m_.setEnd(s); }
    void addCutFromSelection() override { m_.addCutFromSelection(); }
    void clearSelection() override { m_.clearSelection(); }

private:
    EditorViewModel& m_;
};

EditorViewModel::TransportKey studioTransportKey(int key) {
    switch (key) {
    case Qt::Key_Home: return EditorViewModel::TransportKey::home;
    case Qt::Key_End: return EditorViewModel::TransportKey::end;
    case Qt::Key_Left: return EditorViewModel::TransportKey::left;
    case Qt::Key_Right: return EditorViewModel::TransportKey::right;
    // Other keys are still passed on, as `other`, so the model and not this view decides what to
    // do with them.
    default: return EditorViewModel::TransportKey::other;
    }
}

// The file tile: a rounded square with the film symbol.
class FileTile : public QWidget {
public:
    explicit FileTile(EditorViewModel& model) : model_(model) { setFixedSize(26, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, CutTheme::trackRail(p));
        // The model is asked at paint time, so update() is enough to switch the symbol after files
        // come or go.
        const bool clips = model_.hasClips();
        CutSymbols::paint(painter, QRectF(7, 7, 12, 12), clips ? "film.fill" : "film",
                          clips ? CutTheme::ink(p) : CutTheme::inkFaint(p));
    }

private:
    EditorViewModel& model_;
};

// A bar on the panel colour of the current appearance.
class PanelBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), CutTheme::panel(palette()));
    }
};

// The dimmed layer under the export panel; it takes every click.
class ExportLayer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 89));
    }
    // The empty body matters: QWidget's own handler would ignore the press and let it travel up to
    // the editor, which would then move the keyboard focus to the key catcher behind the export
    // panel.
    void mousePressEvent(QMouseEvent*) override {}
};

// The export panel's small indeterminate spinner: a ring of twelve ticks that fade behind the
// leading one, turning while it is shown.
class ExportSpinner : public QWidget {
public:
    ExportSpinner() {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make one turn in just under a second.
            step_ = (step_ + 1) % 12;
            update();
        });
    }
    bool spinning() const { return timer_.isActive(); }

protected:
    // The timer runs only between show and hide, so a closed export panel causes no repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor ink = CutTheme::inkMuted(palette());
        for (int i = 0; i < 12; ++i) {
            // The leading tick is full; those behind it fade to a fifth.
            const int age = (step_ - i + 12) % 12;
            QColor tick = ink;
            tick.setAlphaF(ink.alphaF() * (1.0 - 0.8 * age / 11.0));
            painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.save();
            painter.rotate(i * 30.0);
            // Drawn straight up from the centre and turned by the rotation above. The round cap
            // adds 0.8 to the outer end at 7, which still fits the half width of 8.
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -7));
            painter.restore();
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// The export panel's card: rounded, on the window's own colour, outlined by a hairline.
class ExportCard : public QFrame {
public:
    ExportCard() {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 77));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 10);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        // The half pixel inset puts the one pixel outline on whole pixels and keeps it inside the
        // widget.
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        QColor fill = CutTheme::panel(palette());
        fill.setAlphaF(0.96);
        painter.fillPath(card, fill);
        painter.setPen(QPen(CutTheme::hairline(palette()), 1));
        painter.drawPath(card);
    }
};

} // namespace

// At most two lines of `text` at `width` in `font`; a longer text ends its second line in "…".
QString CutStudioView::twoLines(const QString& text, const QFont& font, int width) {
    // QTextLayout is used only to find where the first line breaks. The second line takes all the
    // remaining text, not just what would fit, because elidedText() can add its ellipsis only when
    // it sees the overflow. Line breaks in that remainder become spaces, and a text that fits on
    // one line is returned without a newline.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString first, second;
    if (QTextLine line = layout.createLine(); line.isValid()) {
        line.setLineWidth(width);
        first = text.mid(line.textStart(), line.textLength()).trimmed();
        if (QTextLine next = layout.createLine(); next.isValid())
            second = QFontMetrics(font).elidedText(text.mid(next.textStart()).simplified(), Qt::ElideRight, width);
    }
    layout.endLayout();
    return second.isEmpty() ? first : first + QLatin1Char('\n') + second;
}

CutStudioView::CutStudioView(EditorViewModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      clipAdapter_(std::make_unique<ClipListAdapter>(model)),
      transportAdapter_(std::make_unique<TransportAdapter>(model)) {
    // The adapters have to exist by now, since build() hands references to them to the transport
    // views and the range list.
    build();
    connect(&model_, &EditorViewModel::changed, this, [this] {
        // Hidden, it reads the model again when it shows: a click that loads a file and shows
        // the editor refreshes it once, not twice.
        if (isVisible())
            refresh();
        else
            followFile();
    });
    // Playback position takes its own path, so a moving playhead does not run the full refresh.
    connect(&model_, &EditorViewModel::timeMoved, this, [this] { refreshTime(); });
}

CutStudioView::~CutStudioView() = default;

QString CutStudioView::subtitle(const EditorViewModel& model) {
    if (!model.hasClips()) return studioText("cut.drop.body");
    QString out = CutRange::format(model.duration());
    // A rate of 1 or less is treated as unknown and left out, so the text goes straight from the
    // duration to the ranges.
    if (model.frameRate() > 1) out += QStringLiteral(" · ") + QString::fromStdString(L10n::t("cut.fps", model.frameRate()));
    out += QStringLiteral(" · ");
    const auto count = static_cast<long long>(model.cuts().size());
    out += count > 0 ? QString::fromStdString(L10n::t(countedKey("cut.summary.ranges", count), count)) : studioText("cut.ranges.empty.subtitle");
    return out;
}

int CutStudioView::exportPercent(double fraction) {
    // Written as a negated test because every comparison with NaN is false; `fraction <= 0` would
    // let it through to lround.
    if (!(fraction > 0)) return 0;  // negative or not a number
    // Capped before rounding: 1.2 gives 100 and 0.456 gives 46. Rounding also means that 0.996
    // already reads as 100.
    return static_cast<int>(std::lround(std::min(fraction, 1.0) * 100));
}

void CutStudioView::build() {
    // Deleting the content takes all its child widgets along, and a running slide too, since that
    // animation is its child. The widget pointers are all assigned again below; nothing may use
    // the old ones in between.
    delete content_;
    ++generation_;
    content_ = new QWidget(this);
    // The content sits in no layout of this view, so its size is set by hand here and in
    // resizeEvent().
    content_->setGeometry(rect());

    catcher_ = new KeyCatcher(content_);
    catcher_->setOnKey([this](int key, Qt::KeyboardModifiers mods) {
        EditorViewModel::KeyModifiers m;
        m.option = mods.testFlag(Qt::AltModifier);
        m.shift = mods.testFlag(Qt::ShiftModifier);
        // On macOS Qt reports the Command key as ControlModifier and the Control key as
        // MetaModifier, which is why these two look crossed.
        m.control = mods.testFlag(Qt::MetaModifier);
        m.command = mods.testFlag(Qt::ControlModifier);
        model_.performTransportKey(studioTransportKey(key), m);
    });

    auto* root = new QVBoxLayout(content_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar.
    topBar_ = new PanelBar;
    topBar_->setFixedHeight(44);
    // The filter reports the bar's own resizes to eventFilter(), which picks the wide, medium or
    // compact form.
    topBar_->installEventFilter(this);
    auto* bar = new QHBoxLayout(topBar_);
    bar->setContentsMargins(12, 0, 12, 0);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(8);
    fileTile_ = new FileTile(model_);
    badge->addWidget(fileTile_);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    fileTitle_ = new QLabel;
    fileTitle_->setFont(CutTheme::font(12, QFont::Medium));
    fileSubtitle_ = new QLabel;
    fileSubtitle_->setFont(CutTheme::font(10, QFont::Normal, true));
    names->addWidget(fileTitle_);
    names->addWidget(fileSubtitle_);
    badge->addLayout(names);
    bar->addLayout(badge, 1);
    auto* divider = new CutDivider(true);
    divider->setFixedHeight(22);
    bar->addWidget(divider);
    cluster_ = new TransportCluster(*transportAdapter_);
    bar->addWidget(cluster_);
    bar->addStretch(1);
    bar->addSpacing(8);
    shortcutsButton_ = new QToolButton;
    // The bar's buttons take no focus, so a click on one leaves the keys with whatever had them
    // before.
    shortcutsButton_->setFocusPolicy(Qt::NoFocus);
    connect(shortcutsButton_, &QToolButton::clicked, this, [this] {
        // A new popup is made for each click, so its texts are in the current language. It belongs
        // to this view and deletes itself when it closes, so no pointer to it is kept.
        auto* panel = new QFrame(this, Qt::Popup);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setFixedWidth(320);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(8);
        auto* title = new QLabel(studioText("cut.shortcuts.title"));
        title->setFont(CutTheme::font(12, QFont::DemiBold));
        column->addWidget(title);
        for (const char* key : {"cut.shortcuts.mark", "cut.shortcuts.transport", "cut.shortcuts.zoom", "cut.shortcuts.play", "cut.shortcuts.add"}) {
            auto* line = new QLabel(QStringLiteral("•  ") + studioText(key));
            line->setFont(CutTheme::font(10.5));
            line->setWordWrap(true);
            studioInk(line, CutTheme::inkMuted(palette()));
            column->addWidget(line);
        }
        // Sized before it is placed and shown. The popup is a window of its own, so its position
        // below the button has to be in global coordinates.
        panel->adjustSize();
        panel->move(shortcutsButton_->mapToGlobal(QPoint(0, shortcutsButton_->height())));
        panel->show();
    });
    bar->addWidget(shortcutsButton_);
    openButton_ = new QPushButton;
    openButton_->setFocusPolicy(Qt::NoFocus);
    connect(openButton_, &QPushButton::clicked, this, [this] { model_.openVideo(); });
    bar->addWidget(openButton_);
    rangesButton_ = new QPushButton;
    rangesButton_->setFocusPolicy(Qt::NoFocus);
    connect(rangesButton_, &QPushButton::clicked, this, [this] { setInspectorVisible(!inspectorVisible_, true); });
    bar->addWidget(rangesButton_);
    root->addWidget(topBar_);
    root->addWidget(new CutDivider(false));

    // Body: the main column and the range list.
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    // The viewer, transport bar and timeline keep their width beside an open range list.
    mainColumn_ = new QWidget;
    // showInspector() reads this minimum back when it works out the smallest width of the whole
    // editor.
    mainColumn_->setMinimumWidth(420);
    auto* main = new QVBoxLayout(mainColumn_);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    viewer_ = new CutViewer(model_);
    // A rebuilt viewer starts without a picture, so it gets the kept one; otherwise a language
    // change would leave it blank until the next frame.
    viewer_->setFrame(frame_);
    main->addWidget(viewer_, 1);
    main->addWidget(new CutDivider(false));
    transportBar_ = new TransportBar(*transportAdapter_);
    main->addWidget(transportBar_);
    main->addWidget(new CutDivider(false));
    timelineHolder_ = new QWidget;
    auto* holder = new QVBoxLayout(timelineHolder_);
    holder->setContentsMargins(12, 8, 12, 10);
    timeline_ = new TimelineView(model_);
    holder->addWidget(timeline_);
    main->addWidget(timelineHolder_);
    body->addWidget(mainColumn_, 1);
    inspectorDivider_ = new CutDivider(true);
    body->addWidget(inspectorDivider_);
    clipList_ = new ClipListPanel(*clipAdapter_);
    inspectorColumn_ = new SlidingColumn(clipList_);
    body->addWidget(inspectorColumn_);
    root->addLayout(body, 1);
    // The catcher covers the whole content, so it goes behind its siblings, where it cannot take
    // clicks meant for them.
    catcher_->lower();

    // The export panel over everything.
    overlay_ = new ExportLayer(content_);
    auto* centre = new QVBoxLayout(overlay_);
    auto* panel = new ExportCard;
    panel->setFixedWidth(340);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    spinner_ = new ExportSpinner;
    exportTitle_ = new QLabel;
    exportTitle_->setFont(CutTheme::font(13, QFont::DemiBold));
    percent_ = new QLabel;
    percent_->setFont(CutTheme::font(12, QFont::DemiBold, true));
    head->addWidget(spinner_);
    head->addWidget(exportTitle_);
    head->addStretch(1);
    head->addWidget(percent_);
    column->addLayout(head);
    progress_ = new QProgressBar;
    // Tenths of a percent let the bar move between whole percents: 0.4567 sets it to 457 while the
    // label reads 46%.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    column->addWidget(progress_);
    exportDetail_ = new QLabel;
    exportDetail_->setFont(CutTheme::font(11));
    exportDetail_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    column->addWidget(exportDetail_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton;
    cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancelButton_, &QPushButton::clicked, this, [this] { model_.cancelExport(); });
    buttons->addWidget(cancelButton_);
    column->addLayout(buttons);
    centre->addWidget(panel, 0, Qt::AlignCenter);
    overlay_->hide();

    // A child added to a window already on screen stays hidden until it is shown. In the
    // constructor the view is not visible yet, and showEvent() does the first refresh.
    content_->show();
    if (isVisible()) refresh();
}

void CutStudioView::setFrame(const QImage& frame) {
    frame_ = frame;
    if (viewer_) viewer_->setFrame(frame);
}

void CutStudioView::setInspectorVisible(bool visible, bool animated) {
    const bool changed = visible != inspectorVisible_;
    inspectorVisible_ = visible;
    // Read before the running slide is dropped. If the list is reopened when 0.4 of it still
    // shows, the new slide runs from 0.4 to 1, again in 180 ms.
    const double from = inspectorShown_;
    if (inspectorMotion_) {
        delete inspectorMotion_;  // a reversal starts from wherever the slide had got to
    }
    // Asking again for the state already set also lands here, so a slide under way towards it
    // jumps to its end.
    if (!animated || !changed || !isVisible()) {
        showInspector(visible ? 1.0 : 0.0);
        return;
    }
    // The width is recorded only when the list is fully open. During a slide the column is partly
    // closed, and a reversal would otherwise take that smaller width as the one to rest at.
    if (from >= 1) inspectorRestWidth_ = inspectorColumn_->width();
    auto* motion = new QVariantAnimation(content_);
    motion->setDuration(180);
    motion->setEasingCurve(QEasingCurve::InOutQuad);
    motion->setStartValue(from);
    motion->setEndValue(visible ? 1.0 : 0.0);
    connect(motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { showInspector(v.toDouble()); });
    inspectorMotion_ = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void CutStudioView::showInspector(double shown) {
    inspectorShown_ = std::clamp(shown, 0.0, 1.0);
    const bool present = inspectorShown_ > 0;
    // The cast holds because build() stores nothing but a SlidingColumn in this pointer.
    auto* column = static_cast<SlidingColumn*>(inspectorColumn_);
    column->setVisible(present);
    inspectorDivider_->setVisible(present);
    // The list and its divider fade with the slide; at rest they carry no effect.
    for (QWidget* w : {inspectorColumn_, inspectorDivider_}) {
        if (inspectorShown_ > 0 && inspectorShown_ < 1) {
            // One effect per widget is kept for the whole slide and only its opacity changes from
            // step to step.
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
            if (!fade) {
                fade = new QGraphicsOpacityEffect(w);
                w->setGraphicsEffect(fade);
            }
            fade->setOpacity(inspectorShown_);
        } else if (w->graphicsEffect()) {
            // Setting a null effect deletes the old one, so the widget paints directly again.
            w->setGraphicsEffect(nullptr);
        }
    }
    // Until a slide has started from the open list no width is known, so the column's ideal 300
    // stands in.
    if (inspectorRestWidth_ <= 0) inspectorRestWidth_ = 300;
    // Must come before the minimum width is read below, because reveal() changes it. Halfway
    // through a 300 wide slide the editor needs 420 + 1 + 150 = 571.
    column->reveal(inspectorShown_, inspectorRestWidth_);
    // The window needs the main column's width, and the list's beside it while it shows (the
    // top bar narrows itself to whatever is left).
    setMinimumWidth(mainColumn_->minimumWidth() + (present ? inspectorDivider_->minimumWidth() + column->minimumWidth() : 0));
}

bool CutStudioView::inspectorSliding() const { return inspectorMotion_ != nullptr; }

void CutStudioView::followFile() {
    // Another file: the picture of the one before goes at once, whether or not this one has one.
    if (model_.videoURL() != frameURL_) {
        frameURL_ = model_.videoURL();
        setFrame(QImage());
    }
}

void CutStudioView::refresh() {
    ++refreshes_;
    // Runs before the viewer is refreshed, so the viewer does not draw the picture of the previous
    // file.
    followFile();
    refreshTopBar();
    cluster_->refresh();
    viewer_->refresh();
    transportBar_->refresh();
    timeline_->refresh();
    timelineHolder_->setFixedHeight(model_.cuts().empty() ? 126 : 152);
    clipList_->refresh();
    // A slide in progress is left to its animation. Otherwise the rest state is applied again,
    // after the list has been refreshed, so that the column picks up a new minimum width of its
    // rows.
    if (!inspectorMotion_) showInspector(inspectorVisible_ ? 1.0 : 0.0);
    refreshExport();
    update();
}

void CutStudioView::refreshTime() {
    // Thirty times a second while playing: the window is not laid out or repainted whole.
    viewer_->refreshTime();
    transportBar_->refreshTime();
    timeline_->refreshTime();
}

void CutStudioView::refreshTopBar() {
    const QPalette& p = palette();
    const int w = topBar_->width();
    // At 800 wide the bar is medium: the title gets 150, the transport cluster keeps its full
    // form, and the open button shows only its icon. Below 780 the title gets 110 and the cluster
    // turns compact.
    const bool wide = w >= 900, medium = w >= 780;
    static_cast<QHBoxLayout*>(topBar_->layout())->setSpacing(wide ? 10 : 7);
    const int titleLimit = wide ? 240 : medium ? 150 : 110;
    const QString title = model_.previewingFileName().value_or(studioText("cut.nofile"));
    // Shortened in the middle, so both the start of the name and its extension stay readable; the
    // tooltip carries the full name.
    fileTitle_->setText(fileTitle_->fontMetrics().elidedText(title, Qt::ElideMiddle, titleLimit));
    fileTitle_->setMaximumWidth(titleLimit);
    fileTitle_->setToolTip(title);
    fileSubtitle_->setText(subtitle(model_));
    studioInk(fileSubtitle_, CutTheme::inkMuted(p));
    fileTile_->setToolTip(model_.clipCountSummary());
    fileTile_->update();
    cluster_->setCompact(!medium);
    shortcutsButton_->setIcon(CutSymbols::icon("keyboard", CutTheme::ink(p), 14));
    shortcutsButton_->setToolTip(studioText("cut.shortcuts"));
    openButton_->setIcon(CutSymbols::icon("folder", CutTheme::ink(p), 14));
    openButton_->setText(wide ? studioText("cut.open") : QString());
    openButton_->setToolTip(studioText("cut.open.tip"));
    rangesButton_->setIcon(CutSymbols::icon("sidebar.right", CutTheme::ink(p), 14));
    rangesButton_->setToolTip(studioText("cut.ranges"));
}

void CutStudioView::refreshExport() {
    overlay_->setVisible(model_.isExporting());
    // The panel is hidden by now, so its texts are left alone; the next export sets them before
    // they are seen.
    if (!model_.isExporting()) return;
    overlay_->setGeometry(content_->rect());
    overlay_->raise();
    exportTitle_->setText(model_.exportTitle().isEmpty() ? studioText("cut.export.title") : model_.exportTitle());
    const int percent = exportPercent(model_.exportFraction());
    percent_->setText(QString::number(percent) + QLatin1Char('%'));
    // NaN is turned into 0 first, since std::clamp would pass it on and lround has no defined
    // result for it.
    progress_->setValue(static_cast<int>(std::lround(std::clamp(std::isfinite(model_.exportFraction()) ? model_.exportFraction() : 0.0, 0.0, 1.0) * 1000)));
    // The card is 340 wide with margins of 18 on both sides, which leaves 304 for the text. The
    // width here has to follow those two values in build().
    exportDetail_->setText(twoLines(model_.exportProgress(), exportDetail_->font(), 340 - 36));
    studioInk(percent_, CutTheme::inkMuted(palette()));
    studioInk(exportDetail_, CutTheme::inkMuted(palette()));
    const bool cancelling = model_.isCancellingExport();
    cancelButton_->setText(studioText(cancelling ? "cut.export.cancelling" : "cut.export.cancel"));
    cancelButton_->setShortcut(QKeySequence(Qt::Key_Escape));  // setText replaced it
    // Once cancelling has begun, the disabled button takes neither clicks nor its Escape shortcut,
    // so the request is sent only once.
    cancelButton_->setEnabled(!cancelling);
}

void CutStudioView::observe() {
    // Dropping the old registrations first keeps a second call from making each command act twice.
    observers_.clear();
    auto& centre = NotificationCenter::defaultCenter();
    const QPointer<CutStudioView> self(this);
    const auto on = [&](std::string_view name, std::function<void(const nlohmann::json&)> act) {
        // The guarded pointer is tested before `act` runs, because the handlers below capture a
        // plain `this` that must not be used after the view is gone.
        observers_.push_back(centre.addObserver(std::string(name), nullptr, nullptr, [self, act](const Notification& note) {
            if (self) act(note.userInfo);
        }));
    };
    on(CutNotifications::stepFrames, [this](const nlohmann::json& info) {
        const auto it = info.find("frames");
        // A missing count, or one that is not an integer such as 2.0, steps a single frame.
        model_.stepFrames(it != info.end() && it->is_number_integer() ? it->get<int>() : 1);
    });
    on(CutNotifications::stepSeconds, [this](const nlohmann::json& info) {
        const auto it = info.find("seconds");
        // Integers and fractions are both taken here; anything else steps one second.
        model_.stepSeconds(it != info.end() && it->is_number() ? it->get<double>() : 1.0);
    });
    on(CutNotifications::goToBeginning, [this](const nlohmann::json&) { model_.goToBeginning(); });
    on(CutNotifications::goToEnd, [this](const nlohmann::json&) { model_.goToEnd(); });
    on(CutNotifications::markIn, [this](const nlohmann::json&) { model_.setSelectionMarkIn(); });
    on(CutNotifications::markOut, [this](const nlohmann::json&) { model_.setSelectionMarkOut(); });
    on(CutNotifications::stopEditEdge, [this](const nlohmann::json&) { model_.stopEditingCut(); });
    // A new language rebuilds the content on the next turn, outside whatever posted it.
    languageObserver_ = centre.addObserver(AppLanguage::didChangeNotification, nullptr, nullptr, [self](const Notification&) {
        QTimer::singleShot(0, self, [self] {
            if (self) self->build();
        });
    });
}

void CutStudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.installKeyboardMonitor(this);
    observe();
    // Comes last, to catch up with changes made while the view was hidden, when only the picture
    // was kept in step.
    refresh();
}

void CutStudioView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden editor gives up the keyboard and all its observers, so transport commands posted
    // meanwhile do not move it.
    model_.removeKeyboardMonitor();
    observers_.clear();
    languageObserver_.reset();
}

void CutStudioView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    catcher_->setGeometry(content_->rect());
    // A hidden overlay can wait, because refreshExport() sizes it whenever it is shown.
    if (overlay_->isVisible()) overlay_->setGeometry(content_->rect());
    refreshTopBar();
}

bool CutStudioView::eventFilter(QObject* watched, QEvent* event) {
    // The top bar's forms follow its own width.
    if (watched == topBar_ && event->type() == QEvent::Resize) refreshTopBar();
    // The event is only watched and goes on to the bar, which still needs it to lay itself out.
    return QWidget::eventFilter(watched, event);
}

void CutStudioView::mousePressEvent(QMouseEvent* event) {
    // A press on an empty part of the editor hands the keys back to the transport.
    if (catcher_) catcher_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void CutStudioView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutTheme::window(palette()));
}

} // namespace korvessa
