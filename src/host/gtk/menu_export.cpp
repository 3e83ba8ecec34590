/*
 * Keeps menu entries in nodes_ under handles and serves one menu of them over D-Bus as
 * com.canonical.dbusmenu. A menu is built with add() and append(); show() then gives its entries
 * bus ids, reusing those of matching entries in the menu shown before, and signals which parents
 * to read again. Calls from hosts come in through MenuExportCalls, which turns bus ids into nodes
 * by way of shown_ids_ and answers from layout() and properties(). Later edits gather in pending_
 * and leave in one signal from an idle callback. Clicks go through activate() to on_click_.
 */
#include "host/gtk/menu_export.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <limits>
#include <utility>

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

// The node info is parsed on first use and kept, since the interface returned is a part of it. A
// null result makes publish() fail.
GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// A host reads "_" as the mark of an access key and "__" as one "_".
std::string exported_label(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    // "a_b" becomes "a__b"; the four spare bytes cover up to four underscores before the string
    // has to grow.
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

GVariant* id_array(const std::vector<std::int32_t>& ids) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(std::int32_t));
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

// Where an entry stands among its siblings: kind and id text, and for
// entries without an id text (separators) their rank among such siblings of
// their kind. Of siblings that share a kind and id text only the first can
// keep its id.
struct SiblingKey {
    MenuExport::Kind kind;
    std::string_view id;
    std::uint32_t rank;
    bool operator==(const SiblingKey&) const = default;
};

struct SiblingKeyHash {
    std::size_t operator()(const SiblingKey& key) const noexcept {
        std::size_t hash = std::hash<std::string_view>{}(key.id);
        // One is added so that the first kind, whose value is 0, still alters the hash; a rank of
        // 0 leaves it as it is. Equality of the whole SiblingKey decides a match, so a collision
        // costs only time.
        hash ^= (static_cast<std::size_t>(key.kind) + 1) * 0x9E3779B97F4A7C15ull;
        hash ^= static_cast<std::size_t>(key.rank) * 0xC2B2AE3D27D4EB4Full;
        return hash;
    }
};

