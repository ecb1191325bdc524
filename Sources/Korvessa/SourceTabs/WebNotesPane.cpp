/*
 * Builds a fixed-height panel with a header row of labels and two buttons above a read-only text
 * view. Clicks leave only as the onPick and onClear signals; the owner answers through setPicking
 * and setText. The empty note lies over the text view, and its visibility follows the last text
 * set. Label and button wording comes from applyLanguage, which the constructor runs and which can
 * run again after a language change.
 */
#include "Korvessa/SourceTabs/WebNotesPane.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvessa {
namespace {

QString notesText(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

WebNotesPane::WebNotesPane(QWidget* parent)
    : QFrame(parent), title_(new QLabel), local_(new QLabel), pick_(new QPushButton), clear_(new QPushButton),
      textView_(new QPlainTextEdit), empty_(new QLabel) {
    setObjectName("webNotesPane");
    // The page above keeps the rest of the height.
    setFixedHeight(170);
    // The selector matches the object name set above, so the style reaches this frame and not its
    // children.
    setStyleSheet("#webNotesPane { border-radius: 10px; background: palette(alternate-base); }");
    QFont titleFont = title_->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    QFont small = local_->font();
    small.setPixelSize(11);
    local_->setFont(small);
    local_->setEnabled(false);
    for (QPushButton* button : {pick_, clear_}) {
        QFont font = button->font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        button->setFont(font);
    }
    pick_->setObjectName("webNotesPick");
    clear_->setObjectName("webNotesClear");
    connect(pick_, &QPushButton::clicked, this, [this] { onPick(); });
    connect(clear_, &QPushButton::clicked, this, [this] { onClear(); });
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title_);
    // The stretch gives this label the spare width, which keeps the buttons at the far end.
    header->addWidget(local_, 1);
    header->addWidget(pick_);
    header->addWidget(clear_);
    textView_->setReadOnly(true);
    textView_->setFrameShape(QFrame::NoFrame);
    QFont body = textView_->font();
    body.setPixelSize(15);
    textView_->setFont(body);
    textView_->setMinimumHeight(80);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setEnabled(false);
    auto* stack = new QGridLayout;
    stack->addWidget(textView_, 0, 0);
    // Same grid cell as the text view, so the note overlays it and hiding the note moves nothing.
    stack->addWidget(empty_, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 4);
    layout->setSpacing(6);
    layout->addLayout(header);
    layout->addLayout(stack, 1);
    applyLanguage();
    setText({});
}

void WebNotesPane::setText(const std::string& text) {
    const QString shown = QString::fromStdString(text);
    textView_->setPlainText(shown);
    textView_->moveCursor(QTextCursor::Start);
    // Judged on the trimmed text: a lone line break shows the note, though text() still returns
    // it.
    empty_->setVisible(shown.trimmed().isEmpty());
}

QString WebNotesPane::text() const { return textView_->toPlainText(); }

// isHidden reads the note's own flag, so the answer holds even while the pane or its window is not
// shown; isVisible would be false then.
bool WebNotesPane::showsEmptyNote() const { return !empty_->isHidden(); }

// Emits no signal, so the owner can call it from an onPick handler without a loop.
void WebNotesPane::setPicking(bool picking) {
    picking_ = picking;
    pick_->setText(notesText(picking ? "web.notes.cancel" : "web.notes.pick"));
}

void WebNotesPane::applyLanguage() {
    title_->setText(notesText("web.notes.title"));
    local_->setText(notesText("web.notes.local"));
    empty_->setText(notesText("web.notes.empty"));
    pick_->setToolTip(notesText("web.notes.pick.tip"));
    clear_->setText(notesText("web.notes.clear"));
    clear_->setToolTip(notesText("web.notes.clear.tip"));
    // Sets the pick button's text from the kept state, so a language change during a pick keeps
    // the cancel wording.
    setPicking(picking_);
}

} // namespace korvessa
