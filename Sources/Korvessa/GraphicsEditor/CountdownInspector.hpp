#pragma once
// The countdown section of the layer inspector: display format, run mode, length, pause between
// runs, hiding at zero, and restarting the clock of the selected countdown. A change of the run,
// the length or the pause restarts the clock; a change of format or hiding alone does not.
// Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class DurationInput;
class GraphicsDesk;

class CountdownInspector final : public QWidget {
public:
    CountdownInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    // A countdown layer without settings is edited as these.
    static ShowCountdown defaults();
    // The units its length is entered in.
    static std::vector<ShowCountdownUnit> units(ShowCountdownFormat format);
    // The run, the length or the pause changed (or there were no settings): the clock starts over.
    static bool restarts(const std::optional<ShowCountdown>& before, const ShowCountdown& after);

    void load();
    void applyLanguage();
    void changeCountdown();
    void restartClock();

    QComboBox* countdownFormat = nullptr;
    QComboBox* countdownRun = nullptr;
    DurationInput* countdownDuration = nullptr;
    QLineEdit* countdownRest = nullptr;
    QCheckBox* countdownHide = nullptr;
    QPushButton* countdownRestart = nullptr;

private:
    std::optional<ShowGraphic> target() const;
    void showRunControls(ShowCountdownRun run);
    void fillTitles();

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    QWidget* restRow_ = nullptr;
    bool loading_ = false;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
