#include "base/state.h"

namespace vimraext {

LibraryState& state() {
    // Never destroyed: the worker thread may still run while the process exits.
    static LibraryState* const instance = new LibraryState;
    return *instance;
}

PairingRecord* activeRecord() {
    LibraryState& s = state();
    auto it = s.registry.find(s.activeSerial);
    return it == s.registry.end() ? nullptr : &it.value();
}

}  // namespace vimraext
