#pragma once
// The small form that sets up and switches call translation: the languages of both directions,
// the level of the far side's own voice, the two options, start/stop, the install button and
// the live lines of what the far side said, its translation and the state.

#include <QWidget>

#include "Platform/Signal.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace korvessa {

class CallTranslator;
class UserDefaults;

class CallTranslatePanel final : public QWidget {
public:
    // `languages`: (code, name) in menu order.
    CallTranslatePanel(CallTranslator& translator, UserDefaults& defaults,
                       std::vector<std::pair<std::string, std::string>> languages, QWidget* parent = nullptr);

    // Asked to install the virtual devices.
    Signal<> onInstall;
    // Brings every control up to date with the call translator and its lanes.
    void refresh();

private:
    void storeLanguages();
    void toggled();
    static void select(QComboBox* menu, const std::string& code);
    static std::string code(const QComboBox* menu);

    CallTranslator& translator_;
    UserDefaults& defaults_;
    QComboBox *farFrom_, *farTo_, *youFrom_, *youTo_;
    QPushButton *toggle_, *install_;
    QLabel *device_, *heard_, *said_, *status_, *levelValue_;
    QCheckBox *route_, *mix_;
    QSlider* level_;
    bool running_ = false;
};

} // namespace korvessa
