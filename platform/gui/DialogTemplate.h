// A dialog described as data: its frame and its controls in template order,
// which is also the tab order. Positions and sizes are in dialog units.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ControlClass { Button, Edit, ListBox, Progress, Static };

// The styles the platform acts on; the bits are ours, the names the window
// system's. What the toolkit does anyway (left-aligned text, an edit field
// that scrolls, a list of any height) needs no style.
enum ControlStyle : unsigned {
    kVisible = 1u << 0,
    kDisabled = 1u << 1,
    kTabStop = 1u << 2,
    kBorder = 1u << 3,
    kVScroll = 1u << 4,
    kDefPushButton = 1u << 5,
    kGroupBox = 1u << 6,
    kReadOnly = 1u << 7,
    kDisableNoScroll = 1u << 8,
    kCenter = 1u << 9,
    kCenterImage = 1u << 10,
    kIcon = 1u << 11,
};

struct ControlTemplate {
    int id;
    ControlClass kind;
    std::string text;
    int x, y, width, height;
    unsigned styles;
};

struct DialogTemplate {
    int id;
    std::string caption;
    int width, height;
    bool sizingBorder;  // a border that resizes the window
    bool systemMenu;
    bool appWindow;  // has a taskbar button
    std::string fontFace;
    int fontPoints;
    std::vector<ControlTemplate> controls;
};

}  // namespace platform
