#pragma once
// The find bar of the document pane (field, result counter, previous and next, Done) and the
// find over a deck's text blocks that drives it: hits per block occurrence, ignoring case and
// diacritics, stepped with wrap-around and shown as highlights on both canvases.

#include "Platform/Signal.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvessa {

class DeckCanvas;

class DeckFindBar : public QWidget {
public:
    explicit DeckFindBar(QWidget* parent = nullptr);

    // Heard by the find of the document shown (the document sessions keep one listening).
    Signal<const QString&> onQuery;
    Signal<int> onStep;
    Signal<> onClose;

    void open();
    void showResult(int index, int count);
    void applyLanguage();
    bool hasPending() const { return pending_.isActive(); }
    QLineEdit* field() const { return field_; }
    QLabel* counter() const { return counter_; }
    // Closing from the outside: cancels the pending query, empties and hides the bar.
    void reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
    QLabel* counter_;
    QToolButton* previous_;
    QToolButton* next_;
    QPushButton* done_;
    QTimer pending_;
};

// Folding for find: case and diacritics dropped.
QString foldForFind(const QString& text);

class DeckFind {
public:
    struct Hit {
        int slide = 0; // 0-based
        QRectF rect;   // unit, origin top left
    };

    DeckFind(DeckFindBar* bar, DeckCanvas* operatorCanvas, DeckCanvas* mirrorCanvas);
    // Listens to the bar (it serves the active document); null lets go of it.
    void attach(DeckFindBar* bar);

    // The deck's text is read off the main thread the first time: the hits follow when it is.
    void query(const QString& text);
    void step(int delta);
    void close();
    // Another document was opened: blocks and hits are dropped.
    void documentChanged();
    // The shown slide changed: its hits become the highlights.
    void slideChanged() { applyHighlights(); }
    // The find moved both canvases to another slide: the slide number, notes and status follow.
    Signal<> onMoved;
    const std::vector<Hit>& hits() const { return hits_; }
    // The deck's text is being read for a query.
    bool reading() const { return reading_ != 0; }
    int selected() const { return selected_; }

private:
    void showSelected();
    void applyHighlights();

    DeckFindBar* bar_;
    Connections barLinks_;
    QPointer<DeckCanvas> canvas_;
    QPointer<DeckCanvas> mirror_;
    std::optional<std::vector<std::vector<std::pair<QString, QRectF>>>> blocks_;
    std::optional<QString> waiting_;   // the query asked while the blocks are read
    std::uint64_t reading_ = 0;        // the read whose answer is awaited (0: none)
    std::uint64_t reads_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<Hit> hits_;
    int selected_ = -1;
};

} // namespace korvessa
