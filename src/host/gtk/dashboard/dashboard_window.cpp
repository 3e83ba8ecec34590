/*
 * Runs one window as a small state machine fed from two sides. Lines from the channel open the
 * window, steer it, answer page requests or deliver events, while messages from the page's script
 * go out as numbered requests whose reply objects wait in pending_ until a line with the same
 * number returns. The page loads once two independent steps are both done: the content filter is
 * compiled and the window is built. Closing the window, from either side, closes the channel and
 * quits the main loop, which lets run() return.
 */
#include "host/gtk/dashboard/dashboard_window.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/page_assets.hpp"
#include "host/gtk/messages.hpp"
#include "host/gtk/single_instance.hpp"
#include "model/json_parse.hpp"
#include "model/json_write.hpp"
#include "model/secret_wipe.hpp"

namespace hw::gtk {

namespace {

// Everything but the program's own origin is blocked inside the web view, so a
// page can neither fetch from nor navigate to anything else, whatever it asks.
constexpr const char* kOnlyOwnOrigin = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^hearthwick://app/"}, "action": {"type": "ignore-previous-rules"}}
])";
// The store keeps the compiled rules under this name, and a save under a name already used
// replaces the older entry.
constexpr const char* kFilterName = "own-origin-only";

// The event call: the values arrive as arguments, and the payload is JSON text that
// JSON.parse reads, so nothing a friend's name holds can run as script.
constexpr const char* kEmitBody =
    "if (window.__hw) window.__hw.emit(name, eventId, JSON.parse(payload));";

// Reads a pixel size with an upper bound, which also keeps the cast to int in range. For a
// fallback of 420, a width of 800 gives 800, while 100000 or an unusable member gives 420. Zero
// passes as a size.
int size_member(const json::Value& value, std::string_view key, int fallback) {
    auto size = count_member(value, key);
    return size && *size < 100000 ? static_cast<int>(*size) : fallback;
}

// Decodes the base64 text and lets the loader turn the PNG bytes into a picture. A picture that
// cannot be read leaves the window without this icon and is not reported.
void set_icon(GtkWindow* window, const std::string& base64_png) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64_png.c_str(), &size);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader && gdk_pixbuf_loader_write(loader, bytes, size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The picture is complete once the loader is closed, and it belongs to the loader. Both
        // calls below take references of their own, so the loader can be released afterwards.
        if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_default_icon(picture);
            gtk_window_set_icon(window, picture);
        }
    }
    if (loader) g_object_unref(loader);
    g_free(bytes);
}

// The compiled filter needs a folder on disk. Without an instance folder it goes to the temporary
// directory, so the window can still open.
std::filesystem::path filter_store_dir() {
    auto dir = instance_dir("app.hearthwick.desktop");
    if (dir) return *dir / "content-filters";
    return std::filesystem::temp_directory_path() / "hearthwick-content-filters";
}

}  // namespace

bool is_page_address(std::string_view uri) { return uri.starts_with(kPageBase); }

// Of the two callbacks handed to the channel, the first feeds on_line() and the second takes the
// window down the same way a "close" line does.
DashboardWindow::DashboardWindow(int channel_fd)
    : channel_(
          channel_fd, [this](std::string line) { on_line(line); }, [this] { destroy(); }) {
    loop_ = g_main_loop_new(nullptr, FALSE);

    // The filter is compiled before the first page loads.
    const std::string store_dir = filter_store_dir().string();
    filter_store_ = webkit_user_content_filter_store_new(store_dir.c_str());
    WebKitUserContentFilterStore* store = filter_store_;
    GBytes* rules = g_bytes_new_static(kOnlyOwnOrigin, std::char_traits<char>::length(kOnlyOwnOrigin));
    // The save finishes later, from the main loop, so the callback may use content_ although that
    // is made further down in this constructor.
    webkit_user_content_filter_store_save(
        store, kFilterName, rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<DashboardWindow*>(data);
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (!filter) {
                // Without the filter the page is not shown at all.
                std::fprintf(stderr, "[window] could not create dashboard: %s\n",
                             error ? error->message : "content filter failed");
                g_clear_error(&error);
                self->destroy();
                return;
            }
            // The filter has to be on the content manager before filter_ready_ is set, because
            // load_page() takes that flag as leave to load. The manager holds its own reference,
            // so ours is dropped.
            webkit_user_content_manager_add_filter(self->content_, filter);
            webkit_user_content_filter_unref(filter);
            self->filter_ready_ = true;
            self->load_page();
        },
        this);
    (void)rules;  // static text; WebKit may read it after this returns
    // An ephemeral context keeps its website data in memory and writes none of it to disk. The
    // scheme handler is registered on this context, which is why open() must build the view on it.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, kPageScheme, &DashboardWindow::on_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marked secure, the scheme's pages are treated like https ones, and marked CORS-enabled, they
    // may make cross-origin style requests to their own scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

    content_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // "hw" after the colons must equal the name registered below.
    g_signal_connect(content_, "script-message-with-reply-received::hw",
                     G_CALLBACK(&DashboardWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "hw", nullptr);

}