// The keys of one parent's children in the menu shown, for those of the same
// parent in the next one.
class SiblingMatch {
public:
    // One object serves every pair of parents in show(), so the ranks must start again from zero
    // for each; stale ones would number the next parent's separators too high.
    void clear() {
        shown_.clear();
        shown_ranks_.clear();
        next_ranks_.clear();
    }
    void reserve(std::size_t entries) { shown_.reserve(entries); }
    void add_shown(const MenuExport::Node& node, std::int32_t entry) {
        // emplace keeps the first entry under a key, so a later sibling with the same kind and id
        // text is not recorded. The keys hold views into Node::id, so no node may be released
        // while they are in use.
        shown_.emplace(key(node, shown_ranks_), entry);
    }
    // The entry shown that stands where `node` does, or 0.
    std::int32_t take(const MenuExport::Node& node) {
        auto found = shown_.find(key(node, next_ranks_));
        if (found == shown_.end()) return 0;
        const std::int32_t entry = found->second;
        // Taken out so that each shown entry is matched once: a second sibling with the same key
        // gets 0 and, from that, a new bus id.
        shown_.erase(found);
        return entry;
    }

private:
    using Ranks = std::unordered_map<SiblingKey, std::uint32_t, SiblingKeyHash>;
    static SiblingKey key(const MenuExport::Node& node, Ranks& ranks) {
        SiblingKey key{node.kind, node.id, 0};
        // The counter is looked up while the key's rank is still 0, so all siblings of a kind
        // without an id text share one counter. Three separators get ranks 0, 1 and 2; if any one
        // is removed, the two left match the first two that were shown.
        if (node.id.empty()) key.rank = ranks[key]++;
        return key;
    }
    std::unordered_map<SiblingKey, std::int32_t, SiblingKeyHash> shown_;
    Ranks shown_ranks_;
    Ranks next_ranks_;
};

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
        // A group of which no id is known fails as a whole.
        auto none_known = [&] {
            g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                          "no menu entry of the group is known");
        };
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            const std::vector<std::string> wanted_names = strings_of(names);
            g_variant_unref(names);
            const MenuExport::Node* node = self->exported(parent);
            if (!node) return unknown(parent);
            GVariant* tree = self->layout(*node, depth, wanted_names);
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
                // Ids not on the bus are left out instead of failing the group, as a host may
                // still hold some that show() has withdrawn.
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
            // properties() returns a floating variant; sinking it gives a reference to drop after
            // the lookup. The value found has a reference of its own, so it outlives the
            // dictionary.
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
            // Events other than "clicked" are acknowledged and otherwise ignored.
            if (clicked) self->activate(self->shown_entry(id));
        } else if (name == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            // Clicks are gathered first and carried out only after the reply is sent, so no
            // handler runs while the events are still being read.
            std::vector<std::int32_t> clicks;
            std::vector<std::int32_t> errors;
            bool known = false;
            gint32 id = 0;
            const gchar* event = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                // Unknown ids go back as errors while the rest of the group is served: if 5 is on
                // the bus and 9 is not, a click on each answers [9] and activates 5 alone.
                if (!self->exported(id)) {
                    errors.push_back(id);
                    continue;
                }
                known = true;
                if (std::string_view(event) == "clicked") clicks.push_back(id);
            }
            g_variant_iter_free(events);
            if (!known) return none_known();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", id_array(errors)));
            // By bus id, found again before each: a click may rebuild the menu.
            for (std::int32_t click : clicks) self->activate(self->shown_entry(click));
        } else if (name == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!self->exported(id)) return unknown(id);
            // The menu is always whole: nothing to fetch before it opens.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            GVariantIter* ids = nullptr;
            g_variant_get(parameters, "(ai)", &ids);
            std::vector<std::int32_t> errors;
            bool known = false;
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id)) {
                if (self->exported(id)) known = true;
                else errors.push_back(id);
            }
            g_variant_iter_free(ids);
            if (!known) return none_known();
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai@ai)", id_array({}), id_array(errors)));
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
        // Returning G_SOURCE_REMOVE already ends the source, so flush_source_ lets go of it first;
        // changed() can then start a new one for the next edit.
        self->flush_source_.forget();
        self->flush_changes();
        return G_SOURCE_REMOVE;
    }
};

MenuExport::MenuExport(std::function<void(const std::string&)> on_click) : on_click_(std::move(on_click)) {}

bool MenuExport::publish(GDBusConnection* connection, std::string path) {
    static const GDBusInterfaceVTable vtable = {MenuExportCalls::method, MenuExportCalls::property, nullptr, {}};
    GDBusInterfaceInfo* info = interface_info();
    // registration_ doubles as the mark of being published: a second call is refused, while a
    // failed one may be tried again, since connection_ and path_ are set only on success.
    if (registration_ || !connection || !info) return false;
    registration_ = g_dbus_connection_register_object(connection, path.c_str(), info, &vtable, this, nullptr, nullptr);
    if (!registration_) return false;
    connection_ = adopt(G_DBUS_CONNECTION(g_object_ref(connection)));
    path_ = std::move(path);
    return true;
}

