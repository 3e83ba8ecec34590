#include "host/gtk/menu_export.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <limits>

namespace hw::gtk {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"xml(<node>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/>
    <arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/>
    <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/>
    <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/>
    <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps"/>
    <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
    <arg type="u" name="revision"/>
    <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
    <arg type="i" name="id"/>
    <arg type="u" name="timestamp"/>
  </signal>
</interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// A host reads "_" as the mark of an access key and "__" as one "_".
std::string exported_label(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    const gchar* text = nullptr;
    g_variant_iter_init(&iter, array);
    while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
    return out;
}

}  // namespace

// The GDBus vtable; every call arrives on the main thread, whose context
// registered the object.
struct MenuExportCalls {
    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<MenuExport*>(data);
        const std::string_view name = method;
        auto unknown = [&](std::int32_t id) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu entry %d", id);
        };
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            const std::vector<std::string> wanted_names = strings_of(names);
            g_variant_unref(names);
            if (!self->exported(parent)) return unknown(parent);
            GVariant* tree = self->layout(parent, depth, wanted_names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, tree));
        } else if (name == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            const std::vector<std::string> wanted_names = strings_of(names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            GVariantIter iter;
            gint32 id = 0;
            g_variant_iter_init(&iter, ids);
            while (g_variant_iter_next(&iter, "i", &id)) {
                const MenuExport::Node* node = self->exported(id);
                if (!node) continue;
                g_variant_builder_add(&out, "(i@a{sv})", id, self->properties(*node, wanted_names));
            }
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &property);
            const MenuExport::Node* node = self->exported(id);
            if (!node) return unknown(id);
            GVariant* all = g_variant_ref_sink(self->properties(*node, {property}));
            GVariant* value = g_variant_lookup_value(all, property, nullptr);
            g_variant_unref(all);
            if (!value) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "menu entry %d has no property %s", id, property);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
            if (!self->exported(id)) return unknown(id);
            const bool clicked = std::string_view(event) == "clicked";
            // Answered first: the click may replace the whole menu.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (clicked) self->activate(id);
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            std::vector<std::int32_t> clicks;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!self->exported(id)) g_variant_builder_add(&errors, "i", id);
                else if (std::string_view(event) == "clicked") clicks.push_back(id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
            for (std::int32_t click : clicks) self->activate(click);
        } else if (name == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!self->exported(id)) return unknown(id);
            // The menu is always whole: nothing to fetch before it opens.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai)", &ids);
            GVariantBuilder updates;
            GVariantBuilder errors;
            g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id))
                if (!self->exported(id)) g_variant_builder_add(&errors, "i", id);
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
        }
    }

    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError** error, gpointer) {
        const std::string_view property = name;
        if (property == "Version") return g_variant_new_uint32(3);
        if (property == "TextDirection") return g_variant_new_string("ltr");
        if (property == "Status") return g_variant_new_string("normal");
        if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    static gboolean flush(gpointer data) {
        auto* self = static_cast<MenuExport*>(data);
        self->flush_source_.forget();
        self->flush_changes();
        return G_SOURCE_REMOVE;
    }
};

MenuExport::MenuExport(std::function<void(const std::string&)> on_click) : on_click_(std::move(on_click)) {}

bool MenuExport::publish(GDBusConnection* connection, std::string path) {
    static const GDBusInterfaceVTable vtable = {MenuExportCalls::method, MenuExportCalls::property, nullptr, {}};
    GDBusInterfaceInfo* info = interface_info();
    if (registration_ || !connection || !info) return false;
    registration_ = g_dbus_connection_register_object(connection, path.c_str(), info, &vtable, this, nullptr, nullptr);
    if (!registration_) return false;
    connection_ = adopt(G_DBUS_CONNECTION(g_object_ref(connection)));
    path_ = std::move(path);
    return true;
}