DashboardWindow::~DashboardWindow() {
    // Requests still unanswered hold a reply and a script context each; both references are given
    // back here.
    for (auto& [id, pending] : pending_) pending.release();
    if (content_) g_object_unref(content_);
    if (filter_store_) g_object_unref(filter_store_);
    if (context_) g_object_unref(context_);
    g_main_loop_unref(loop_);
}

// Blocks until destroy() or on_destroy() quits the loop. The status is 0 for either, which the
// tray program takes as an ordinary end and does not log.
int DashboardWindow::run() {
    g_main_loop_run(loop_);
    return 0;
}

void DashboardWindow::destroy() {
    if (window_) {
        // The members are cleared before the widget goes, because gtk_widget_destroy() emits
        // "destroy" and so enters on_destroy() in the middle of this call. A repeated destroy()
        // finds window_ null and skips the widget.
        GtkWidget* window = std::exchange(window_, nullptr);
        view_ = nullptr;
        gtk_widget_destroy(window);
    }
    channel_.close();
    g_main_loop_quit(loop_);
}

void DashboardWindow::send(json::Object message) {
    channel_.send(message_line(std::move(message)));
}

// Handles one JSON line from the tray program. Lines that are not objects or have no "kind" are
// ignored, and so are unknown kinds.
void DashboardWindow::on_line(const std::string& line) {
    auto message = json::parse(line);
    if (!message || !message->is_object()) return;
    const std::string* kind = string_member(*message, "kind");
    if (!kind) return;
    // "open" is the one kind accepted without a window; the others need the widget and are dropped
    // until it exists or once it is gone.
    if (*kind == "open") return open(*message);
    if (!window_) return;
    if (*kind == "show") {
        gtk_widget_show_all(window_);
    } else if (*kind == "unminimize") {
        gtk_window_deiconify(GTK_WINDOW(window_));
    } else if (*kind == "focus") {
        gtk_window_present(GTK_WINDOW(window_));
    } else if (*kind == "close") {
        destroy();
    } else if (*kind == "reply") {
        const auto id = count_member(*message, "id");
        const std::string* reply_text = string_member(*message, "reply");
        if (!id || !reply_text) return;
        // The number is the one on_message() gave out. The entry leaves the map before the answer
        // is sent, so a second reply with the same number finds nothing and is ignored.
        auto found = pending_.find(*id);
        if (found == pending_.end()) return;
        PendingReply pending = found->second;
        pending_.erase(found);
        // The answer reaches the page as a string, built in the script context kept with the
        // request. That context must stay referenced until the reply is returned, hence release()
        // comes last.
        JSCValue* value = jsc_value_new_string(pending.context, reply_text->c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
        pending.release();
    } else if (*kind == "emit") {
        const std::string* name = string_member(*message, "name");
        const std::string* payload = string_member(*message, "payload");
        const auto event_id = count_member(*message, "eventId");
        if (!name || !payload || !event_id || !view_) return;
        GVariantBuilder arguments;
        // The dictionary keys become the parameter names that kEmitBody uses, so "name", "eventId"
        // and "payload" must match in both places.
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name->c_str()));
        g_variant_builder_add(&arguments, "{sv}", "eventId",
                              g_variant_new_double(static_cast<double>(*event_id)));
        g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload->c_str()));
        // The length of -1 means the body ends at its null byte. With no world named, the script
        // runs in the page's own world, where window.__hw lives. No callback is given, so a
        // failing script is not reported.
        webkit_web_view_call_async_javascript_function(view_, kEmitBody, -1,
                                                       g_variant_builder_end(&arguments), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
}

