#include "Korvessa/Decks/DeckFindBar.hpp"

#include "Korvessa/Decks/DeckCanvas.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <utility>

namespace korvessa {

namespace {
QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }
} // namespace

DeckFindBar::DeckFindBar(QWidget* parent) : QWidget(parent) {
    field_ = new QLineEdit(this);
    field_->setFixedWidth(240);
    field_->setClearButtonEnabled(true);
    QFont fieldFont = field_->font();
    fieldFont.setPointSize(13);
    field_->setFont(fieldFont);
    field_->installEventFilter(this);
    counter_ = new QLabel(this);
    QFont counterFont = counter_->font();
    counterFont.setPointSize(12);
    counterFont.setWeight(QFont::Medium);
    counterFont.setStyleHint(QFont::Monospace);
    counter_->setFont(counterFont);
    counter_->setForegroundRole(QPalette::PlaceholderText);
    counter_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    previous_ = new QToolButton(this);
    previous_->setArrowType(Qt::UpArrow);
    previous_->setAutoRaise(true);
    next_ = new QToolButton(this);
    next_->setArrowType(Qt::DownArrow);
    next_->setAutoRaise(true);
    done_ = new QPushButton(this);
    done_->setFlat(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    row->addWidget(field_);
    row->addWidget(counter_);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(done_);
    row->addStretch(1);

    pending_.setSingleShot(true);
    pending_.setInterval(180);
    connect(&pending_, &QTimer::timeout, this, [this] {
        if (onQuery) onQuery(field_->text());
    });
    connect(field_, &QLineEdit::textEdited, this, [this] { pending_.start(); });
    connect(previous_, &QToolButton::clicked, this, [this] { if (onStep) onStep(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { if (onStep) onStep(+1); });
    connect(done_, &QPushButton::clicked, this, [this] { if (onClose) onClose(); });
    applyLanguage();
    hide();
}

void DeckFindBar::applyLanguage() {
    field_->setPlaceholderText(localized("office.find.placeholder"));
    previous_->setToolTip(localized("office.find.previous"));
    previous_->setAccessibleName(localized("office.find.previous"));
    next_->setToolTip(localized("office.find.next"));
    next_->setAccessibleName(localized("office.find.next"));
    done_->setText(localized("office.find.done"));
}

void DeckFindBar::open() {
    show();
    field_->setFocus();
    field_->selectAll();
}

void DeckFindBar::showResult(int index, int count) {
    if (field_->text().isEmpty()) counter_->clear();
    else if (count == 0) counter_->setText(localized("office.find.notFound"));
    else counter_->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(count));
}

void DeckFindBar::reset() {
    pending_.stop();
    field_->clear();
    counter_->clear();
    hide();
    field_->clearFocus();
}

bool DeckFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (pending_.isActive()) {
                pending_.stop();
                if (onQuery) onQuery(field_->text());
            } else if (onStep) {
                onStep(key->modifiers() & Qt::ShiftModifier ? -1 : +1);
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            if (onClose) onClose();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString foldForFind(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out.toCaseFolded();
}

// ---- Find ----------------------------------------------------------------------------------

DeckFind::DeckFind(DeckFindBar* bar, DeckCanvas* operatorCanvas, DeckCanvas* mirrorCanvas)
    : bar_(bar), canvas_(operatorCanvas), mirror_(mirrorCanvas) {
    attach(bar);
}

void DeckFind::attach(DeckFindBar* bar) {
    barLinks_.clear();
    bar_ = bar;
    if (!bar_) return;
    barLinks_ += bar_->onQuery.connect([this](const QString& text) { query(text); });
    barLinks_ += bar_->onStep.connect([this](int d) { step(d); });
    barLinks_ += bar_->onClose.connect([this] { close(); });
}

void DeckFind::query(const QString& text) {
    if (!canvas_) return;
    if (!blocks_) {
        waiting_ = text;
        if (reading_) return;
        reading_ = ++reads_;
        canvas_->requestSearchBlocks(foldForFind, [this, alive = std::weak_ptr<int>(alive_), read = reading_](
                                                      std::vector<std::vector<DeckCanvas::TextRun>> slides) {
            if (!alive.lock() || read != reading_) return;
            reading_ = 0;
            blocks_.emplace();
            for (auto& slide : slides) {
                std::vector<std::pair<QString, QRectF>> folded;
                for (auto& run : slide) folded.emplace_back(std::move(run.text), run.rect);
                blocks_->push_back(std::move(folded));
            }
            if (auto asked = std::exchange(waiting_, std::nullopt)) query(*asked);
        });
        return;
    }
    const QString q = foldForFind(text.trimmed());
    hits_.clear();
    selected_ = -1;
    if (!q.isEmpty()) {
        for (std::size_t s = 0; s < blocks_->size(); ++s)
            for (const auto& [blockText, rect] : (*blocks_)[s])
                for (qsizetype at = blockText.indexOf(q); at >= 0; at = blockText.indexOf(q, at + q.size()))
                    hits_.push_back({static_cast<int>(s), rect});
        const int shown = static_cast<int>(canvas_->index()) - 1;
        for (std::size_t i = 0; i < hits_.size() && selected_ < 0; ++i)
            if (hits_[i].slide >= shown) selected_ = static_cast<int>(i);
        if (selected_ < 0 && !hits_.empty()) selected_ = 0;
    }
    showSelected();
}

void DeckFind::step(int delta) {
    if (hits_.empty()) return;
    const int n = static_cast<int>(hits_.size());
    selected_ = ((selected_ + delta) % n + n) % n;
    showSelected();
}

void DeckFind::showSelected() {
    if (!canvas_) return;
    if (selected_ < 0) {
        if (bar_) bar_->showResult(-1, 0);
        applyHighlights();
        return;
    }
    const auto& hit = hits_[static_cast<std::size_t>(selected_)];
    if (hit.slide != canvas_->index() - 1) {
        canvas_->show(hit.slide);
        if (mirror_) mirror_->show(hit.slide);
        onMoved();
    }
    applyHighlights();
    if (bar_) bar_->showResult(selected_, static_cast<int>(hits_.size()));
}

void DeckFind::applyHighlights() {
    if (!canvas_) return;
    const int shown = static_cast<int>(canvas_->index()) - 1;
    std::vector<QRectF> rects;
    for (const auto& h : hits_)
        if (h.slide == shown) rects.push_back(h.rect);
    std::optional<QRectF> current;
    if (selected_ >= 0 && hits_[static_cast<std::size_t>(selected_)].slide == shown) current = hits_[static_cast<std::size_t>(selected_)].rect;
    for (DeckCanvas* c : {canvas_.data(), mirror_.data()}) {
        if (!c) continue;
        c->highlights = rects;
        c->currentHighlight = current;
        c->update();
    }
}

void DeckFind::close() {
    if (bar_) bar_->reset();
    blocks_.reset();
    waiting_.reset();
    reading_ = 0;
    hits_.clear();
    selected_ = -1;
    applyHighlights();
}

void DeckFind::documentChanged() {
    blocks_.reset();
    waiting_.reset();
    reading_ = 0;
    hits_.clear();
    selected_ = -1;
    applyHighlights();
}

} // namespace korvessa
