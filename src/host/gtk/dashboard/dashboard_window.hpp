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
#include <string>

#include "host/gtk/line_channel.hpp"
#include "model/json_value.hpp"

namespace hw::gtk {

inline constexpr const char* kPageScheme = "hearthwick";
inline constexpr std::string_view kPageBase = "hearthwick://app/";

// Whether a web address lies at the program's own origin.
bool is_page_address(std::string_view uri);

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

    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);

    LineChannel channel_;
    std::string page_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitUserContentFilterStore* filter_store_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool filter_ready_ = false;
    bool window_ready_ = false;
    std::uint64_t next_request_ = 1;
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        void release() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };
    std::map<std::uint64_t, PendingReply> pending_;
    GMainLoop* loop_ = nullptr;
    std::function<void(WebKitWebView*)> view_listener_;
};

}  // namespace hw::gtk
