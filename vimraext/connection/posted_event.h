// Posting an event to an object that lives on another thread. The toolkit
// hands the event, and its own list of posted events, to the receiving
// thread under a lock of its own, which thread checkers cannot see (the
// toolkit is not built for them): they would report the receiving thread's
// handling of the memory the poster touched inside the toolkit. Nothing of
// ours runs inside the post, so the checkers look away for its length only;
// whatever the receiver then does with our data is ordered by our own locks.
#pragma once

#include "connection/layer.h"

#include <QEvent>

class QObject;

namespace vimraext {

// Posts a new event of type to receiver, which lives on another thread.
void postToOtherThread(QObject* receiver, QEvent::Type type);

}  // namespace vimraext
