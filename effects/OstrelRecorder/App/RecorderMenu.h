#pragma once
// Menus as plain data: what the model offers in the take menu, the Export menu, the Inputs menu
// and the preset button's menu, free of any toolkit. The window glue turns an entry list into a
// native menu; tests read the titles, symbols and enabled states straight from the tables.
//
// Threads: the main thread. Actions hold the model weakly and do nothing once it is gone.
#include <functional>
#include <string>
#include <vector>

namespace ostrel::recorder {

struct MenuEntry {
    enum class Kind {
        action,   // a command: title, symbol, action
        section,  // a group shown inline, separated from its neighbours; its title as a header
        submenu,  // a menu of its own, opened from this entry
        text,     // a line of text that does nothing
    };
    Kind kind = Kind::action;
    std::string title;
    std::string symbol;    // the name of the symbol shown beside the title; empty for none
    std::string subtitle;  // a second, smaller line; empty for none
    bool enabled = true;
    bool destructive = false;
    bool checkable = false;  // a switch: shown with its check mark state
    bool checked = false;
    std::function<void()> action;
    // A command the window supplies itself, in place of `action` ("support": the support chat's
    // "Support…" item).
    std::string role;
    std::vector<MenuEntry> children;  // of a section or a submenu

    static MenuEntry command(std::string title, std::string symbol, std::function<void()> action) {
        MenuEntry e;
        e.title = std::move(title);
        e.symbol = std::move(symbol);
        e.action = std::move(action);
        return e;
    }
    static MenuEntry group(std::string title, std::vector<MenuEntry> children) {
        MenuEntry e;
        e.kind = Kind::section;
        e.title = std::move(title);
        e.children = std::move(children);
        return e;
    }
    static MenuEntry line(std::string title) {
        MenuEntry e;
        e.kind = Kind::text;
        e.title = std::move(title);
        e.enabled = false;
        return e;
    }
};

struct Menu {
    std::string title;
    std::vector<MenuEntry> entries;
};

}  // namespace ostrel::recorder
