#pragma once
// The settings window's live portrait page: made with each window, given what it asks of the
// studio (camera slots of a device, the first slot's device, the microphone taps and the
// studio's own microphone delay), reaching the sources and the sound while `alive` (the root
// that holds them) stands.

#include <QPointer>
#include <QWidget>

#include <vector>

namespace korvessa {

class AudioAssembly;
class SourcesAssembly;

// The page's sections for a new settings window (the previous window's page goes).
std::vector<QWidget*> portraitSettingsSections(SourcesAssembly& sources, AudioAssembly& audio, QPointer<QObject> alive);
// Drops the page (termination): a running test ends and the taps are cleared.
void dropPortraitSettings();

} // namespace korvessa
