#pragma once
// The page on which the host edits the guest quality settings: the hearing card, a preset
// menu, and cards for the program picture guests see, its encoder and the camera asked of
// guests. Every choice goes straight into the settings; `onChange` tells the owner (so a
// running guest session takes it at once). Each showing makes its own pane. Main thread.

#include "Platform/Signal.hpp"

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QWidget;

namespace korvessa {

class GuestQualityPane : public QObject {
    Q_OBJECT
public:
    explicit GuestQualityPane(QObject* parent = nullptr);

    // After any stored change but the hearing switch.
    Signal<> onChange;
    // What turning hearing off stops: the studio's guest monitor unless another is handed in
    // (borrowed, it outlives the pane; tests count the stops).
    struct Monitor {
        virtual ~Monitor() = default;
        virtual void stop() = 0;
    };
    void setMonitor(Monitor* monitor) { monitor_ = monitor; }

    // The five cards, in order: hearing, preset, program, encoder, camera. The pop-ups are
    // named by their settings keys ("korvessa.guest.preset" for the presets).
    std::vector<QWidget*> sections();

    static constexpr const char* presetName = "korvessa.guest.preset";

private:
    QComboBox* menu(const char* key, const std::vector<std::pair<int, QString>>& items, int current);
    void store(QComboBox* popup, const char* key);
    void bitrateChanged(QComboBox* popup);
    void presetChosen(QComboBox* popup);
    void hearChanged(QComboBox* popup);

    std::vector<std::pair<QComboBox*, std::function<int()>>> bound_;
    Monitor* monitor_ = nullptr;
};

} // namespace korvessa
