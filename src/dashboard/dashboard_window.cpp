/*
 * Runs a GTK window with a web view and relays between its page and the tray program over a line
 * channel. Incoming lines open, show, focus or close the window, answer a request, or deliver an
 * event. Requests from the page go out with a number, and their reply handles wait in a map until
 * the answer with that number arrives. The page loads once both the content filter and the window
 * are ready, in whichever order that happens. Asynchronous calls that use this object carry a raw
 * pointer to it, so the destructor cancels them.
 */
#include "dashboard/dashboard_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/config.hpp"
#include "dashboard/page_scheme.hpp"
#include "host/gtk/messages.hpp"
#include "host/gtk/single_instance.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "model/secret_wipe.hpp"

namespace hw::dashboard {

namespace {

using gtk::adopt;
using gtk::count_member;
using gtk::kPageOrigin;
using gtk::kPageScheme;
using gtk::string_member;

// Everything but the program's own origin is blocked inside the web view, so a
// page can neither fetch from nor navigate to anything else, whatever it asks.
std::string only_own_origin_rules() {
    // The order counts: the first rule blocks every address, and the later one lifts that block
    // for the program's origin. Swapped, the page's own files would be blocked too.
    return R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^)" + std::string(kPageOrigin) + R"("}, "action": {"type": "ignore-previous-rules"}}
])";
}
constexpr const char* kFilterName = "own-origin-only";

// The event call: the values arrive as arguments, and the payload is JSON text that
// JSON.parse reads, so nothing a friend's name holds can run as script.
// A page only needs the newest state.
constexpr std::string_view kLatestOnly = "state-changed";

constexpr const char* kEmitBody =
    "if (window.__hw) window.__hw.emit(name, eventId, JSON.parse(payload));";

// WebKit only reads the arguments of a call and never sinks them, so the call's
// caller owns them: a floating reference given to it is never released.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Turns the floating reference of a new variant into an owned one, which VariantUnref later
// releases.
VariantPtr sink(GVariant* value) { return VariantPtr(g_variant_ref_sink(value)); }

// Gives the fallback for a missing member and for values from 100000 up, so the cast to int cannot
// overflow: 99999 is taken, 100000 is not. Zero is passed through.
int size_member(const json::Value& value, std::string_view key, int fallback) {
    auto size = count_member(value, key);
    return size && *size < 100000 ? static_cast<int>(*size) : fallback;
}

// An icon that cannot be decoded leaves the window as it is; opening goes on without it.
void set_icon(GtkWindow* window, const std::string& base64_png) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64_png.c_str(), &size);
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader && gdk_pixbuf_loader_write(loader.get(), bytes, size, nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        // The picture is borrowed from the loader and needs no unref here; the window takes its
        // own reference.
        if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
            gtk_window_set_default_icon(picture);
            gtk_window_set_icon(window, picture);
        }
    }
    g_free(bytes);
}

std::filesystem::path filter_store_dir() {
    auto dir = gtk::instance_dir(app::kIdentifier);
    if (dir) return *dir / "content-filters";
    return std::filesystem::temp_directory_path() / "hearthwick-content-filters";
}

// The time of the user's action that launched us, which a startup id carries
// as "_TIME" followed by the X server's time; none without it.
guint32 startup_time(const std::string& startup_id) {
    // The last occurrence counts, as the text before it is free-form and could hold the same
    // characters.
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const char* digits = startup_id.c_str() + at + 5;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits, &end, 10);
    // The digits must reach the end of the id: "host_TIME345" gives 345, while "host_TIME" and
    // "host_TIME34x" give GDK_CURRENT_TIME.
    if (end == digits || *end != '\0') return GDK_CURRENT_TIME;
    return static_cast<guint32>(value);
}

}  // namespace

