#pragma once
// The be-right-back state of the program: its two settings, the card laid over both programs
// while the operator is away (a translucent veil with a cup symbol and a message), and the
// switch that mutes the microphone on the way out and gives it back on return.

#include <QImage>
#include <QSizeF>

#include <functional>
#include <optional>
#include <string>

namespace korvessa {

namespace AwayScreen {

inline constexpr const char* messageKey = "korvessa.away.message";
inline constexpr const char* mutesKey = "korvessa.away.mutes";

// The saved message, trimmed; "away.default" when there is none.
std::string message();
// The saved choice when it is a Boolean; on otherwise.
bool mutesMic();
// The card at `size` points (one pixel per point); none for sides of 2 or less. Main thread.
// The same size (whole points) and message give the same picture again.
std::optional<QImage> card(QSizeF size, const std::string& message);

// The away state the owner keeps; not saved, off at launch.
class Switch {
public:
    // Turns the state over and returns the status line ("away.on" / "away.off"). Turning on
    // mutes an unmuted microphone when the setting asks; turning off unmutes it only when this
    // switch muted it.
    std::string toggle(const std::function<bool()>& micMuted, const std::function<void(bool)>& setMicMuted);
    bool on() const { return on_; }

private:
    bool on_ = false;
    bool mutedMic_ = false;
};

} // namespace AwayScreen

} // namespace korvessa
