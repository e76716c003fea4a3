// Window message numbers and codes of the window system, as the dialogs'
// message maps name them.
#pragma once

#include "platform/Window.h"

namespace platform {

inline constexpr Message WM_CLOSE = 0x0010;
inline constexpr Message WM_PAINT = 0x000F;
inline constexpr Message WM_QUERYDRAGICON = 0x0037;
inline constexpr Message WM_COMMAND = 0x0111;
inline constexpr Message WM_SYSCOMMAND = 0x0112;

inline constexpr unsigned BN_CLICKED = 0;
inline constexpr WParam SC_CLOSE = 0xF060;

inline constexpr WParam MakeWParam(unsigned low, unsigned high) {
    return static_cast<WParam>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline constexpr unsigned LowWord(WParam value) { return static_cast<unsigned>(value & 0xFFFFu); }
inline constexpr unsigned HighWord(WParam value) {
    return static_cast<unsigned>((value >> 16) & 0xFFFFu);
}

}  // namespace platform
