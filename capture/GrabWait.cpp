/*
 * Puts the calling thread to sleep for one slice of kWaitSliceMs.
 */
#include "capture/GrabWait.h"

#include <chrono>
#include <thread>

#include "capture/FrameGrabber.h"

namespace capture {

// Only the calling thread blocks; other threads keep running.
void WaitSlice() { std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs)); }

}  // namespace capture
