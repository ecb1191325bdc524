#pragma once
// The borderless window of the program output and of the standby screen: it never takes focus
// or input, bypasses the window manager, cannot be minimised and may lie off every screen.
// `SlideOutput` keeps the program output window that hosts the stage board, sized for the
// output picture and parked so that only a one-point column of it lies on its screen.

#include <memory>

#include <QWidget>

#include "KorvessaCore/BoardGeometry/BoardGeometry.hpp"

namespace korvessa {

class StageWindow : public QWidget {
public:
    explicit StageWindow(QWidget* content = nullptr);
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Sizes and parks the window for an output of `size` pixels and orders it back; answers
    // the pixel size the window shows.
    QSize placeForCamera(QSize size);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

class SlideOutput {
public:
    explicit SlideOutput(QWidget* content);
    StageWindow& window() const { return *window_; }

private:
    std::unique_ptr<StageWindow> window_;
};

} // namespace korvessa
