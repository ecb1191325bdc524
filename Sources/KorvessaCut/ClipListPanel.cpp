/*
 * Builds the cut editor's range list on top of a ClipListModel: the panel reads state from the
 * model, and clicks, menu choices and typed times go back to it as calls, so no edit is applied
 * here. A change becomes visible when refresh() runs; it reads the model, matches rows to ranges
 * by id through syncRows(), then sets texts and finally colours. Each ClipRow keeps a copy of its
 * range's id and times and asks the model afresh about selection and the edge being edited. The
 * empty state's drags and drops are handled by the panel through an event filter.
 */
#include "KorvessaCut/ClipListPanel.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/ClipListModel.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "KorvessaCut/FittingLabel.hpp"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace korvessa {

namespace {

// Looks the key up at the moment of the call and keeps nothing, so a text follows a language
// change only when its setter runs again, as retranslate() and ClipRow::setRange() do.
QString listText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Changes one role in a copy of the widget's palette and leaves the others as they were. Once set
// this way, the text colour no longer follows the parent's palette, so it has to be applied again
// after a change of appearance.
void listInk(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

// The colour is drawn into the pixmap, so a new colour needs a new call. The label is fixed to a
// square of `size` logical pixels, whatever the screen's pixel ratio.
void listSymbol(QLabel* label, const char* symbol, const QColor& colour, int size) {
    label->setPixmap(CutSymbols::pixmap(symbol, colour, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
}

// Makes a button without text or icon: the symbol's name is stored in the "cutSymbol" property for
// listTint() to draw later, and retranslate() supplies the text. The button has no parent until a
// layout takes it.
QPushButton* listButton(const char* symbol, bool large) {
    auto* button = new QPushButton;
    button->setProperty("cutSymbol", QString::fromLatin1(symbol));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(CutTheme::font(large ? 12 : 10, large ? QFont::DemiBold : QFont::DemiBold));
    button->setFocusPolicy(Qt::NoFocus);
    if (large) button->setMinimumHeight(30);
    return button;
}

// Expects a button from listButton(), since the symbol to draw is read back from its "cutSymbol"
// property. The colour is part of the icon, so a palette change calls for another run.
void listTint(QPushButton* button, const QColor& colour) {
    const QString symbol = button->property("cutSymbol").toString();
    button->setIcon(CutSymbols::icon(symbol.toStdString(), colour, 12));
}

// Shown over the empty list while files are dragged over it: the symbol and the text in the
// accent on a raised capsule outlined in the accent.
class DropHint : public QWidget {
public:
    explicit DropHint(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        symbol_ = new QLabel;
        symbol_->setProperty("cutSymbol", QStringLiteral("arrow.down.doc"));
        text_ = new QLabel;
        text_->setFont(CutTheme::font(10.5, QFont::DemiBold));
        row->addWidget(symbol_);
        row->addWidget(text_);
    }
    void setText(const QString& text) { text_->setText(text); }
    // Stores the fill and outline that paintEvent() uses, so it has to run before the hint is
    // first shown; the panel's constructor sees to that through refresh().
    void applyColours(const QPalette& p) {
        listSymbol(symbol_, "arrow.down.doc", CutTheme::accent(p), 10);
        listInk(text_, CutTheme::accent(p));
        fill_ = CutTheme::panelRaised(p);
        outline_ = CutTheme::withOpacity(CutTheme::accent(p), 0.6);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of half a pixel puts the middle of the 1-pixel outline inside the widget, so
        // its outer half is not clipped. A hint 26 high gives a capsule 25 high and a radius of
        // 12.5, which makes the ends full half circles.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = capsule.height() / 2;
        painter.setPen(QPen(outline_, 1));
        painter.setBrush(fill_);
        painter.drawRoundedRect(capsule, radius, radius);
    }

private:
    QLabel* symbol_;
    QLabel* text_;
    QColor fill_, outline_;
};

// A range's label, whole: on one line where it fits, else its length goes under its two times;
// only a line that even then does not fit is cut in the middle.
class RangeLabel : public FittingLabel {
protected:
    // Works from the whole text each time, not from what is displayed, so a label that was
    // shortened grows back when the room does.
    void fit() override {
        const QString& label = wholeText();
        const QFontMetrics metrics = fontMetrics();
        // Keeps the width given to the elision at 1 or more, even before the label has been laid
        // out.
        const int room = std::max(1, width());
        QString shown = label;
        if (metrics.horizontalAdvance(label) > room) {
            // The split point is the two spaces before the opening bracket. "ab  (cd)" gives index
            // 2, so the lines are "ab" and, from index 4, "(cd)": the two spaces are dropped and
            // the bracket stays. Without that pattern the text remains one line. Each line is then
            // elided on its own, so a short one stays whole beside a long one.
            const qsizetype length = label.indexOf(QStringLiteral("  ("));
            QStringList lines = length < 0 ? QStringList{label} : QStringList{label.left(length), label.mid(length + 2)};
            for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, room);
            shown = lines.join(QLatin1Char('\n'));
        }
        if (shown != text()) setText(shown);
    }
};

QLabel* listWrappedLabel(double size, QFont::Weight weight) {
    auto* label = new QLabel;
    label->setFont(CutTheme::font(size, weight));
    label->setWordWrap(true);
    return label;
}

} // namespace

// Creates the fixed widgets and their connections once; what depends on the model, the language or
// the palette is left to refresh(). The model is held by reference and must outlive the panel.
ClipListPanel::ClipListPanel(ClipListModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(12, 10, 12, 10);
    header->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    sectionLabel_ = new CutSectionLabel(listText("cut.ranges"));
    titleRow->addWidget(sectionLabel_, 1);
    releaseButton_ = new QPushButton;
    releaseButton_->setFlat(true);
    releaseButton_->setFixedSize(18, 18);
    releaseButton_->setFocusPolicy(Qt::NoFocus);
    releaseButton_->setProperty("cutSymbol", QStringLiteral("xmark.circle.fill"));
    connect(releaseButton_, &QPushButton::clicked, this, [this] { model_.releaseEdge(); });
    titleRow->addWidget(releaseButton_);
    header->addLayout(titleRow);
    clearRow_ = new QWidget;
    auto* clearLayout = new QHBoxLayout(clearRow_);
    clearLayout->setContentsMargins(0, 0, 0, 0);
    clearLayout->setSpacing(6);
    clearButton_ = listButton("trash", false);
    connect(clearButton_, &QPushButton::clicked, this, [this] { model_.removeAllFiles(); });
    clearLayout->addWidget(clearButton_);
    header->addWidget(clearRow_);
    column->addLayout(header);
    column->addWidget(new CutDivider(false));

    // Empty state or the list.
    auto* contentHolder = new QWidget;
    content_ = new QStackedLayout(contentHolder);
    emptyState_ = new QWidget;
    emptyState_->setAcceptDrops(true);
    // Lets the panel handle the drags of a plain QWidget without a subclass; eventFilter()
    // compares the watched object with emptyState_.
    emptyState_->installEventFilter(this);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(22, 0, 22, 0);
    empty->setSpacing(10);
    empty->addStretch(1);
    emptyIcon_ = new QLabel;
    empty->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    emptyTitle_ = listWrappedLabel(12, QFont::DemiBold);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle_);
    emptyBody_ = listWrappedLabel(10.5, QFont::Normal);
    emptyBody_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyBody_);
    empty->addStretch(1);
    // A child of the empty state but not in its layout, so it floats over the icon and text;
    // eventFilter() sizes and centres it by hand.
    dropHint_ = new DropHint(emptyState_);
    // Keeps the hint from becoming the widget under the cursor when it appears in the middle of a
    // drag, so the drag stays with emptyState_.
    dropHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropHint_->hide();
    content_->addWidget(emptyState_);

