#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

AppLanguage AppLanguage::current() {
    auto stored = UserDefaults::standard().string(settingsKey);
    if (!stored) return en;
    return fromRawValue(*stored).value_or(en);
}

void AppLanguage::setCurrent(AppLanguage language) {
    if (language == current()) return;
    UserDefaults::standard().set(settingsKey, std::string(language.rawValue()));
    NotificationCenter::defaultCenter().post(didChangeNotification);
}

} // namespace korvessa
