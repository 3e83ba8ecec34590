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

    // Clicks on plain and check entries reach `on_click` with the entry's id;
    // a check entry's mark flips first, as a menu's would.
    explicit MenuExport(std::function<void(const std::string&)> on_click);
    ~MenuExport();
    MenuExport(const MenuExport&) = delete;
    MenuExport& operator=(const MenuExport&) = delete;

    // Puts the object on the bus at `path`; until then entries are only kept.
    bool publish(GDBusConnection* connection, std::string path);
    const std::string& path() const { return path_; }

    // Entries are named by numbers that are also their ids on the bus.
    std::int32_t add(Kind kind, std::string_view id, std::string_view text, bool enabled, bool checked);
    bool contains(std::int32_t entry) const { return nodes_.contains(entry); }
    Kind kind(std::int32_t entry) const { return nodes_.at(entry).kind; }
    // False when `child` is no entry, or `parent` no menu or submenu.
    bool append(std::int32_t parent, std::int32_t child);
    // Texts and marks shown change in place: hosts hear of the changes in one
    // signal on the next turn of the loop.
    void set_text(std::int32_t entry, std::string_view text);
    void set_checked(std::int32_t entry, bool checked);
    void release(std::int32_t entry);
    // The menu shown from now on; hosts are told to read the layout again.
    bool show(std::int32_t menu);

    // The layout as GetLayout gives it (for tests and the fallback icon).
    struct Node {
        Kind kind = Kind::Plain;
        std::string id;
        std::string label;  // as shown
        bool enabled = true;
        bool checked = false;
        bool pending = false;  // a change not yet signalled
        std::vector<std::int32_t> children;
    };
    const Node* node(std::int32_t entry) const;
    std::int32_t shown() const { return shown_; }
    // A click on a plain or check entry, from a host or from a menu of our own.
    bool activate(std::int32_t entry);

private:
    friend struct MenuExportCalls;

    std::int32_t next_id();
    void changed(std::int32_t entry);
    void flush_changes();
    // The entry's properties (those of `names`, or all when it is empty), as a{sv}.
    GVariant* properties(const Node& node, const std::vector<std::string>& names) const;
    GVariant* layout(std::int32_t entry, int depth, const std::vector<std::string>& names) const;
    const Node* exported(std::int32_t id) const;

    GObjectPtr<GDBusConnection> connection_;
    std::string path_;
    std::function<void(const std::string&)> on_click_;
    unsigned registration_ = 0;
    SourceId flush_source_;
    std::uint32_t revision_ = 1;
    std::int32_t last_id_ = 0;
    std::int32_t shown_ = 0;
    std::unordered_map<std::int32_t, Node> nodes_;
    std::vector<std::int32_t> pending_;
};

}  // namespace hw::gtk
