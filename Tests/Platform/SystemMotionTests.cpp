/*
 * Checks that SystemMotion::reduced gives the inverse of the desktop's enable-animations setting
 * and follows each change; the memory backend is selected before GIO is first used here.
 */
#include "Platform/SystemMotion.hpp"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace korvessa;

// The desktop's animation switch, through a private in-memory settings store.
TEST(SystemMotion, FollowsTheDesktopsAnimationSwitch) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new aborts the whole program when the schema is not installed, so it is looked up
    // first and the test skips instead.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) GTEST_SKIP() << "the desktop settings schemas are not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    EXPECT_FALSE(SystemMotion::reduced());  // animations are on by default
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_TRUE(SystemMotion::reduced());
    g_settings_set_boolean(settings, "enable-animations", TRUE);
    EXPECT_FALSE(SystemMotion::reduced());
    g_object_unref(settings);
}