    list_ = new QScrollArea;
    list_->setFrameShape(QFrame::NoFrame);
    // The rows take the width of the viewport, and with the horizontal bar off nothing can be
    // scrolled sideways. That is why minimumSizeHint() reserves the width of a whole row.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsHolder = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(6, 3, 6, 3);
    rowsLayout_->setSpacing(6);
    // This stretch stays the last item and takes up the spare height, so a short list sits at the
    // top. syncRows() inserts its rows in front of it.
    rowsLayout_->addStretch(1);
    list_->setWidget(rowsHolder);
    content_->addWidget(list_);
    column->addWidget(contentHolder, 1);
    column->addWidget(new CutDivider(false));

    // Footer.
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(8);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(6);
    summaryIcon_ = new QLabel;
    summary_ = new QLabel;
    summary_->setFont(CutTheme::font(10, QFont::Medium, true));
    summaryRow->addWidget(summaryIcon_);
    summaryRow->addWidget(summary_, 1);
    footer->addLayout(summaryRow);
    edgeHint_ = new QWidget;
    auto* hintRow = new QHBoxLayout(edgeHint_);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    edgeHintIcon_ = new QLabel;
    edgeHintText_ = listWrappedLabel(10, QFont::Normal);
    hintRow->addWidget(edgeHintIcon_, 0, Qt::AlignTop);
    hintRow->addWidget(edgeHintText_, 1);
    footer->addWidget(edgeHint_);
    deleteButton_ = listButton("trash", false);
    // Asks for the selection at the time of the click, so a row selected since the last refresh is
    // the one removed; with no selection the click does nothing.
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        if (const auto id = model_.selectedCutID()) model_.removeCut(*id);
    });
    footer->addWidget(deleteButton_);
    keepPartsButton_ = listButton("rectangle.stack", true);
    connect(keepPartsButton_, &QPushButton::clicked, this, [this] { model_.exportExtractParts(); });
    footer->addWidget(keepPartsButton_);
    keepRestButton_ = listButton("scissors", true);
    keepRestButton_->setDefault(true);
    connect(keepRestButton_, &QPushButton::clicked, this, [this] { model_.exportKeepRemainder(); });
    footer->addWidget(keepRestButton_);
    column->addLayout(footer);

    // Has to follow the creation of all the widgets above, because it sets the text, icon,
    // visibility or enabled state of nearly each of them.
    refresh();
    // A throwaway row, never shown or added to the list, that tells how narrow a row can get. It
    // is polished first so that style and fonts count in the measure. The range label has an
    // ignored width policy, so the result does not depend on any range's text. The width is taken
    // once and kept.
    ClipRow probe(model_);
    probe.ensurePolished();
    rowWidth_ = probe.minimumSizeHint().width();
}

