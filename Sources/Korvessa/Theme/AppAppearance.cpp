#include "Korvessa/Theme/AppAppearance.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

namespace {

template <typename Choice>
Choice readChoice(const char* key, Choice fallback) {
    auto stored = UserDefaults::standard().string(key);
    if (!stored) return fallback;
    return Choice::fromRawValue(*stored).value_or(fallback);
}

template <typename Choice>
void writeChoice(Choice value, Choice current, const char* key, const char* notification) {
    if (value == current) return;
    UserDefaults::standard().set(key, std::string(value.rawValue()));
    NotificationCenter::defaultCenter().post(notification);
}

} // namespace

AppAppearance AppAppearance::current() { return readChoice<AppAppearance>(settingsKey, dark); }

void AppAppearance::setCurrent(AppAppearance appearance) {
    writeChoice(appearance, current(), settingsKey, didChangeNotification);
}

AppLayoutMode AppLayoutMode::current() { return readChoice<AppLayoutMode>(settingsKey, sidebar); }

void AppLayoutMode::setCurrent(AppLayoutMode mode) { writeChoice(mode, current(), settingsKey, didChangeNotification); }

} // namespace korvessa
