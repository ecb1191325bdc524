#include "Platform/SystemMotion.hpp"

#include <gio/gio.h>

namespace korvessa::SystemMotion {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// Made once: a missing schema would abort inside GLib, so it is looked up first.
GSettings* interfaceSettings() {
    static GSettings* const settings = []() -> GSettings* {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source) return nullptr;
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
        if (!schema) return nullptr;
        const bool hasKey = g_settings_schema_has_key(schema, kKey);
        g_settings_schema_unref(schema);
        return hasKey ? g_settings_new(kSchema) : nullptr;
    }();
    return settings;
}

} // namespace

bool reduced() {
    GSettings* settings = interfaceSettings();
    return settings && !g_settings_get_boolean(settings, kKey);
}

} // namespace korvessa::SystemMotion
