/*
 * Builds a column of text and layout controls and carries values both ways between them and the
 * selected overlay. Loading takes a copy of the layer from the store, hides the controls its kind
 * has no use for, then fills them all, hidden ones included. Edits run the other way: a handler
 * reads a whole group of controls and writes it to the layer through mutateSelected, so a control
 * must hold the layer's value before its group is saved. The flag loading_ is up while controls
 * are filled, and the text, colour, style and word savers return at once while it is.
 */
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/OverlayTextView.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {
namespace {

// Reads a decimal with either a comma or a point: "1,5" and " 1.5 " both give 1.5, while "1,234.5"
// turns into "1.234.5" and fails. Empty or unreadable text gives nullopt, and the caller picks the
// fallback.
std::optional<double> number(const QLineEdit* field) {
    bool ok = false;
    const double value = field->text().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// %g keeps six significant digits and drops trailing zeros, so 2.0 shows as "2" and 2.50 as "2.5".
QString shown(double value) { return QString::asprintf("%g", value); }

// Turns a list row into an enum value by position, for lists of three rows. An empty choice, row
// -1, becomes 0.
template <typename Enum> Enum itemOf(const QComboBox* popup) {
    return static_cast<Enum>(std::clamp(popup->currentIndex(), 0, 2));
}

} // namespace

// Creates the controls, lays them out, fills their lists and texts, and connects the handlers
// last, so that nothing set up here is saved to a layer.
LayerTextInspector::LayerTextInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    place = new QComboBox(this);
    titleField = new QLineEdit(this);
    subtitleField = new QLineEdit(this);
    urlField = new QLineEdit(this);
    holdField = new QLineEdit(this);
    gapField = new QLineEdit(this);
    fonts = new QComboBox(this);
    sizeField = new QLineEdit(this);
    sizeField->setFixedWidth(48);
    smaller = new QPushButton(this);
    bigger = new QPushButton(this);
    overlayTextColor = new ColorWell(this);
    overlayBarColor = new ColorWell(this);
    align = new QComboBox(this);
    wordList = new QComboBox(this);
    wordColor = new ColorWell(this);
    wordFonts = new QComboBox(this);
    flow = new QComboBox(this);
    speed = new ValueSlider(10, 400, this);
    speed->setValue(80);
    overlayFit = new QComboBox(this);

    stack->addWidget(place);
    stack->addWidget(sideBySide(this, {holdField, gapField}, {.centred = false, .stretch = false}));
    stack->addWidget(titleField);
    stack->addWidget(subtitleField);
    stack->addWidget(urlField);
    fontCaption_ = caption("graphics.font", this);
    stack->addWidget(fontCaption_);
    stack->addWidget(fonts);
    sizeRow_ = sideBySide(this, {sizeField, smaller, bigger}, {.centred = false, .stretch = false});
    stack->addWidget(sizeRow_);
    // The bar colour sits inside the colour row: hiding this row leaves the text colour, while
    // hiding colourRow_ takes both away.
    barRow_ = labelled("graphics.barColor", overlayBarColor, this);
    colourRow_ = sideBySide(this, {labelled("graphics.textColor", overlayTextColor, this), barRow_}, {.centred = false, .stretch = false});
    stack->addWidget(colourRow_);
    alignCaption_ = caption("studio.align", this);
    stack->addWidget(alignCaption_);
    stack->addWidget(align);
    wordCaption_ = caption("studio.word", this);
    stack->addWidget(wordCaption_);
    wordRow_ = sideBySide(this, {wordList, wordColor}, {.centred = false, .stretch = false});
    stack->addWidget(wordRow_);
    stack->addWidget(wordFonts);
    flowCaption_ = caption("studio.flow", this);
    stack->addWidget(flowCaption_);
    stack->addWidget(flow);
    speedRow_ = labelled("studio.speed", speed, this);
    stack->addWidget(speedRow_);
    stack->addWidget(overlayFit);
    // Both font lists need their first row before fillTitles runs, because it only renames row 0.
    fillFonts(fonts);
    fillFonts(wordFonts);
    fillTitles();

    // editingFinished comes on Return and again when the field loses focus, even if nothing was
    // typed. The modified flag lets one edit save once: it is cleared before saving, so the second
    // signal finds nothing to do.
    for (QLineEdit* field : {titleField, subtitleField, urlField, sizeField, holdField, gapField})
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified()) {
                field->setModified(false);
                saveText();
            }
        });
    for (ColorWell* well : {overlayTextColor, overlayBarColor}) controlLinks_ += well->onChange.connect([this] { changeOverlayColors(); });
    // activated comes only from a user's choice and not from setCurrentIndex, so load() can set
    // these lists without starting a save.
    for (QComboBox* popup : {align, flow, overlayFit, fonts}) connect(popup, &QComboBox::activated, this, [this] { changeStyle(); });
    controlLinks_ += speed->onChange.connect([this] { changeStyle(); });
    connect(place, &QComboBox::activated, this, [this] { changePlace(); });
    connect(wordList, &QComboBox::activated, this, [this] { pickWord(); });
    connect(wordFonts, &QComboBox::activated, this, [this] { applyWord(); });
    controlLinks_ += wordColor->onChange.connect([this] { applyWord(); });
    connect(smaller, &QPushButton::clicked, this, [this] { shrinkOverlayText(); });
    connect(bigger, &QPushButton::clicked, this, [this] { growOverlayText(); });
}

