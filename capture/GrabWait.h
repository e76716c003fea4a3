// The grab's pause between two looks at the library: one slice of
// kWaitSliceMs. In a file of its own, so that a test binary can link its
// own pause in its place and count slices instead of sleeping them.
#pragma once

namespace capture {

void WaitSlice();

}  // namespace capture
