// The dashboard program's one window: a GTK window holding a web view on a web
// context of its own, showing the embedded page from the program's origin.
// The page's bridge requests go to the tray program unchanged, and its answers
// and events come back from there; this program runs no command itself.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/gtk/glib_handles.hpp"
#include "host/gtk/line_channel.hpp"
#include "model/json_value.hpp"

namespace hw::dashboard {

class DashboardWindow {
public:
    // `channel_fd` is this program's end of the socket pair to the tray program.
    explicit DashboardWindow(int channel_fd);
    ~DashboardWindow();

    // Runs until the window is gone; the exit status.
    int run();

    // Called once the web view exists, before the page loads.
    void set_view_listener(std::function<void(WebKitWebView*)> listener) {
        view_listener_ = std::move(listener);
    }

private:
    void on_line(const std::string& line);
    void open(const json::Value& spec);
    void load_page();
    void send(json::Object message);
    void destroy();
    void present(const std::string* startup_id);
    void call_emit(const std::string& name, std::uint64_t event_id, const std::string& payload);

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    gtk::LineChannel channel_;
    std::string page_;
    gtk::GObjectPtr<WebKitWebContext> context_;
    gtk::GObjectPtr<WebKitUserContentManager> content_;
    gtk::GObjectPtr<WebKitUserContentFilterStore> filter_store_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool filter_ready_ = false;
    bool window_ready_ = false;
    std::uint64_t next_request_ = 1;
    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    // The reply's value is made in the context the request came from.
    struct PendingReply {
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
        gtk::GObjectPtr<JSCContext> context;
    };
    std::map<std::uint64_t, PendingReply> pending_;
    // A page that is behind gets only the newest state: per event id, whether a
    // state is on its way into the page, and the newest one waiting behind it.
    struct StateDelivery {
        bool in_flight = false;
        std::optional<std::string> waiting;
    };
    std::map<std::uint64_t, StateDelivery> states_;
    GMainLoop* loop_ = nullptr;
    // Cancels the content filter's compilation, which may finish after this is gone.
    gtk::GObjectPtr<GCancellable> cancel_;
    std::function<void(WebKitWebView*)> view_listener_;
};

}  // namespace hw::dashboard