// Row 0 is the system font, which the savers store as an empty name. Clearing drops the former
// choice, so a caller that refills a list in use has to select the font again.
void LayerTextInspector::fillFonts(QComboBox* popup) {
    const QSignalBlocker quiet(popup);
    popup->clear();
    popup->addItem(qs(L10n::t("graphics.systemFont")));
    // The separator takes a row of its own, so the first family is at row 2.
    popup->insertSeparator(1);
    for (const QString& family : QFontDatabase::families()) popup->addItem(family);
}

void LayerTextInspector::selectFont(QComboBox* popup, const std::string& name) {
    const QSignalBlocker quiet(popup);
    if (name.empty()) {
        popup->setCurrentIndex(0);
        return;
    }
    // The search skips row 0, so a family that happens to share the translated system font text is
    // not mistaken for it.
    const QString family = qs(name);
    for (int i = 1; i < popup->count(); ++i)
        if (popup->itemText(i) == family) {
            popup->setCurrentIndex(i);
            return;
        }
    // A font that is not installed still gets a row, because changeStyle and applyWord read the
    // name back from the list. Without it, changing only the alignment would replace the layer's
    // font.
    popup->addItem(family);
    popup->setCurrentIndex(popup->count() - 1);
}

// Sets the texts that depend on the language. It serves both the constructor and a language
// change, so it has to keep the current choice of every list it touches.
void LayerTextInspector::fillTitles() {
    titleField->setPlaceholderText(qs(L10n::t("graphics.title.placeholder")));
    subtitleField->setPlaceholderText(qs(L10n::t("graphics.subtitle.placeholder")));
    urlField->setPlaceholderText(qs(L10n::t("graphics.url.placeholder")));
    sizeField->setPlaceholderText(qs(L10n::t("graphics.size")));
    holdField->setPlaceholderText(qs(L10n::t("graphics.hold")));
    gapField->setPlaceholderText(qs(L10n::t("graphics.repeatGap")));
    place->setToolTip(qs(L10n::t("graphics.place.hint")));
    smaller->setText(qs(L10n::t("graphics.smaller")));
    bigger->setText(qs(L10n::t("graphics.bigger")));
    fonts->setItemText(0, qs(L10n::t("graphics.systemFont")));
    wordFonts->setItemText(0, qs(L10n::t("graphics.systemFont")));
    const auto refill = [](QComboBox* popup, std::initializer_list<const char*> keys) {
        const QSignalBlocker quiet(popup);
        // On the first run the list is empty and this is -1, which leaves nothing chosen until
        // load(); itemOf reads that as 0. Later runs restore the row the user had.
        const int was = popup->currentIndex();
        popup->clear();
        for (const char* key : keys) popup->addItem(qs(L10n::t(key)));
        popup->setCurrentIndex(was);
    };
    // The keys must stay in the order of the enum values, since load() casts the value to a row
    // and itemOf casts the row back.
    refill(align, {"graphics.align.left", "graphics.align.center", "graphics.align.right"});
    refill(flow, {"graphics.flow.none", "graphics.flow.ltr", "graphics.flow.rtl"});
    refill(overlayFit, {"graphics.fill", "graphics.fit", "graphics.stretch"});
}

// Loading comes last because fillTitles resets the title placeholder, which showFor words
// differently for a countdown, and because the place list holds a translated row of its own.
void LayerTextInspector::applyLanguage() {
    fillTitles();
    relabel(this);
    load();
}

