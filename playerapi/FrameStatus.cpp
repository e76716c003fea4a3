/*
 * Turns a number back into one of the six known frame statuses, reading any other number as
 * CannotOpen, and gives each status its short reason code.
 */
#include "playerapi/FrameStatus.h"

namespace playerapi {

FrameStatus FrameStatusOf(int number) {
    switch (static_cast<FrameStatus>(number)) {
        case FrameStatus::Ok:
        case FrameStatus::NotAFile:
        case FrameStatus::CannotOpen:
        case FrameStatus::NotARecording:
        case FrameStatus::NoPicture:
        case FrameStatus::TimedOut:
            return static_cast<FrameStatus>(number);
    }
    // Reached only by a number matching none of the six listed statuses, such as 99.
    return FrameStatus::CannotOpen;
}

const char* ReasonCode(FrameStatus status) {
    switch (status) {
        case FrameStatus::Ok:
            return "";
        case FrameStatus::NotAFile:
            return "not-a-file";
        case FrameStatus::CannotOpen:
            return "cannot-open";
        case FrameStatus::NotARecording:
            return "no-recording";
        case FrameStatus::NoPicture:
            return "no-picture";
        case FrameStatus::TimedOut:
            return "timed-out";
    }
    // Reached only by a status value outside the six named ones.
    return "no-picture";
}

}  // namespace playerapi