// Prepares the channel, the filter and the web context, but makes no window; that waits for the
// "open" message.
DashboardWindow::DashboardWindow(int channel_fd)
    : channel_(
          channel_fd, [this](std::string line) { on_line(line); }, [this] { destroy(); }) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    cancel_ = adopt(g_cancellable_new());

    // The filter is compiled before the first page loads.
    const std::string store_dir = filter_store_dir().string();
    filter_store_ = adopt(webkit_user_content_filter_store_new(store_dir.c_str()));
    const std::string rules_text = only_own_origin_rules();
    GBytes* rules = g_bytes_new(rules_text.data(), rules_text.size());
    // The callback is delivered by the main loop, not from within this call, so it may use
    // content_, which is only created further down.
    webkit_user_content_filter_store_save(
        filter_store_.get(), kFilterName, rules, cancel_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            // Tested before `data` is used, since after a cancellation the object it points to may
            // no longer exist.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_clear_error(&error);
                return;  // the window is gone
            }
            auto* self = static_cast<DashboardWindow*>(data);
            if (!filter) {
                // Without the filter the page is not shown at all.
                std::fprintf(stderr, "[window] could not create dashboard: %s\n",
                             error ? error->message : "content filter failed");
                g_clear_error(&error);
                self->destroy();
                return;
            }
            webkit_user_content_manager_add_filter(self->content_.get(), filter);
            // The content manager holds its own reference. The filter must be added before
            // load_page runs, or the first page would load without it.
            webkit_user_content_filter_unref(filter);
            self->filter_ready_ = true;
            self->load_page();
        },
        this);
    g_bytes_unref(rules);
    // Ephemeral, so the page's storage, cookies and cache are not written to disk.
    context_ = adopt(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, &serve_page_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    // WebKit knows nothing of a custom scheme: "secure" keeps its content from counting as mixed
    // content, and "CORS enabled" permits CORS requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    content_ = adopt(webkit_user_content_manager_new());
    // The detail after "::" must equal the handler name registered below. Connecting first means
    // that no message can arrive without a listener.
    g_signal_connect(content_.get(), "script-message-with-reply-received::hw",
                     G_CALLBACK(&DashboardWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "hw", nullptr);
}

// Callbacks of cancelled calls see the cancellation and leave this object alone. The content
// manager may be kept alive by others, so its handler is disconnected instead of relying on its
// release.
DashboardWindow::~DashboardWindow() {
    g_cancellable_cancel(cancel_.get());
    pending_.clear();
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_main_loop_unref(loop_);
}

int DashboardWindow::run() {
    g_main_loop_run(loop_);
    return 0;
}

void DashboardWindow::destroy() {
    if (window_) {
        // gtk_widget_destroy runs on_destroy before it returns. Clearing the members first means
        // nothing called from there sees a half-destroyed window; the channel is then closed a
        // second time below, so close must accept that.
        GtkWidget* window = std::exchange(window_, nullptr);
        view_ = nullptr;
        gtk_widget_destroy(window);
    }
    channel_.close();
    g_main_loop_quit(loop_);
}

void DashboardWindow::send(json::Object message) {
    channel_.send(gtk::message_line(std::move(message)));
}

// Needs window_ to exist: on_line checks it beforehand, and open calls this after creating it.
void DashboardWindow::present(const std::string* startup_id) {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!startup_id || startup_id->empty()) return gtk_window_present(window);
    // The launch's own id and time: a desktop that prevents focus stealing
    // then knows the user asked for this window.
    gtk_window_set_startup_id(window, startup_id->c_str());
    gtk_window_present_with_time(window, startup_time(*startup_id));
}

// Lines that are not JSON objects, or whose kind is missing or unknown, are ignored. "open" is
// handled ahead of the window check because it creates the window; every other kind is dropped
// without one.
void DashboardWindow::on_line(const std::string& line) {
    auto message = json::parse(line);
    if (!message || !message->is_object()) return;
    const std::string* kind = string_member(*message, "kind");
    if (!kind) return;
    if (*kind == "open") return open(*message);
    if (!window_) return;
    if (*kind == "show") {
        gtk_widget_show_all(window_);
    } else if (*kind == "unminimize") {
        gtk_window_deiconify(GTK_WINDOW(window_));
    } else if (*kind == "focus") {
        present(string_member(*message, "startupId"));
    } else if (*kind == "close") {
        destroy();
    } else if (*kind == "reply") {
        const auto id = count_member(*message, "id");
        const std::string* reply_text = string_member(*message, "reply");
        if (!id || !reply_text) return;
        auto found = pending_.find(*id);
        if (found == pending_.end()) return;
        // Taken out of the map before answering, so a second reply with the same id finds nothing
        // and is ignored.
        PendingReply pending = std::move(found->second);
        pending_.erase(found);
        auto value = adopt(jsc_value_new_string(pending.context.get(), reply_text->c_str()));
        webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    } else if (*kind == "emit") {
        const std::string* name = string_member(*message, "name");
        const std::string* payload = string_member(*message, "payload");
        const auto event_id = count_member(*message, "eventId");
        if (!name || !payload || !event_id || !view_) return;
        if (*name != kLatestOnly) return call_emit(*name, *event_id, *payload);
        // The page takes states no faster than it can: one on its way, the newest waiting.
        StateDelivery& delivery = states_[*event_id];
        if (delivery.in_flight) {
            delivery.waiting = *payload;
            return;
        }
        delivery.in_flight = true;
        call_emit(*name, *event_id, *payload);
    }
}

void DashboardWindow::call_emit(const std::string& name, std::uint64_t event_id, const std::string& payload) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    // JavaScript numbers are doubles, so an id is exact up to 2^53.
    g_variant_builder_add(&arguments, "{sv}", "eventId", g_variant_new_double(static_cast<double>(event_id)));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    const VariantPtr values = sink(g_variant_builder_end(&arguments));
    if (name != kLatestOnly) {
        // Other events are sent at once, with no callback: none is merged or held back, and a
        // script error goes unnoticed.
        webkit_web_view_call_async_javascript_function(view_, kEmitBody, -1, values.get(), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
        return;
    }
    struct Sent {
        DashboardWindow* self;
        std::uint64_t event_id;
    };
    webkit_web_view_call_async_javascript_function(
        view_, kEmitBody, -1, values.get(), nullptr, nullptr, cancel_.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so that each return below frees the record.
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            // Any other error counts as delivered. Leaving the entry in flight after a failed
            // script would hold back all later states of this event id.
            if (cancelled) return;  // the window is gone
            DashboardWindow* self = sent->self;
            auto found = self->states_.find(sent->event_id);
            if (found == self->states_.end()) return;
            // With nothing waiting the entry goes away, so the next state is sent directly.
            if (!found->second.waiting || !self->view_) {
                self->states_.erase(found);
                return;
            }
            std::string next = std::move(*found->second.waiting);
            // A moved-from optional still holds a value; without the reset, the next completion
            // would send a leftover string. in_flight stays true, as another call follows right
            // away.
            found->second.waiting.reset();
            self->call_emit(std::string(kLatestOnly), sent->event_id, next);
        },
        new Sent{this, event_id});
}