MenuExport::~MenuExport() {
    flush_source_.reset();
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

std::int32_t MenuExport::next_id() {
    // Ids stay below 2^31 and are never those of a living entry.
    do {
        last_id_ = last_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_id_ + 1;
    } while (nodes_.contains(last_id_));
    return last_id_;
}

std::int32_t MenuExport::add(Kind kind, std::string_view id, std::string_view text, bool enabled, bool checked) {
    const std::int32_t entry = next_id();
    Node& node = nodes_[entry];
    node.kind = kind;
    node.id = std::string(id);
    node.label = std::string(text);
    node.enabled = enabled;
    node.checked = checked;
    return entry;
}

bool MenuExport::append(std::int32_t parent, std::int32_t child) {
    auto found = nodes_.find(parent);
    if (found == nodes_.end() || !nodes_.contains(child)) return false;
    if (found->second.kind != Kind::Menu && found->second.kind != Kind::Submenu) return false;
    found->second.children.push_back(child);
    return true;
}

void MenuExport::changed(std::int32_t entry) {
    Node& node = nodes_.at(entry);
    if (!node.pending) {
        node.pending = true;
        pending_.push_back(entry);
    }
    if (!flush_source_) flush_source_ = SourceId(g_idle_add(MenuExportCalls::flush, this));
}

void MenuExport::set_text(std::int32_t entry, std::string_view text) {
    Node& node = nodes_.at(entry);
    if (node.label == text) return;
    node.label = std::string(text);
    changed(entry);
}

void MenuExport::set_checked(std::int32_t entry, bool checked) {
    Node& node = nodes_.at(entry);
    if (node.checked == checked) return;
    node.checked = checked;
    changed(entry);
}

void MenuExport::release(std::int32_t entry) {
    nodes_.erase(entry);
    if (shown_ == entry) shown_ = 0;
}

bool MenuExport::show(std::int32_t menu) {
    auto found = nodes_.find(menu);
    if (found == nodes_.end() || found->second.kind != Kind::Menu) return false;
    shown_ = menu;
    // The new layout carries every text and mark.
    for (std::int32_t entry : pending_)
        if (auto node = nodes_.find(entry); node != nodes_.end()) node->second.pending = false;
    pending_.clear();
    ++revision_;
    if (connection_)
        g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
    return true;
}

const MenuExport::Node* MenuExport::node(std::int32_t entry) const {
    auto found = nodes_.find(entry);
    return found == nodes_.end() ? nullptr : &found->second;
}

const MenuExport::Node* MenuExport::exported(std::int32_t id) const {
    if (id == 0) return shown_ ? node(shown_) : nullptr;
    const Node* found = node(id);
    return found && found->kind != Kind::Menu ? found : nullptr;
}

GVariant* MenuExport::properties(const Node& node, const std::vector<std::string>& names) const {
    GVariant* entries[3];
    std::size_t n = 0;
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) entries[n++] = g_variant_new_dict_entry(g_variant_new_string(name), g_variant_new_variant(value));
        else g_variant_unref(g_variant_ref_sink(value));
    };
    auto label = [&] { return g_variant_new_take_string(g_strdup(exported_label(node.label).c_str())); };
    switch (node.kind) {
        case Kind::Menu:
            add("children-display", g_variant_new_string("submenu"));
            break;
        case Kind::Separator:
            add("type", g_variant_new_string("separator"));
            break;
        case Kind::Plain:
            add("label", label());
            if (!node.enabled) add("enabled", g_variant_new_boolean(FALSE));
            break;
        case Kind::Check:
            add("label", label());
            add("toggle-type", g_variant_new_string("checkmark"));
            add("toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
            break;
        case Kind::Submenu:
            add("label", label());
            add("children-display", g_variant_new_string("submenu"));
            break;
    }
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries, n);
}

GVariant* MenuExport::layout(std::int32_t id, int depth, const std::vector<std::string>& names) const {
    const std::int32_t entry = id == 0 ? shown_ : id;
    const Node& node = nodes_.at(entry);
    // Children as one array made at once: a builder per level of ten
    // thousand entries costs more than the entries themselves.
    std::vector<GVariant*> children;
    if (depth != 0) {
        children.reserve(node.children.size());
        for (std::int32_t child : node.children)
            if (nodes_.contains(child)) children.push_back(g_variant_new_variant(layout(child, depth - 1, names)));
    }
    GVariant* parts[3] = {g_variant_new_int32(id), properties(node, names),
                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, children.data(), children.size())};
    return g_variant_new_tuple(parts, 3);
}

void MenuExport::flush_changes() {
    static const std::vector<std::string> kChanging = {"label", "toggle-state"};
    std::vector<GVariant*> updated;
    updated.reserve(pending_.size());
    for (std::int32_t entry : pending_) {
        auto found = nodes_.find(entry);
        if (found == nodes_.end() || !found->second.pending) continue;
        found->second.pending = false;
        if (!connection_) continue;
        GVariant* parts[2] = {g_variant_new_int32(entry == shown_ ? 0 : entry), properties(found->second, kChanging)};
        updated.push_back(g_variant_new_tuple(parts, 2));
    }
    pending_.clear();
    if (updated.empty()) return;
    GVariant* args[2] = {g_variant_new_array(G_VARIANT_TYPE("(ia{sv})"), updated.data(), updated.size()),
                         g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)};
    g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                  g_variant_new_tuple(args, 2), nullptr);
}

bool MenuExport::activate(std::int32_t id) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return false;
    Node& node = found->second;
    if (!node.enabled || (node.kind != Kind::Plain && node.kind != Kind::Check)) return false;
    if (node.kind == Kind::Check) set_checked(id, !node.checked);
    // A copy of both: the handler may release this entry, or replace the menu.
    const std::string entry_id = node.id;
    auto handler = on_click_;
    if (handler) handler(entry_id);
    return true;
}

}  // namespace hw::gtk
