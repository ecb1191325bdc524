#pragma once
// The 24-point bar along the bottom of the main window: the latest transient message at the
// left (full ink, dimmed six seconds later, kept until the next one, until what it says ends,
// or until the language changes: then a keyed message is written again, a finished one goes)
// and the program's output format at the right.

#include "Korvessa/StudioKit/StatusLine.hpp"
#include "Korvessa/Theme/ThemedView.hpp"

#include <optional>

class QLabel;
class QTimer;

namespace korvessa {

class MainStatusBar : public ThemedView {
public:
    static constexpr int dimAfterMs = 6000;

    explicit MainStatusBar(QWidget* parent = nullptr);

    // A result, warning or error text, already localised; line breaks become spaces.
    void show(const QString& text);
    void show(const StatusText& text);
    // The message goes when it says `key`.
    void end(std::string_view key);
    // After a language change.
    void relocalise();
    void setFormat(int width, int height, int fps);

    QLabel* message() const { return message_; }
    QLabel* format() const { return format_; }
    QLabel* icon() const { return icon_; }
    bool dimmed() const { return dimmed_; }
    QTimer* dimTimer() const { return dimTimer_; }

private:
    void paintMessage();
    void setLine(const QString& text);
    std::optional<StatusText> said_;
    QLabel* message_;
    QLabel* icon_;
    QLabel* format_;
    QTimer* dimTimer_;
    bool dimmed_ = true;
};

} // namespace korvessa
