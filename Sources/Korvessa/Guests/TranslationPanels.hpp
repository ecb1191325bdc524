#pragma once
// The two small panels of a guest tile's translation buttons: translating what the guest says
// for the host, and what the guest hears of the host. They start nothing themselves: the tile
// connects their reports to the translators. Main thread only.

#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Platform/Signal.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace korvessa {

// Selects the first item carrying `code`; the selection stays when none does.
void selectLanguage(QComboBox* menu, const std::string& code);

class GuestTranslatePanel : public QObject {
public:
    explicit GuestTranslatePanel(GuestTranslator& translator = GuestTranslator::shared(), QObject* parent = nullptr);
    ~GuestTranslatePanel() override;

    std::string slot;
    // A pair asks to start, none to stop.
    Signal<const std::string&, std::optional<std::pair<std::string, std::string>>> onChange;  // slot, pair
    Signal<const std::string&, float> onLevel;                                                 // slot, level

    void show(const GuestTranslator::State& state);
    QWidget* view() const { return view_; }

    QComboBox *from, *to;
    QPushButton* toggle;
    QSlider* level;
    QLabel *levelValue, *heard, *said, *status;

private:
    void toggled();
    GuestTranslator& translator_;
    QWidget* view_;
    bool running_ = false;
};

class HostHearingPanel : public QObject {
public:
    static constexpr const char* targetKey = "korvessa.host.translate.to";

    explicit HostHearingPanel(HostTranslator& translator = HostTranslator::shared(), QObject* parent = nullptr);
    ~HostHearingPanel() override;

    std::string slot;
    // A code asks for translation into it, none for the original voice.
    Signal<const std::string&, std::optional<std::string>> onChange;  // slot, target

    void show(const HostTranslator::State& state);
    QWidget* view() const { return view_; }

    QPushButton *original, *translated;  // one checked at a time
    QComboBox *from, *to;
    QSlider* level;
    QLabel *levelValue, *heard, *said, *status;

private:
    void changed();
    HostTranslator& translator_;
    QWidget* view_;
    bool shown_ = false;
};

} // namespace korvessa