ClipListPanel::~ClipListPanel() = default;

// Adds the rows' side margins and the scroll bar to the measured row, because the bar takes its
// width from the viewport. With a row of 200 and a bar of 15 the sum is 200 + 6 + 6 + 15 = 227,
// used unless the rest of the panel needs more.
QSize ClipListPanel::minimumSizeHint() const {
    const QSize own = QWidget::minimumSizeHint();
    const QMargins margins = rowsLayout_->contentsMargins();
    const int rows = rowWidth_ + margins.left() + margins.right() + list_->verticalScrollBar()->sizeHint().width();
    return {std::max(own.width(), rows), own.height()};
}

// Walks the layout, so the rows come in display order. The closing stretch has no widget; its null
// pointer fails the cast and is skipped.
std::vector<ClipRow*> ClipListPanel::rows() const {
    std::vector<ClipRow*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = dynamic_cast<ClipRow*>(rowsLayout_->itemAt(i)->widget())) out.push_back(row);
    return out;
}

// Keeps the order of the drop and skips URLs that are not local files, so a mixed drop yields just
// its local part. Null data gives an empty list.
std::vector<QString> ClipListPanel::droppedFiles(const QMimeData* data) {
    std::vector<QString> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    return paths;
}

// Sees the empty state's events before that widget does. True ends the handling here; false passes
// the event on to the widget, as happens with a drag or drop that carries no local file.
bool ClipListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != emptyState_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (droppedFiles(drag->mimeData()).empty()) return false;
        // Qt delivers the later drop only to a widget that accepted the drag on entry.
        drag->acceptProposedAction();
        // No layout sizes the hint, so it must take the size of its current text before it can be
        // centred. In an empty state of 300 by 400, a hint of 120 by 30 goes to (300 - 120) / 2 =
        // 90 and (400 - 30) / 2 = 185.
        dropHint_->adjustSize();
        dropHint_->move((emptyState_->width() - dropHint_->width()) / 2, (emptyState_->height() - dropHint_->height()) / 2);
        dropHint_->show();
        dropHint_->raise();
        return true;
    }
    case QEvent::DragLeave:
        dropHint_->hide();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Hidden before the files are checked, because a drop is not followed by a DragLeave and a
        // refused one would otherwise leave the hint on screen.
        dropHint_->hide();
        const auto files = droppedFiles(drop->mimeData());
        if (files.empty()) return false;
        drop->acceptProposedAction();
        model_.addFiles(files);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Reads the whole state anew, so it can be called after any change and as often as needed. The
