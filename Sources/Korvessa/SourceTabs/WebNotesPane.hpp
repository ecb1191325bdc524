#pragma once
// The presenter's notes under the web page: the text of the page element picked as speaker notes,
// with buttons to pick that element and to forget it. Only the presenter sees it.

#include "Platform/Signal.hpp"

#include <QFrame>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace korvessa {

class WebNotesPane : public QFrame {
public:
    explicit WebNotesPane(QWidget* parent = nullptr);

    // The pick and the forget buttons were clicked.
    Signal<> onPick;
    Signal<> onClear;

    // Shows the text from its start; the empty note shows while it has nothing but white space.
    void setText(const std::string& text);
    QString text() const;
    bool showsEmptyNote() const;
    // A notes pick runs: the pick button offers to cancel it.
    void setPicking(bool picking);
    bool picking() const { return picking_; }
    QPushButton* pickButton() const { return pick_; }
    QPushButton* clearButton() const { return clear_; }
    void applyLanguage();

private:
    QLabel* title_;
    QLabel* local_;
    QPushButton* pick_;
    QPushButton* clear_;
    QPlainTextEdit* textView_;
    QLabel* empty_;
    bool picking_ = false;
};

} // namespace korvessa
