// A second connection to the session bus, on a main context of its own, that
// reads this process's tray the way a tray host does. This process answers on
// its default main context, so every wait turns both loops.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace hw::testing_support {

class BusListener {
public:
    BusListener() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return;
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        g_free(address);
    }
    ~BusListener() {
        if (connection_) {
            for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
            g_object_unref(connection_);
        }
        if (context_) {
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_unref(context_);
        }
    }
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;

    bool ok() const { return connection_ != nullptr; }
    const char* unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

    // Runs both loops until neither has anything left to do.
    void turn() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    // The listener's replies and signals only.
    void turn_own() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

    // A call whose reply is awaited while both loops run; `answer` is one turn of this
    // process's loop (a benchmark times just that). The reply, or null on an error.
    GVariant* call(const char* bus, const char* path, const char* interface, const char* method,
                   GVariant* arguments, int timeout_ms = 30'000,
                   const std::function<void()>& answer = [] { g_main_context_iteration(nullptr, FALSE); }) {
        struct Reply {
            GVariant* value = nullptr;
            bool done = false;
        } reply;
        g_main_context_push_thread_default(context_);
        g_dbus_connection_call(
            connection_, bus, path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* r = static_cast<Reply*>(data);
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                r->done = true;
            },
            &reply);
        g_main_context_pop_thread_default(context_);
        while (!reply.done) {
            answer();
            g_main_context_iteration(context_, FALSE);
        }
        return reply.value;
    }

    // Delivers the signals that match to `callback` on the listener's context; they end
    // with the listener.
    void subscribe(const char* sender, const char* interface, const char* path, GDBusSignalCallback callback,
                   gpointer data) {
        g_main_context_push_thread_default(context_);
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection_, sender, interface, nullptr, path,
                                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                                                    data, nullptr));
        g_main_context_pop_thread_default(context_);
    }

private:
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::vector<unsigned> subscriptions_;
};

}  // namespace hw::testing_support
