// A look at a write-ahead log left by a run that did not close the journal,
// before SQLite reads it. SQLite takes the log up to its first frame whose
// checksum fails and drops the rest without a word, so damage in the middle
// of the log (a bad disk block) would silently lose every later payment row.
#pragma once

#include "journal/layer.h"

#include <string>

namespace kevo::journal {

// Whether the log at walPath is damaged: its header fails its checksum while
// frames follow, or frames of the log's current generation follow the point
// where SQLite would stop reading it (a frame of another generation or with a
// failing checksum). A log that is missing, empty, or whose last frame was torn
// by a crash mid-write is not damaged.
bool walDamaged(const std::string& walPath);

}  // namespace kevo::journal