MenuExport::~MenuExport() {
    // The idle callback and the registered object both hold a raw pointer to this object, so both
    // must go before its members do.
    flush_source_.reset();
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

std::int32_t MenuExport::next_handle() {
    // Handles run from 1 to the largest int32 and then start over at 1, skipping those in use. 0
    // is therefore free to mean "no entry", as it does in shown_ and shown_entry().
    do {
        last_handle_ = last_handle_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_handle_ + 1;
    } while (nodes_.contains(last_handle_));
    return last_handle_;
}

std::int32_t MenuExport::next_bus_id(const std::unordered_map<std::int32_t, std::int32_t>& taken) {
    // Ids stay below 2^31 and are none that a host may still hold from the
    // menu shown, so that a late click never reaches another entry.
    do {
        // 0 is not given out here, as it is the bus id of the menu itself. With ids 1 to 3 shown
        // and last_bus_id_ at 3, a new entry gets 4 even if the entry with id 2 is about to leave
        // the bus.
        last_bus_id_ = last_bus_id_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_bus_id_ + 1;
    } while (shown_ids_.contains(last_bus_id_) || taken.contains(last_bus_id_));
    return last_bus_id_;
}

std::int32_t MenuExport::add(Kind kind, std::string_view id, std::string_view text, bool enabled, bool checked) {
    const std::int32_t entry = next_handle();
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
    auto added = nodes_.find(child);
    // Both handles must exist already, but only the child's handle is stored, so its own children
    // may be appended before or after. An entry appended twice is accepted; show() gives it a
    // single bus id.
    if (found == nodes_.end() || added == nodes_.end() || added->second.kind == Kind::Menu) return false;
    if (found->second.kind != Kind::Menu && found->second.kind != Kind::Submenu) return false;
    found->second.children.push_back(child);
    return true;
}

// The pending flag keeps an entry in pending_ once however many edits come before the flush, and
// one idle callback serves them all: a thousand edits in one turn make one signal. The handle must
// exist, as nodes_.at() throws for an unknown one.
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

void MenuExport::hide_all() {
    // Puts bus back on each entry shown so that it agrees with the emptied shown_ids_; lookups by
    // bus id then find nothing. The nodes themselves stay and can be shown again.
    for (const auto& [bus_id, entry] : shown_ids_)
        if (auto node = nodes_.find(entry); node != nodes_.end()) node->second.bus = kNotShown;
    shown_ids_.clear();
    shown_ = 0;
}

void MenuExport::release(std::int32_t entry) {
    auto found = nodes_.find(entry);
    if (found == nodes_.end()) return;
    const std::int32_t bus_id = found->second.bus;
    // Releasing the menu shown takes all its entries off the bus, though their nodes stay until
    // they are released themselves. Handles left behind in a parent's children or in pending_ are
    // passed over where those lists are read.
    if (bus_id == 0) hide_all();
    else if (bus_id != kNotShown) shown_ids_.erase(bus_id);
    nodes_.erase(found);
}

bool MenuExport::show(std::int32_t menu) {
    auto found = nodes_.find(menu);
    if (found == nodes_.end() || found->second.kind != Kind::Menu) return false;

    // The new tree is laid over the one shown, parent by parent.
    std::unordered_map<std::int32_t, std::int32_t> ids;    // bus id to handle
    std::unordered_map<std::int32_t, std::int32_t> given;  // handle to bus id
    ids.reserve(shown_ids_.size() + 1);
    given.reserve(shown_ids_.size() + 1);
    ids.emplace(0, menu);
    given.emplace(menu, 0);
    std::vector<std::int32_t> changed_parents;
    std::vector<std::pair<std::int32_t, std::int32_t>> kept;  // (shown, new)
    struct Pair {
        std::int32_t shown;  // 0 when the parent is new
        std::int32_t next;
    };
    std::vector<Pair> work;
    // With nothing shown, which is also the state after the shown menu was released, the root is
    // paired with 0 and listed as changed, so that hosts read the whole menu.
    if (shown_ && nodes_.contains(shown_)) work.push_back({shown_, menu});
    else {
        work.push_back({0, menu});
        changed_parents.push_back(0);
    }
    SiblingMatch match;
    std::vector<std::int32_t> shown_children;
    // Each turn compares one shown parent with the new parent that takes its place. Submenus are
    // pushed only after they have their bus id, so given.at(pair.next) below finds one for every
    // parent. The explicit stack keeps deep menus from using up the call stack here.
    while (!work.empty()) {
        const Pair pair = work.back();
        work.pop_back();
        match.clear();
        shown_children.clear();
        if (pair.shown) {
            match.reserve(nodes_.at(pair.shown).children.size());
            for (std::int32_t child : nodes_.at(pair.shown).children) {
                auto old = nodes_.find(child);
                // Children appended since the last show() have no bus id, and no host knows them.
                // Leaving them out makes them count as new when the same menu is shown again.
                if (old == nodes_.end() || old->second.bus == kNotShown) continue;
                shown_children.push_back(old->second.bus);
                match.add_shown(old->second, child);
            }
        }
        std::size_t position = 0;
        bool differs = false;
        for (std::int32_t child : nodes_.at(pair.next).children) {
            auto entry = nodes_.find(child);
            if (entry == nodes_.end()) continue;
            std::int32_t bus_id = 0;
            // An entry met a second time keeps the id it got first, and its children are not
            // queued again.
            if (auto twice = given.find(child); twice != given.end()) {
                bus_id = twice->second;
            } else {
                std::int32_t old = pair.shown ? match.take(entry->second) : 0;
                // Two new entries must not share a bus id. That could come about when one shown
                // entry stood under two parents and was matched under both; the second match then
                // gets a fresh id.
                if (old && !ids.contains(nodes_.at(old).bus)) {
                    bus_id = nodes_.at(old).bus;
                    kept.emplace_back(old, child);
                } else {
                    // Without a shown counterpart a submenu is queued with 0, so entries first met
                    // below it get fresh ids too.
                    old = 0;
                    bus_id = next_bus_id(ids);
                }
                ids.emplace(bus_id, child);
                given.emplace(child, bus_id);
                // Kinds match, so a kept submenu's old self is a submenu too.
                if (entry->second.kind == Kind::Submenu) work.push_back({old, child});
            }
            // Compares bus ids place by place. With 1, 2, 3 shown, the new order 1, 3, 2 differs
            // at position 1, and a fourth child differs because position 3 is past the end. 1, 2
            // alone agrees throughout and is caught by the count after the loop.
            differs = differs || position >= shown_children.size() || shown_children[position] != bus_id;
            ++position;
        }
        // A new submenu is not listed itself: the parent it hangs from has changed, and a host
        // reaches it from there.
        if (pair.shown && (differs || position != shown_children.size()))
            changed_parents.push_back(given.at(pair.next));
    }

    // Changes to kept entries that a host reading only the changed parents
    // would miss, and those not yet signalled.
    for (const auto& [old, next] : kept) {
        if (old == next) continue;
        const Node& before = nodes_.at(old);
        Node& after = nodes_.at(next);
        const bool enabled = before.enabled != after.enabled || (before.pending && before.enabled_changed);
        // A change still unsent on the old entry passes to the new one. If set_text() turned A
        // into B just before this show() and the new entry also reads B, the labels agree, yet
        // hosts still have A.
        if (before.pending || enabled || before.label != after.label || before.checked != after.checked) {
            after.enabled_changed = after.enabled_changed || enabled;
            changed(next);
        }
    }

    // Old ids are withdrawn before new ones are set, so an entry in both menus ends with its new
    // id and one only in the old menu with kNotShown. This must follow the loops above, which read
    // the old bus values.
    hide_all();
    for (const auto& [bus_id, entry] : ids) nodes_.at(entry).bus = bus_id;
    shown_ids_ = std::move(ids);
    shown_ = menu;
    if (changed_parents.empty()) return true;
    // One revision covers all the signals of this show(), and it rises even while there is no
    // connection.
    ++revision_;
    if (connection_) {
        for (std::int32_t parent : changed_parents)
            g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                          g_variant_new("(ui)", revision_, parent), nullptr);
    }
    return true;
}

