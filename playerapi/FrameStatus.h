// Why a recording gave no picture: one value from the library's open, through
// the grab, to the report and the window's words. The library hands it back
// as its number across its C interface, so the numbers are fixed.
#pragma once

namespace playerapi {

enum class FrameStatus : int {
    Ok = 0,
    NotAFile = 1,       // a folder, a device, a FIFO, a socket
    CannotOpen = 2,     // missing, or not readable
    NotARecording = 3,  // nothing the library can read, or no video in it
    NoPicture = 4,      // a recording without a picture that can be decoded
    TimedOut = 5,       // the library did not give the picture in time
};

// The value a number from the library stands for; a number it does not know
// (an older or foreign library) reads as CannotOpen, the most general reason.
FrameStatus FrameStatusOf(int number);

// The status as the report and the command line name it: a word of a few
// letters that scripts may match ("cannot-open"); empty for Ok.
const char* ReasonCode(FrameStatus status);

}  // namespace playerapi
