#pragma once
// The two persisted look choices: light or dark appearance, and where the main window keeps its
// scenes panel. Each is stored under its key and announced by a notification of the same name,
// only when the value really changes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

class AppAppearance {
public:
    enum Value : std::uint8_t { system, light, dark };

    static constexpr const char* settingsKey = "korvessa.appearance";
    static constexpr const char* didChangeNotification = "korvessa.appearance";

    constexpr AppAppearance(Value value = dark) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<AppAppearance, 3> allCases() { return {system, light, dark}; }
    constexpr std::string_view rawValue() const {
        constexpr std::array<std::string_view, 3> raw {"system", "light", "dark"};
        return raw[value_];
    }
    static constexpr std::optional<AppAppearance> fromRawValue(std::string_view raw) {
        for (AppAppearance a : allCases())
            if (a.rawValue() == raw) return a;
        return std::nullopt;
    }
    // "appearance." + raw value.
    std::string titleKey() const { return "appearance." + std::string(rawValue()); }

    // Dark when nothing (or nothing readable) is stored.
    static AppAppearance current();
    static void setCurrent(AppAppearance appearance);

private:
    Value value_;
};

class AppLayoutMode {
public:
    enum Value : std::uint8_t { sidebar, sidebarRight, rail };

    static constexpr const char* settingsKey = "korvessa.appLayout";
    static constexpr const char* didChangeNotification = "korvessa.appLayout";

    constexpr AppLayoutMode(Value value = sidebar) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static constexpr std::array<AppLayoutMode, 3> allCases() { return {sidebar, sidebarRight, rail}; }
    constexpr std::string_view rawValue() const {
        constexpr std::array<std::string_view, 3> raw {"sidebar", "sidebarRight", "rail"};
        return raw[value_];
    }
    static constexpr std::optional<AppLayoutMode> fromRawValue(std::string_view raw) {
        for (AppLayoutMode m : allCases())
            if (m.rawValue() == raw) return m;
        return std::nullopt;
    }
    // Whether the scenes panel of this mode may be resized by dragging its edge.
    constexpr bool resizable() const { return value_ != rail; }
    std::string titleKey() const { return "layout." + std::string(rawValue()) + ".title"; }
    std::string detailKey() const { return "layout." + std::string(rawValue()) + ".detail"; }

    // Sidebar when nothing (or nothing readable) is stored.
    static AppLayoutMode current();
    static void setCurrent(AppLayoutMode mode);

private:
    Value value_;
};

} // namespace korvessa
