#pragma once
// The 40-point bar across the top of the main window: the title with the active scene's name,
// the three live badges (virtual camera, recording, streaming) and the guest button. Dragging
// it moves the window; a double click acts like one on a title bar.

#include "Korvessa/Theme/ThemedView.hpp"
#include "Platform/Signal.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace korvessa {

class LiveBadge;

class MainTitleStrip : public ThemedView {
public:
    static constexpr const char* doubleClickActionKey = "AppleActionOnDoubleClick";

    explicit MainTitleStrip(QWidget* parent = nullptr);

    LiveBadge* camera;
    LiveBadge* record;
    LiveBadge* stream;
    QPushButton* guest;
    // The guest button was pressed.
    Signal<> onGuest;

    void setTitle(const QString& title, const QString& scene);
    QLabel* titleLabel() const { return title_; }
    // What a double click does, from the setting ("Maximize" when absent).
    enum class DoubleClick { zoom, minimize, none };
    static DoubleClick doubleClickAction();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeTitle();

    QLabel* title_;
    QHBoxLayout* badges_ = nullptr;
};

} // namespace korvessa
