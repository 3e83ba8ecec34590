// The tray menu as tray hosts read it: a com.canonical.dbusmenu object of our
// own on the session bus. libdbusmenu's server and its GTK parser both spend
// time on every entry that grows with the number of its siblings (a list walk
// per child added, a list search per property changed), which at thousands of
// friends blocks the main thread for seconds; here every entry costs the same
// whatever the menu's size. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/gtk/glib_handles.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;
typedef struct _GVariantBuilder GVariantBuilder;

namespace hw::gtk {

class MenuExport {
public:
    enum class Kind : std::uint8_t { Menu, Plain, Check, Submenu, Separator };
    // The bus id of an entry outside the menu shown.
    static constexpr std::int32_t kNotShown = -1;

    // Clicks on plain and check entries reach `on_click` with the entry's id;
    // a check entry's mark flips first, as a menu's would.
    explicit MenuExport(std::function<void(const std::string&)> on_click);
    ~MenuExport();
    MenuExport(const MenuExport&) = delete;
    MenuExport& operator=(const MenuExport&) = delete;

    // Puts the object on the bus at `path`; until then entries are only kept.
    bool publish(GDBusConnection* connection, std::string path);
    const std::string& path() const { return path_; }

    // Entries are named by handles of their own. An entry of the menu shown
    // has an id on the bus besides, which hosts hold on to across a rebuild.
    std::int32_t add(Kind kind, std::string_view id, std::string_view text, bool enabled, bool checked);
    bool contains(std::int32_t entry) const { return nodes_.contains(entry); }
    Kind kind(std::int32_t entry) const { return nodes_.at(entry).kind; }
    // False when `child` is no entry or a menu, or `parent` no menu or submenu.
    bool append(std::int32_t parent, std::int32_t child);
    // Texts and marks shown change in place: hosts hear of the changes in one
    // signal on the next turn of the loop.
    void set_text(std::int32_t entry, std::string_view text);
    void set_checked(std::int32_t entry, bool checked);
    void release(std::int32_t entry);
    // The menu shown from now on. An entry in the same place as one of the
    // menu shown before (the same parents, id text and kind; entries without
    // an id text by their rank among such siblings) keeps that one's bus id;
    // the ids of the others leave the bus. Hosts are told to read again the
    // parents whose children changed, and nothing more.
    bool show(std::int32_t menu);

    // The layout as GetLayout gives it (for tests and the fallback icon).
    struct Node {
        Kind kind = Kind::Plain;
        std::string id;
        std::string label;  // as shown
        bool enabled = true;
        bool checked = false;
        bool pending = false;          // a change not yet signalled
        bool enabled_changed = false;  // ... which "enabled" is part of
        std::int32_t bus = kNotShown;  // 0 for the menu shown
        std::vector<std::int32_t> children;
    };
    const Node* node(std::int32_t entry) const;
    std::int32_t shown() const { return shown_; }
    // The handle of the entry shown with this bus id, or 0.
    std::int32_t shown_entry(std::int32_t bus_id) const;
    // A click on a plain or check entry, from a host or from a menu of our own.
    bool activate(std::int32_t entry);

private:
    friend struct MenuExportCalls;

    std::int32_t next_handle();
    std::int32_t next_bus_id(const std::unordered_map<std::int32_t, std::int32_t>& taken);
    void changed(std::int32_t entry);
    void flush_changes();
    void hide_all();
    // The entry's properties (those of `names`, or all when it is empty), as a{sv}.
    GVariant* properties(const Node& node, const std::vector<std::string>& names) const;
    GVariant* layout(const Node& node, int depth, const std::vector<std::string>& names) const;
    const Node* exported(std::int32_t bus_id) const;

    GObjectPtr<GDBusConnection> connection_;
    std::string path_;
    std::function<void(const std::string&)> on_click_;
    unsigned registration_ = 0;
    SourceId flush_source_;
    std::uint32_t revision_ = 1;
    std::int32_t last_handle_ = 0;
    std::int32_t last_bus_id_ = 0;
    std::int32_t shown_ = 0;
    std::unordered_map<std::int32_t, Node> nodes_;
    // Bus id to handle, for every entry of the menu shown.
    std::unordered_map<std::int32_t, std::int32_t> shown_ids_;
    std::vector<std::int32_t> pending_;
};

}  // namespace hw::gtk