const MenuExport::Node* MenuExport::node(std::int32_t entry) const {
    auto found = nodes_.find(entry);
    return found == nodes_.end() ? nullptr : &found->second;
}

std::int32_t MenuExport::shown_entry(std::int32_t bus_id) const {
    auto found = shown_ids_.find(bus_id);
    return found == shown_ids_.end() ? 0 : found->second;
}

const MenuExport::Node* MenuExport::exported(std::int32_t bus_id) const {
    const std::int32_t entry = shown_entry(bus_id);
    return entry ? node(entry) : nullptr;
}

GVariant* MenuExport::properties(const Node& node, const std::vector<std::string>& names) const {
    // Room for the fullest kind, Check, with its three properties; a kind with a fourth needs a
    // larger array.
    GVariant* entries[3];
    std::size_t n = 0;
    auto add = [&](const char* name, GVariant* value) {
        // A value nobody asked for is still floating, so it is sunk and dropped to free it.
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
            // Stated only when false, as dbusmenu takes a missing "enabled" for true.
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
    // The element type is given because GLib cannot infer it from an array without entries, as
    // when none of the names apply.
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries, n);
}

GVariant* MenuExport::layout(const Node& node, int depth, const std::vector<std::string>& names) const {
    // Children as one array made at once: a builder per level of ten
    // thousand entries costs more than the entries themselves.
    std::vector<GVariant*> children;
    if (depth != 0) {
        // Any negative depth is the whole tree.
        const int below = depth < 0 ? -1 : depth - 1;
        children.reserve(node.children.size());
        for (std::int32_t child : node.children) {
            const Node* found = this->node(child);
            // Children released, or appended since the last show(), have no id that a host could
            // use, so they stay out of the layout.
            if (found && found->bus != kNotShown)
                children.push_back(g_variant_new_variant(layout(*found, below, names)));
        }
    }
    GVariant* parts[3] = {g_variant_new_int32(node.bus), properties(node, names),
                          g_variant_new_array(G_VARIANT_TYPE_VARIANT, children.data(), children.size())};
    return g_variant_new_tuple(parts, 3);
}

