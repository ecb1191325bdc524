#pragma once
// How the composition root builds the settings and mixer windows over the studio's parts.

#include "Korvessa/Shell/SettingsAssembly.hpp"

#include <memory>

namespace korvessa {

class AppDelegate;
class SettingsAudio;
class AudioMixerStrip;
class DualSettingsPane;
struct SettingsProviders;

// The settings pages' providers over the studio's parts; a part the studio lacks keeps its
// stand-in.
SettingsProviders settingsProviders(AppDelegate& delegate);
// The audio page's provider over the studio's desk (also what the mixer window's strip reaches).
std::shared_ptr<SettingsAudio> audioProvider(AppDelegate& delegate);
// A mixer strip's mute, volume and source choices go to the audio desk.
void wireMixerStrip(AppDelegate& delegate, AudioMixerStrip* strip);
// Builds (or replaces) the mixer window, hidden.
void buildMixerWindow(AppDelegate& delegate);
// The vertical stream's fields of the settings window last built; none before.
DualSettingsPane* settingsDualPane();

} // namespace korvessa
