// The snippet of a camera whose matches drift towards its threshold
// (core/Drift.h): the line that adds a recent match of it, copied into the
// proposal's folder, as a further picture of that camera, with the reason
// in comments. A real line, not a commented one: the picture matched that
// camera already and lies far from every other, so added to its table it
// files nothing of another camera.
//
// A pure function; safe from any thread.
#pragma once

#include <string>

#include "core/Proposals.h"

namespace cli {

// The snippet of the Drift proposal `proposal` of the camera `camera` (its
// folder's name, as the sheets name it) under a rule of `threshold`, whose
// copy of the match lies at `copyPath`.
std::string DriftSnippet(const core::Proposal& proposal, const std::string& camera,
                         double threshold, const std::string& copyPath);

}  // namespace cli