// order counts at the end: emptySymbol_ is chosen before applyColours() draws it, and the rows are
// synced whichever page is showing.
void ClipListPanel::refresh() {
    const bool hasCuts = !model_.cuts().empty();
    const bool exporting = model_.isExporting();
    const auto editing = model_.editingEdge();
    const auto count = static_cast<long long>(model_.cuts().size());

    // Without ranges the title carries no count, while the summary in the footer is written for
    // zero as well.
    sectionLabel_->setDetail(hasCuts ? std::optional(QString::fromStdString(L10n::t(countedKey("cut.summary.ranges", count), count)))
                                     : std::nullopt);
    releaseButton_->setVisible(editing.has_value());
    clearRow_->setVisible(hasCuts);
    clearButton_->setEnabled(!exporting);

    emptySymbol_ = model_.hasVideo() ? "scissors" : "film";
    content_->setCurrentWidget(hasCuts ? static_cast<QWidget*>(list_) : emptyState_);
    if (!hasCuts) dropHint_->hide();
    syncRows();

    summary_->setText(QString::fromStdString(
        L10n::t(countedKey("cut.ranges.subtitle", count), count, CutRange::format(model_.programDuration()).toStdString())));
    edgeHint_->setVisible(editing.has_value());
    // Deleting needs a selection and no export in progress; the two export buttons below need the
    // model's consent and no export in progress.
    deleteButton_->setEnabled(model_.selectedCutID().has_value() && !exporting);
    const bool canExport = model_.canExport() && !exporting;
    keepPartsButton_->setEnabled(canExport);
    keepRestButton_->setEnabled(canExport);
    retranslate();
    applyColours();
}

// Reuses the row of each range that is still listed, found by id, and makes rows only for new ids.
// The ids in the list must be distinct, since the map holds one row per id.
void ClipListPanel::syncRows() {
    const auto& cuts = model_.cuts();
    std::map<QUuid, ClipRow*> kept;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        ClipRow* row;
        if (auto it = rowsById_.find(cuts[i].id); it != rowsById_.end()) {
            row = it->second;
            // Taking the matched row out of the old map means that what remains after the loop is
            // exactly the rows whose ranges are gone.
            rowsById_.erase(it);
            rowsLayout_->removeWidget(row);
        } else {
            row = new ClipRow(model_);
        }
        // Positions below i are already final, so inserting at i pushes outdated rows back. From
        // A, B, C to C, A: C goes to 0, giving C, A, B; A goes to 1, and B is left over to be
        // removed below.
        rowsLayout_->insertWidget(static_cast<int>(i), row);
        row->setRange(cuts[i], static_cast<int>(i) + 1);
        row->setVisible(true);
        kept[cuts[i].id] = row;
    }
    for (auto& [id, row] : rowsById_) {
        rowsLayout_->removeWidget(row);
        // Hidden at once but deleted later, because the refresh may have been started from one of
        // this row's own handlers, such as its menu's remove item, which still has to return.
        row->hide();
        row->deleteLater();
    }
    rowsById_ = std::move(kept);
}

// Also picks the empty state's wording by whether a video is open, so it is needed on each refresh
// and not only after a change of language.
void ClipListPanel::retranslate() {
    sectionLabel_->setTitle(listText("cut.ranges"));
    releaseButton_->setToolTip(listText("cut.release.tip"));
    clearButton_->setText(listText("cut.clear.all"));
    clearButton_->setToolTip(listText("cut.clear.all.tip"));
    const bool video = model_.hasVideo();
    emptyTitle_->setText(listText(video ? "cut.ranges.empty.title" : "cut.nofile"));
    emptyBody_->setText(listText(video ? "cut.ranges.empty.body" : "cut.open.body"));
    static_cast<DropHint*>(dropHint_)->setText(listText("cut.drop.hint"));
    edgeHintText_->setText(listText("cut.edge.hint"));
    deleteButton_->setText(listText("cut.delete.selected"));
    deleteButton_->setToolTip(listText("cut.delete.tip"));
    keepPartsButton_->setText(listText("cut.export.parts"));
    keepPartsButton_->setToolTip(listText("cut.export.parts.tip"));
    keepRestButton_->setText(listText("cut.export.rest"));
    // Setting a button's text replaces its shortcut with the text's mnemonic.
    keepRestButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    keepRestButton_->setToolTip(listText("cut.export.rest.tip"));
}