// Does nothing if there is a window already. Missing members fall back to dashboard.html, an empty
// title and a size of 420 by 640.
void DashboardWindow::open(const json::Value& spec) {
    if (window_) return;
    const std::string* page = string_member(spec, "page");
    const std::string* title = string_member(spec, "title");
    page_ = page ? *page : "dashboard.html";

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, title ? title->c_str() : "");
    gtk_window_set_role(window, "dashboard");
    gtk_window_set_default_size(window, size_member(spec, "width", 420), size_member(spec, "height", 640));
    GdkGeometry limits{};
    limits.min_width = size_member(spec, "minWidth", 0);
    limits.min_height = size_member(spec, "minHeight", 0);
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (const std::string* icon = string_member(spec, "iconPng")) set_icon(window, *icon);

    // Both properties can only be set at construction, which is why the view is made with
    // g_object_new.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content_.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DashboardWindow::on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&DashboardWindow::on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&DashboardWindow::on_load_changed), this);
    // Also covers the user closing the window, which does not pass through destroy().
    g_signal_connect(window_, "destroy", G_CALLBACK(&DashboardWindow::on_destroy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Set before the window is shown, so that the desktop can match it to the launch as it
    // appears.
    if (const std::string* startup_id = string_member(spec, "startupId"))
        gtk_window_set_startup_id(window, startup_id->c_str());
    gtk_widget_show_all(window_);
    present(string_member(spec, "startupId"));
    window_ready_ = true;
    if (view_listener_) view_listener_(view_);
    // Has no effect while the filter is still compiling; its callback then starts the load.
    load_page();
}

// Called when the filter is ready and when the window is, and the later call gets through. The
// check of view_ covers a window closed in between.
void DashboardWindow::load_page() {
    if (!filter_ready_ || !window_ready_ || !view_) return;
    const std::string address = std::string(kPageOrigin) + page_;
    webkit_web_view_load_uri(view_, address.c_str());
}

// Forwards a page request under a fresh id and keeps what is needed to answer it later, when
// on_line receives the reply. A missing value is sent as the text "null".
gboolean DashboardWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<DashboardWindow*>(data);
    gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    const std::uint64_t id = self->next_request_++;
    self->pending_.emplace(id, PendingReply{
                                   .reply = {webkit_script_message_reply_ref(reply), {}},
                                   .context = adopt(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
                               });
    json::Object message;
    message.emplace_back("kind", "request");
    message.emplace_back("id", id);
    message.emplace_back("uri", self->view_ ? webkit_web_view_get_uri(self->view_) : "");
    message.emplace_back("request", text ? text : "null");
    if (text) wipe_bytes(text, std::strlen(text));  // the request may carry a password
    g_free(text);
    std::string line = json::write_compact_once(json::Value(std::move(message)));
    self->channel_.send(line);
    // The serialised line holds the request text too, so it is wiped once it has been sent.
    wipe_secret(line);
    // TRUE tells WebKit that the message is handled and that the reply may follow later.
    return TRUE;
}

// Refuses new windows, such as a link with target "_blank", and navigation to any address that
// is_page_address rejects. FALSE leaves the remaining decisions to WebKit's default.
gboolean DashboardWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !gtk::is_page_address(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Removes the "Inspect Element" item and lets the rest of the menu appear, as FALSE does not
// suppress it.
gboolean DashboardWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer) {
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* item = items; item;) {
        // Read before the removal, which frees the list node that `item` points to.
        GList* next = item->next;
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_get_stock_action(entry) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
            webkit_context_menu_remove(menu, entry);
        item = next;
    }
    return FALSE;
}

// Tells the tray program which page is now in the view. It waits for the commit because a load can
// still be redirected before then.
void DashboardWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<DashboardWindow*>(data);
    json::Object message;
    message.emplace_back("kind", "page");
    const char* uri = webkit_web_view_get_uri(view);
    message.emplace_back("uri", uri ? uri : "");
    self->send(std::move(message));
}

// Runs for a close by the user and from inside destroy(). GTK is already taking the widgets down,
// so only the pointers are cleared; quitting the loop lets run() return.
void DashboardWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DashboardWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->channel_.close();
    g_main_loop_quit(self->loop_);
}

}  // namespace hw::dashboard
