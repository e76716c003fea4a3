// How many more files the process may have open at once.
#pragma once

namespace platform {

// The process's limit of open descriptors less those it holds now; a large
// number where the limit is large enough that no count of workers reaches
// it. For sizing work that holds files open: an open refused for want of a
// descriptor would be taken for a file that cannot be read.
int DescriptorsLeft();

}  // namespace platform