// Icons and pixmaps have their colours drawn in, so they are made again from the current palette.
// The rows are not touched here; they take their colours in ClipRow::setRange().
void ClipListPanel::applyColours() {
    const QPalette& p = palette();
    releaseButton_->setIcon(CutSymbols::icon("xmark.circle.fill", CutTheme::markOut(p), 12));
    listTint(clearButton_, CutTheme::removed(p));
    listTint(deleteButton_, CutTheme::removed(p));
    listTint(keepPartsButton_, CutTheme::ink(p));
    listTint(keepRestButton_, CutTheme::ink(p));
    listSymbol(emptyIcon_, emptySymbol_, CutTheme::inkFaint(p), 26);
    listInk(emptyBody_, CutTheme::inkMuted(p));
    listSymbol(summaryIcon_, "scissors", CutTheme::inkMuted(p), 9);
    listInk(summary_, CutTheme::inkMuted(p));
    listSymbol(edgeHintIcon_, "arrow.left.and.right", CutTheme::accent(p), 9);
    listInk(edgeHintText_, CutTheme::accent(p));
    static_cast<DropHint*>(dropHint_)->applyColours(p);
}

// applyColours() sets palettes on child labels only, never on the panel itself, so it does not
// bring this event back and cause a loop.
void ClipListPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new appearance: the symbols and inks are drawn again in its colours.
    if (event->type() == QEvent::PaletteChange) applyColours();
}

void ClipListPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutTheme::panel(palette()));
}

// A new row has no range yet: its id is null and its times are 0 until setRange() runs, which also
// fills in the texts and symbols.
ClipRow::ClipRow(ClipListModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 7, 8, 7);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    numberLabel_ = new QLabel;
    numberLabel_->setFont(CutTheme::font(9.5, QFont::Bold, true));
    numberLabel_->setFixedWidth(18);
    scissors_ = new QLabel;
    label_ = new RangeLabel;
    label_->setFont(CutTheme::font(10.5, QFont::DemiBold, true));
    // With its width hint ignored, a long label cannot widen the row; it takes the room left over
    // and RangeLabel fits the text into it.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(numberLabel_);
    first->addWidget(scissors_);
    first->addWidget(label_, 1);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(5);
    const QPalette& p = palette();
    inButton_ = new EdgeMarkButton(QStringLiteral("I"), CutTheme::markIn(p), false, QString());
    outButton_ = new EdgeMarkButton(QStringLiteral("O"), CutTheme::markOut(p), false, QString());
    // The callback reads id_ when a time is entered. Capturing the id's value here would fix it at
    // null, as setRange() has not run yet.
    startField_ = new CutTimecodeField(listText("cut.start"), std::nullopt, std::nullopt, true, [this](double seconds) {
        model_.setCutEdgeTime(id_, CutEditEdge::start, seconds);
    });
    endField_ = new CutTimecodeField(listText("cut.end"), std::nullopt, std::nullopt, true, [this](double seconds) {
        model_.setCutEdgeTime(id_, CutEditEdge::end, seconds);
    });
    arrow_ = new QLabel;
    // The last argument is toggleIfSame, passed as true here and in the menu; the button's tooltip
    // changes to the release text while its edge is active.
    connect(inButton_, &QAbstractButton::clicked, this, [this] { model_.beginEditCut(range(), CutEditEdge::start, true); });
    connect(outButton_, &QAbstractButton::clicked, this, [this] { model_.beginEditCut(range(), CutEditEdge::end, true); });
    second->addWidget(inButton_);
    second->addWidget(startField_, 1);
    second->addWidget(arrow_);
    second->addWidget(outButton_);
    second->addWidget(endField_, 1);
    column->addLayout(second);
}

// Built from the row's own copies, so it does not rely on an element of the model's vector still
// being in place.
CutRange ClipRow::range() const { return CutRange(start_, end_, id_); }

// With nothing selected the optional is empty and compares unequal to any id.
bool ClipRow::isSelected() const { return model_.selectedCutID() == id_; }

// Pads to two digits: 3 reads "03", 12 stays "12" and 120 stays "120".
QString ClipRow::numberText() const { return QString::asprintf("%02d", number_); }

QString ClipRow::labelText() const { return range().label(); }

