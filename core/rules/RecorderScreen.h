// Whether a picture is a recorder's own screen rather than a camera's view:
// one flat level over most of it (black, grey, a blue "no video" screen),
// the rest small marks far lighter or darker than it (its clock, the
// channel's name, a message in any language). Told from the picture alone,
// never from what the marks say. Such a picture shows no camera: a rule
// that needs a scene takes it as flat.
//
// Stateless; any thread.
#pragma once

struct _IplImage;

namespace core {

// Of `frame` (8-bit grey levels, or 8-bit BGR(x)); false for a frame of
// another form.
bool IsRecorderScreen(const _IplImage* frame);

}  // namespace core