// Looks the selected layer up in the current set and returns a copy; changing the copy does not
// change the store. Gives nullopt when nothing is selected or the selected id is not among the
// set's overlays.
std::optional<ShowGraphic> LayerTextInspector::target() const {
    if (desk_.selectedID.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (g.id == desk_.selectedID) return g;
    return std::nullopt;
}

// Decides visibility from the layer's kind and, for widgets, from the widget kind. A countdown,
// for example, shows its label, font, size, alignment and text colour but no subtitle, movement or
// bar colour; a QR widget shows title, subtitle and link but no font or colours. Place, hold and
// gap are left alone here and stay for every kind.
void LayerTextInspector::showFor(const ShowGraphic& g) {
    const bool text = g.kind == ShowGraphicKind::text, picture = g.kind == ShowGraphicKind::image;
    const bool widget = g.kind == ShowGraphicKind::widget;
    const auto is = [&](ShowWidgetKind kind) { return widget && g.widget == kind; };
    const bool timeWidget = is(ShowWidgetKind::clock) || is(ShowWidgetKind::date) || is(ShowWidgetKind::dateTime) || is(ShowWidgetKind::countdown);
    const bool countdown = is(ShowWidgetKind::countdown), ticker = is(ShowWidgetKind::ticker);
    titleField->setVisible(text || countdown || (widget && !timeWidget));
    titleField->setPlaceholderText(qs(L10n::t(countdown ? "countdown.label" : "graphics.title.placeholder")));
    subtitleField->setVisible(widget && !ticker && !countdown);
    urlField->setVisible(is(ShowWidgetKind::qr) || is(ShowWidgetKind::social));
    const bool fontsShown = text || ticker || timeWidget;
    for (QWidget* w : {fontCaption_, static_cast<QWidget*>(fonts), sizeRow_}) w->setVisible(fontsShown);
    for (QWidget* w : {alignCaption_, static_cast<QWidget*>(align)}) w->setVisible(text || ticker || countdown);
    for (QWidget* w : {wordCaption_, wordRow_, static_cast<QWidget*>(wordFonts)}) w->setVisible(text);
    for (QWidget* w : {flowCaption_, static_cast<QWidget*>(flow), speedRow_}) w->setVisible(text || ticker);
    colourRow_->setVisible(text || (widget && !is(ShowWidgetKind::logoBug) && !is(ShowWidgetKind::qr)));
    // For a picture this asks for the bar row to be visible, yet it stays out of sight because the
    // colour row around it is hidden.
    barRow_->setVisible(!text && !countdown);
    overlayFit->setVisible(picture);
}

// Fills every control from the stored layer, or hides the whole inspector when there is none. In
// that case the controls keep their old values, and the savers do nothing because target() is
// empty too.
void LayerTextInspector::load() {
    const ShowSetGraphics set = store_.graphics(desk_.setID);
    const auto layer = target();
    setVisible(layer.has_value());
    if (!layer) return;
    showFor(*layer);
    // Raised before the first value is set and lowered after the last, the word controls included.
    // A colour well or slider that reports in between would otherwise save a mix of the new
    // layer's values and the previous one's.
    loading_ = true;
    titleField->setText(qs(layer->title));
    subtitleField->setText(qs(layer->subtitle));
    urlField->setText(qs(layer->url));
    sizeField->setText(shown(std::round(layer->fontSize)));
    holdField->setText(shown(layer->holdSeconds));
    gapField->setText(shown(layer->gapSeconds));
    // The texts came from the store, so merely passing through a field must not count as an edit.
    for (QLineEdit* field : {titleField, subtitleField, urlField, sizeField, holdField, gapField}) field->setModified(false);
    overlayTextColor->setHex(layer->colorHex);
    overlayBarColor->setHex(layer->barHex);
    align->setCurrentIndex(static_cast<int>(layer->align));
    flow->setCurrentIndex(static_cast<int>(layer->flow));
    overlayFit->setCurrentIndex(static_cast<int>(layer->overlayFit));
    speed->setValue(layer->flowSpeed);
    selectFont(fonts, layer->fontName);
    rebuildPlace(set);
    rebuildWords(*layer);
    loading_ = false;
}

// Lists the scene at row 0 and box i at row i + 1, each with its id as item data. changePlace
// stores that data as the layer's boxID, so the scene's id is the empty string.
void LayerTextInspector::rebuildPlace(const ShowSetGraphics& set) {
    const QSignalBlocker quiet(place);
    place->clear();
    place->addItem(qs(L10n::t("graphics.place.scene")), QString());
    for (std::size_t i = 0; i < desk_.boxes.size(); ++i)
        place->addItem(qs(ShowContainers::title(desk_.boxes[i], static_cast<int>(i))), qs(desk_.boxes[i].id));
    std::string boxID;
    for (const ShowGraphic& g : set.overlays)
        if (g.id == desk_.selectedID) boxID = g.boxID;
    // Row 0 stands unless the box is found: a box at index 2 gives row 3. A boxID that matches no
    // box on the desk shows as the scene, while the stored value stays as it is.
    int chosen = 0;
    if (!boxID.empty())
        for (std::size_t i = 0; i < desk_.boxes.size(); ++i)
            if (desk_.boxes[i].id == boxID) {
                chosen = static_cast<int>(i) + 1;
                break;
            }
    place->setCurrentIndex(chosen);
}

// Lists the layer's words and shows the first one's font and colour, so each load moves the choice
// back to the first word. It relies on load() holding loading_ up, since the blocker here covers
// only the list and not the colour well.
void LayerTextInspector::rebuildWords(const ShowGraphic& layer) {
    const QSignalBlocker quiet(wordList);
    wordList->clear();
    // A layer without stored spans gets its words worked out from the title and the layer's own
    // style. They serve the list only; nothing is written to the store.
    const std::vector<ShowTextSpan> words =
        layer.spans.empty() ? ShowGraphic::spansFrom(layer.title, layer.fontName, layer.fontSize, layer.colorHex) : layer.spans;
    if (words.empty()) {
        // With no words, a single caption row stands in, and the word font and colour keep what
        // they showed.
        wordList->addItem(qs(L10n::t("graphics.word")));
        return;
    }
    // A word that ends its line carries the break; the list shows it on one line.
    for (const ShowTextSpan& word : words) wordList->addItem(qs(word.text).simplified());
    wordList->setCurrentIndex(0);
    selectFont(wordFonts, words.front().fontName);
    wordColor->setHex(words.front().colorHex);
}

void LayerTextInspector::redrawCanvas() {
    if (korvessa::GraphicsCanvasView* canvas = desk_.canvas()) canvas->updateFront();
}

// Saves all six text fields together, whichever one was edited. An unreadable size falls back to
// the layer's own, while an unreadable or empty hold or gap becomes 0.
void LayerTextInspector::saveText() {
    if (loading_) return;
    const auto layer = target();
    if (!layer) return;
    const std::string title = titleField->text().toStdString();
    const std::string subtitle = subtitleField->text().toStdString();
    const std::string url = urlField->text().toStdString();
    const double size = number(sizeField).value_or(layer->fontSize);
    const double hold = number(holdField).value_or(0);
    const double gap = number(gapField).value_or(0);
    const Size parent = parentSize(desk_, *layer);
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        const double old = g.fontSize;
        // Compared before the title is overwritten, because the fitting below depends on whether
        // the text changed.
        const bool retitled = g.title != title;
        g.title = title;
        g.subtitle = subtitle;
        g.url = url;
        g.holdSeconds = hold;
        g.gapSeconds = gap;
        // The spans are synced after the new title is in place and before scaling and fitting, so
        // those steps work on the words of the new text.
        g.syncSpans();
        // A change from 40 to 50 gives 1.25, and scaleFonts applies it as a ratio. The divisor is
        // never under 8, so a stored size of 0 cannot divide by zero; a difference of 0.001 or
        // less counts as no change.
        const double factor = size / std::max(old, 8.0);
        const bool resized = std::abs(factor - 1) > 0.001;
        if (resized) ShowTextFitting::scaleFonts(g, factor);
        // Text typed here fits its box as text typed on the canvas does; a new size only grows it.
        if (g.kind == ShowGraphicKind::text) {
            if (retitled) ShowTextFitting::hugText(g, parent);
            else if (resized) ShowTextFitting::fitText(g, parent);
        }
    });
    // The reload waits while text is being edited on the canvas, so the desk is not rebuilt under
    // an open editor. With no canvas it goes ahead.
    if (korvessa::GraphicsCanvasView* canvas = desk_.canvas(); !canvas || !canvas->isEditing()) desk_.reload();
}

