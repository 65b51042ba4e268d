// The desktop's colour scheme comes from the settings portal (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light). GTK 3 does not read it itself, so it is
// copied into gtk-application-prefer-dark-theme, which the window's theme, the icon and the
// page's prefers-color-scheme all follow.

#include "shell/gtk_shell.hpp"

namespace velmar_lib {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";

void apply_scheme(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (value == nullptr) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        gboolean dark = g_variant_get_uint32(value) == 1;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
    }
    g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) return;  // no portal: GTK's own setting stays
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    apply_scheme(value);
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer) {
    const char* group = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
    if (g_strcmp0(group, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
        apply_scheme(value);
    else if (value)
        g_variant_unref(value);
}

}  // namespace

void follow_portal_color_scheme() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr,
                                       nullptr);
    g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, SETTINGS, "ReadOne",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_read,
                           nullptr);
    g_object_unref(bus);  // the shared connection lives on
}

}  // namespace velmar_lib
