// Our player library: the operations of playerapi/PlayerOperations.h by
// ordinal (the twelve a scan calls; ordinal 17, why an open failed; 18, an
// open of a later picture; 19, the recordings that come next; 20, an open
// that keeps the picture's grey levels, with or without its colours; 21,
// their capture; 22, a stop of every open; 23, a look on past an open's
// first picture on the same reading), built as librecplay.so and
// reached through RecplayOrdinal.
//
// Threading: every operation but ordinal 9 may be called from any one thread
// at a time per port; ports are independent and several may be open at once.
// Ordinal 9 runs on the thread of the window that received the frame.
// Notifications: the capture request (14) sends code 1 to the registered
// window and waits until it is handled (21 sends nothing); a frame for the preview area is
// posted as code 2 and drawn when the window hands it back through ordinal 9.
// Reading ahead: the recordings named by ordinal 19 are decoded on threads of
// the library's own into a few pictures, which an open (6) takes when its
// file is still the one that was read; shut-down (2) ends it.
#pragma once

extern "C" {
// The address of the operation with that ordinal, or null.
__attribute__((visibility("default"))) void* RecplayOrdinal(int ordinal);
}
