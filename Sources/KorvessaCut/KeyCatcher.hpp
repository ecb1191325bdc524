#pragma once
// An invisible view behind the editor's content that holds the keyboard focus whenever nothing
// else in the editor wants it, and hands the transport keys (Home, End, Left, Right) to its
// handler. Those four keys stop here, handled or not; every other key goes on to the parent.

#include <QWidget>

#include <functional>

namespace korvessa {

class KeyCatcher : public QWidget {
public:
    using KeyHandler = std::function<void(int key, Qt::KeyboardModifiers modifiers)>;

    explicit KeyCatcher(QWidget* parent = nullptr);

    void setOnKey(KeyHandler handler) { onKey_ = std::move(handler); }
    static bool isTransportKey(int key);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    KeyHandler onKey_;
};

} // namespace korvessa