// Builds the window from the "open" line. A second "open" while the window exists changes nothing.
void DashboardWindow::open(const json::Value& spec) {
    if (window_) return;
    const std::string* page = string_member(spec, "page");
    const std::string* title = string_member(spec, "title");
    // Kept as a member because the load may have to wait for the filter, long after this line has
    // been handled.
    page_ = page ? *page : "dashboard.html";

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, title ? title->c_str() : "");
    gtk_window_set_role(window, "dashboard");
    gtk_window_set_default_size(window, size_member(spec, "width", 420), size_member(spec, "height", 640));
    GdkGeometry limits{};
    // A minimum of 0 stands for no limit from the message, so a missing member does not stop the
    // window from shrinking.
    limits.min_width = size_member(spec, "minWidth", 0);
    limits.min_height = size_member(spec, "minHeight", 0);
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (const std::string* icon = string_member(spec, "iconPng")) set_icon(window, *icon);

    // The context and the content manager can be set only while a view is being constructed, so
    // the object is made by property list.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DashboardWindow::on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&DashboardWindow::on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&DashboardWindow::on_load_changed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&DashboardWindow::on_destroy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_window_present(window);
    window_ready_ = true;
    // The listener comes before load_page(), so whatever it connects to the view is in place when
    // loading starts.
    if (view_listener_) view_listener_(view_);
    load_page();
}

// Called from the filter's callback and from open(), in whichever order they finish. If the window
// is ready first, its call returns here and the filter's call loads the page, or the other way
// round.
void DashboardWindow::load_page() {
    if (!filter_ready_ || !window_ready_ || !view_) return;
    const std::string address = std::string(kPageBase) + page_;
    webkit_web_view_load_uri(view_, address.c_str());
}

// Answers requests for the program's own scheme from app::serve_app_request(). A foreign address,
// an undecodable path or an unknown page all end as "not found".
void DashboardWindow::on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<app::AppResponse> response;
    if (uri && is_page_address(uri) && path) {
        // Turns escapes back into characters, so "/a%20b" is looked up as "/a b". The result is
        // null for a broken escape or an escaped null byte, and then nothing is served.
        gchar* decoded = g_uri_unescape_string(path, nullptr);
        if (decoded) response = app::serve_app_request(decoded);
        g_free(decoded);
    }
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // WebKit may read the stream after this function has returned, so the body moves to the heap.
    // The bytes object points into it without copying and deletes it when its last reference goes.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer b) { delete static_cast<std::string*>(b); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // With headers set, the content type must be among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    if (response->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_response_set_status(answer, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // These drop this function's own references; the answer, the stream and the bytes live on for
    // as long as the request needs them.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Forwards a script message as a "request" line without interpreting it. The answer comes through
// on_line() later, so the reply is referenced and kept, and TRUE tells WebKit that it will be
// answered.
gboolean DashboardWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<DashboardWindow*>(data);
    // A message posted without a value has no JSON form; it travels as the text "null".
    gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    const std::uint64_t id = self->next_request_++;
    // The reply's value is made in the context the request came from.
    self->pending_.emplace(id, PendingReply{webkit_script_message_reply_ref(reply),
                                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    json::Object message;
    message.emplace_back("kind", "request");
    message.emplace_back("id", id);
    message.emplace_back("uri", self->view_ ? webkit_web_view_get_uri(self->view_) : "");
    message.emplace_back("request", text ? text : "null");
    if (text) wipe_bytes(text, std::strlen(text));  // the request may carry a password
    g_free(text);
    // The finished line contains the request text too, so it is a local string that can be wiped
    // right after sending.
    std::string line = json::write_compact_once(json::Value(std::move(message)));
    self->channel_.send(line);
    wipe_secret(line);
    return TRUE;
}

// Returning TRUE means the decision was made here, FALSE leaves it to WebKit's default. New
// windows are refused whatever their address, and navigation is refused outside the program's own
// origin.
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
        if (!uri || !is_page_address(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean DashboardWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer) {
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* item = items; item;) {
        // The next node is read first, since removing an entry takes its node out of the list.
        // Returning FALSE afterwards still shows the menu with the remaining entries.
        GList* next = item->next;
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_get_stock_action(entry) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
            webkit_context_menu_remove(menu, entry);
        item = next;
    }
    return FALSE;
}

void DashboardWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // At the commit the view already carries the new page's address. The tray program drops the
    // old page's event subscriptions on this line, so it has to go out for each page load.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<DashboardWindow*>(data);
    json::Object message;
    message.emplace_back("kind", "page");
    const char* uri = webkit_web_view_get_uri(view);
    message.emplace_back("uri", uri ? uri : "");
    self->send(std::move(message));
}

// Runs when the user closes the window, and also inside destroy(). The widget is already being
// torn down, so the pointers are just cleared, which makes on_line() drop later window commands.
void DashboardWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<DashboardWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->channel_.close();
    g_main_loop_quit(self->loop_);
}

}  // namespace hw::gtk