void LayerTextInspector::changeOverlayColors() {
    if (loading_) return;
    const std::string text = overlayTextColor->hex(), bar = overlayBarColor->hex();
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        // Words take the layer's colour only when that colour really changed; otherwise their own
        // colours survive. The test needs the old colorHex, so it has to come before the
        // assignment below.
        if (g.kind == ShowGraphicKind::text && text != g.colorHex)
            for (ShowTextSpan& span : g.spans) span.colorHex = text;
        g.colorHex = text;
        g.barHex = bar;
    });
}

// Saves alignment, movement, picture fit, speed and font in one edit, whichever of them was
// touched.
void LayerTextInspector::changeStyle() {
    if (loading_) return;
    const std::string font = fonts->currentIndex() > 0 ? fonts->currentText().toStdString() : std::string();
    const auto a = itemOf<ShowTextAlign>(align);
    const auto f = itemOf<ShowTextFlow>(flow);
    const auto fit = itemOf<ShowFitMode>(overlayFit);
    const double pace = speed->value();
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        g.align = a;
        g.flow = f;
        g.overlayFit = fit;
        g.flowSpeed = pace;
        // A new layer font replaces the font of every word. Without this test, moving the speed
        // slider would wipe out fonts given to single words.
        if (font != g.fontName) {
            g.fontName = font;
            for (ShowTextSpan& span : g.spans) span.fontName = font;
        }
    });
    redrawCanvas();
}

