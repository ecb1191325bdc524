#pragma once
// The live portrait's four user settings in the standard settings: each read kept inside its
// allowed set or range, each write announced (also when the value stays the same).

#include <string>

namespace korvessa {

struct LivePortraitPrefs {
    static constexpr const char* didChangeNotification = "LivePortraitPrefs.didChange";
    static constexpr const char* audioDelayKey = "korvessa.lp.audioDelayMs";
    static constexpr const char* maxDriveKey = "korvessa.lp.maxDrive";
    static constexpr const char* profileKey = "korvessa.lp.profile";
    static constexpr const char* inferKey = "korvessa.lp.inferPerSecond";

    // Microphone delay, 0 … 3000 ms.
    static double audioDelayMs();
    static void setAudioDelayMs(double value);
    // Longer side of a driving frame: 192, 256 or 384.
    static int maxDrive();
    static void setMaxDrive(int value);
    // "speed", "turbo" or "ultra".
    static std::string profile();
    static void setProfile(const std::string& value);
    // Driving frames a second, 4 … 20.
    static double inferPerSecond();
    static void setInferPerSecond(double value);

    static bool isProfile(const std::string& value);
};

} // namespace korvessa