// Takes the 1-based number to show. The id is stored first because isSelected() compares it with
// the model's selection; asked earlier, it would answer for the old id.
void ClipRow::setRange(const CutRange& range, int number) {
    id_ = range.id;
    start_ = range.start;
    end_ = range.end;
    number_ = number;
    const QPalette& p = palette();
    const bool selected = isSelected();
    const auto editing = model_.editingEdge();
    // The model reports one edge without saying whose it is, so it is taken to belong to the
    // selected range; other rows show neither button as active.
    const bool startActive = selected && editing == CutEditEdge::start;
    const bool endActive = selected && editing == CutEditEdge::end;

    numberLabel_->setText(numberText());
    listInk(numberLabel_, selected ? CutTheme::ink(p) : CutTheme::inkFaint(p));
    listSymbol(scissors_, "scissors", CutTheme::markOut(p), 9);
    static_cast<RangeLabel*>(label_)->setWholeText(labelText());
    label_->setToolTip(labelText());
    listInk(label_, CutTheme::ink(p));

    inButton_->setTint(CutTheme::markIn(p));
    inButton_->setActive(startActive);
    inButton_->setToolTip(listText(startActive ? "cut.badge.release.tip" : "cut.badge.start.tip"));
    outButton_->setTint(CutTheme::markOut(p));
    outButton_->setActive(endActive);
    outButton_->setToolTip(listText(endActive ? "cut.badge.release.tip" : "cut.badge.end.tip"));

    startField_->setLabel(listText("cut.start"));
    startField_->setValue(range.start);
    startField_->setAccent(startActive ? std::optional(CutTheme::markIn(p)) : std::nullopt);
    endField_->setLabel(listText("cut.end"));
    endField_->setValue(range.end);
    endField_->setAccent(endActive ? std::optional(CutTheme::markOut(p)) : std::nullopt);
    listSymbol(arrow_, "arrow.right", CutTheme::inkFaint(p), 8);
    update();
}

// A key does three jobs: with "cut." in front it names the text, it finds the icon in
// contextMenuEvent(), and it picks the branch in runMenuItem(). A new item needs all three.
// Release is offered only on the selected row while an edge is being edited.
std::vector<std::pair<const char*, bool>> ClipRow::menuItems() const {
    const bool release = isSelected() && model_.editingEdge().has_value();
    return {{"play", true}, {"badge.start.tip", true}, {"badge.end.tip", true}, {"release", release}, {"", true}, {"remove", true}};
}

// Compares the characters, not the pointers, so a key from any source works. An unknown or empty
// key does nothing.
void ClipRow::runMenuItem(const char* key) {
    const std::string_view k(key);
    if (k == "play") model_.jumpToCut(range());
    else if (k == "badge.start.tip") model_.beginEditCut(range(), CutEditEdge::start, true);
    else if (k == "badge.end.tip") model_.beginEditCut(range(), CutEditEdge::end, true);
    else if (k == "release") model_.releaseEdge();
    else if (k == "remove") model_.removeCut(id_);
}

void ClipRow::contextMenuEvent(QContextMenuEvent* event) {
    static const std::map<std::string_view, const char*> symbols {{"play", "location"}, {"badge.start.tip", "backward.end.fill"},
                                                                  {"badge.end.tip", "forward.end.fill"}, {"release", "xmark.circle"},
                                                                  {"remove", "trash"}};
    QMenu menu(this);
    const QPalette& p = palette();
    for (const auto& [key, shown] : menuItems()) {
        if (!shown) continue;
        if (!*key) {
            menu.addSeparator();
            continue;
        }
        const std::string_view k(key);
        const QColor colour = k == "remove" ? CutTheme::removed(p) : CutTheme::ink(p);
        // An action is named by the key of its text.
        const QString text = QString::fromStdString(L10n::t("cut." + std::string(k)));
        // at() throws for a key without an entry in the table; the separator's empty key never
        // gets this far.
        QAction* action = menu.addAction(CutSymbols::icon(symbols.at(k), colour, 14), text);
        connect(action, &QAction::triggered, this, [this, key] { runMenuItem(key); });
    }
    menu.exec(event->globalPos());
}

// Acts on the press, not the release, and only for the left button; the right one is left to the
// context menu.
void ClipRow::mousePressEvent(QMouseEvent* event) {
    // A click anywhere outside the row's controls.
    if (event->button() == Qt::LeftButton) model_.jumpToCut(range());
    QWidget::mousePressEvent(event);
}

void ClipRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void ClipRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void ClipRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const bool selected = isSelected();
    // Inset by half the pen's width: in a row 100 wide the path runs from 0.5 to 99.5, and the
    // 1-pixel line fills 0 to 100 without being clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    // Selection wins over hovering, so a selected row looks the same with the mouse over it. A row
    // that is neither gets only its outline and shows the panel behind it.
    if (selected) painter.fillPath(shape, CutTheme::panelRaised(p));
    else if (hovering_) painter.fillPath(shape, CutTheme::withOpacity(CutTheme::panelRaised(p), 0.6));
    painter.setPen(QPen(selected ? CutTheme::withOpacity(CutTheme::accent(p), 0.7) : CutTheme::hairline(p), 1));
    painter.drawPath(shape);
}

} // namespace korvessa
