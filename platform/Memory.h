// How the process's heap treats the large buffers a scan uses over and over.
#pragma once

namespace platform {

// A scan allocates and frees the same few large buffers (decoded pictures,
// frames of up to a megabyte) for every recording. By default the C library
// hands such blocks back to the system as soon as they are freed, and gets
// them back as fresh pages that fault in one by one: a quarter of a scan's
// time. Keeping freed memory for reuse bounds the heap by the largest
// working set instead, which a scan reaches with its first recordings.
// Call once, at the start of a program.
void KeepFreedMemoryForReuse();

}  // namespace platform