void MenuExport::flush_changes() {
    // These are what set_text() and set_checked() can alter; "enabled" is added below when show()
    // has found it changed.
    static const std::vector<std::string> kChanging = {"label", "toggle-state"};
    std::vector<GVariant*> updated;
    updated.reserve(pending_.size());
    for (std::int32_t entry : pending_) {
        auto found = nodes_.find(entry);
        if (found == nodes_.end() || !found->second.pending) continue;
        Node& node = found->second;
        node.pending = false;
        const bool enabled = std::exchange(node.enabled_changed, false);
        // Entries not shown are read whole when they are.
        if (!connection_ || node.bus == kNotShown) continue;
        GVariant* props = properties(node, kChanging);
        if (enabled) {
            // Stated either way: a host keeps what it was told last.
            GVariantDict dict;
            g_variant_dict_init(&dict, props);
            g_variant_dict_insert(&dict, "enabled", "b", node.enabled);
            // The dictionary holds its own references to the values by now, so the floating
            // original can be freed before its replacement is built.
            g_variant_unref(g_variant_ref_sink(props));
            props = g_variant_dict_end(&dict);
        }
        GVariant* parts[2] = {g_variant_new_int32(node.bus), props};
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
    // Handle 0, which shown_entry() gives for an id no longer on the bus, belongs to no node, so a
    // late click ends here.
    if (found == nodes_.end()) return false;
    Node& node = found->second;
    if (!node.enabled || (node.kind != Kind::Plain && node.kind != Kind::Check)) return false;
    // Flipped before the handler runs, so that the handler sees the new mark; set_checked() also
    // queues the signal that tells hosts of it.
    if (node.kind == Kind::Check) set_checked(id, !node.checked);
    // A copy of both: the handler may release this entry, or replace the menu.
    const std::string entry_id = node.id;
    auto handler = on_click_;
    if (handler) handler(entry_id);
    return true;
}

}  // namespace hw::gtk