// Moves the layer to the scene or into a box while keeping its place on the scene.
void LayerTextInspector::changePlace() {
    const auto layer = target();
    if (!layer) return;
    const std::string parent = place->currentData().toString().toStdString();
    const GraphicsCanvasView& canvas = desk_.view();
    // The copy still has the old boxID, so sceneRect measures where the layer is now, and
    // placedNorm expresses that rectangle relative to the new parent. Both are worked out before
    // the edit, which then changes parent and rectangle together.
    const Rect norm = canvas.placedNorm(canvas.sceneRect(*layer), parent);
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        g.boxID = parent;
        g.norm = norm;
    });
}

// Shows the chosen word's font, colour and size, and selects the word on the canvas if its layer
// is open for editing there. It writes nothing to the layer.
void LayerTextInspector::pickWord() {
    const auto layer = target();
    const int i = wordList->currentIndex();
    // The list may hold words worked out from the title, or the caption row, while the layer has
    // no spans, so the row is checked against the stored ones.
    if (!layer || i < 0 || i >= static_cast<int>(layer->spans.size())) return;
    const ShowTextSpan& word = layer->spans[i];
    loading_ = true;
    selectFont(wordFonts, word.fontName);
    wordColor->setHex(word.colorHex);
    // applyWord reads the size from this field, so putting the word's size here lets a later
    // colour change keep it.
    sizeField->setText(shown(std::round(word.fontSize)));
    sizeField->setModified(false);
    loading_ = false;
    // The word being typed is selected in the open editor, so the next change is seen on it.
    GraphicsCanvasView& canvas = desk_.view();
    if (!canvas.isEditing() || canvas.editingID != layer->id || !canvas.editor()) return;
    const auto range = layer->spanRange(i);
    if (!range || range->length == 0) return;
    // This cursor is separate from the one on screen, which moves only at setTextCursor. For
    // location 6 and length 5 in "Hello world" it steps 6 characters, then extends by 5 and holds
    // "world".
    QTextCursor cursor(canvas.editor()->document());
    // The runs count characters as the reader sees them, as the cursor steps.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, static_cast<int>(range->location));
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, static_cast<int>(range->length));
    // movePosition stops at the end of the document, so a range beyond the text can leave nothing
    // selected; the user's cursor then stays put.
    if (cursor.hasSelection()) canvas.editor()->setTextCursor(cursor);
}

// Gives the word chosen in the list the font, colour and size now shown. Without a readable size,
// it takes the layer's size.
void LayerTextInspector::applyWord() {
    if (loading_) return;
    const auto layer = target();
    if (!layer) return;
    const int i = wordList->currentIndex();
    const std::string font = wordFonts->currentIndex() > 0 ? wordFonts->currentText().toStdString() : std::string();
    const std::string color = wordColor->hex();
    const double size = number(sizeField).value_or(layer->fontSize);
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        // Syncing first gives the row an up-to-date list of spans to point into. The bounds check
        // must follow it, since the number of spans may have changed.
        g.syncSpans();
        if (i < 0 || i >= static_cast<int>(g.spans.size())) return;
        g.spans[i].fontName = font;
        g.spans[i].colorHex = color;
        g.spans[i].fontSize = size;
    });
    redrawCanvas();
}

// Sizing by button goes through the canvas and does nothing without one. As factors, 0.88 here and
// 1.14 in growOverlayText nearly cancel out: their product is 1.0032.
void LayerTextInspector::shrinkOverlayText() {
    if (korvessa::GraphicsCanvasView* canvas = desk_.canvas()) canvas->bumpFont(0.88);
}

void LayerTextInspector::growOverlayText() {
    if (korvessa::GraphicsCanvasView* canvas = desk_.canvas()) canvas->bumpFont(1.14);
}

} // namespace korvessa::graphicseditor
