// A dialog described as data: its frame and its controls in template order,
// which is also the tab order. Positions and sizes are in dialog units.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ControlClass { Button, Edit, ListBox, Progress, Static };

// Styles the dialogs use; the bits are ours, the names the window system's.
enum ControlStyle : unsigned {
    kVisible = 1u << 0,
    kDisabled = 1u << 1,
    kTabStop = 1u << 2,
    kGroup = 1u << 3,
    kBorder = 1u << 4,
    kVScroll = 1u << 5,
    kDefPushButton = 1u << 6,
    kGroupBox = 1u << 7,
    kReadOnly = 1u << 8,
    kAutoHScroll = 1u << 9,
    kNotify = 1u << 10,
    kNoIntegralHeight = 1u << 11,
    kDisableNoScroll = 1u << 12,
    kCenter = 1u << 13,
    kCenterImage = 1u << 14,
    kLeft = 1u << 15,
    kNoPrefix = 1u << 16,
    kIcon = 1u << 17,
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
