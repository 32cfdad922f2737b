/*
 * Holds the process-wide state and passes parts of it between threads as copies. A change to the
 * registry ends in publish(), which builds a fresh immutable snapshot of the active device and
 * swaps it in, so a reader keeps a consistent serial and record however long it holds the pointer.
 * Connections and the cached state triple are copied in and out under their own short locks.
 */
#include "base/state.h"

namespace vimraext {

PublishedActiveDevice::PublishedActiveDevice() : device_(std::make_shared<const PublishedDevice>()) {}

std::shared_ptr<const PublishedDevice> PublishedActiveDevice::get() const
{
    const locking::MutexLock lock(lock_);
    return device_;
}

void PublishedActiveDevice::set(std::shared_ptr<const PublishedDevice> device)
{
    const locking::MutexLock lock(lock_);
    // The parameter now holds the previous snapshot and outlives the lock guard, so that reference
    // is dropped after unlocking.
    device_.swap(device);
}

void DeviceRegistry::setActiveSerial(const QByteArray& serial)
{
    activeSerial_ = serial;
    publish();
}

const PairingRecord* DeviceRegistry::find(const QByteArray& serial) const
{
    const auto it = records_.constFind(serial);
    return it == records_.constEnd() ? nullptr : &it.value();
}

const PairingRecord& DeviceRegistry::lookUp(const QByteArray& serial)
{
    if (const PairingRecord* record = find(serial))
        return *record;
    // The returned reference points into the map, so it must not be used after this serial is
    // removed.
    const PairingRecord& made = *records_.insert(serial, PairingRecord());
    publish();
    return made;
}

void DeviceRegistry::store(const QByteArray& serial, const PairingRecord& record)
{
    records_.insert(serial, record);
    publish();
}

void DeviceRegistry::remove(const QByteArray& serial)
{
    // Removing the active device's record leaves activeSerial_ set: the snapshot then carries that
    // serial with an empty, unpaired record.
    records_.remove(serial);
    publish();
}

// Made before taking the publication's lock: readers only ever wait for the swap.
void DeviceRegistry::publish()
{
    const PairingRecord* record = find(activeSerial_);
    publication_.set(
        std::make_shared<const PublishedDevice>(PublishedDevice{activeSerial_, record ? *record : PairingRecord()}));
}

bool PublishedConnections::has(const QByteArray& serial) const
{
    const locking::MutexLock lock(lock_);
    return connections_.contains(serial);
}

std::shared_ptr<DeviceSocket> PublishedConnections::of(const QByteArray& serial) const
{
    const locking::MutexLock lock(lock_);
    // The returned copy shares ownership, so the socket outlives a withdraw() that comes while the
    // caller still uses it.
    return connections_.value(serial);
}

int PublishedConnections::count() const
{
    const locking::MutexLock lock(lock_);
    return connections_.size();
}

QByteArray PublishedConnections::first() const
{
    const locking::MutexLock lock(lock_);
    // firstKey() needs a non-empty map, and the check shares its lock so no withdraw() can come
    // between.
    return connections_.isEmpty() ? QByteArray() : connections_.firstKey();
}

void PublishedConnections::publish(const QByteArray& serial, const std::shared_ptr<DeviceSocket>& connection)
{
    const locking::MutexLock lock(lock_);
    connections_.insert(serial, connection);
}

void PublishedConnections::withdraw(const QByteArray& serial)
{
    const locking::MutexLock lock(lock_);
    connections_.remove(serial);
}

LibraryState& state()
{
    // Never destroyed: the worker thread may still run while the process exits.
    static LibraryState* const instance = new LibraryState;
    return *instance;
}

const PairingRecord* activeRecordLocked()
{
    return state().devices.find(state().devices.activeSerial());
}

CachedEcrState cachedEcrState()
{
    const locking::MutexLock lock(state().stateLock);
    return state().cachedState;
}

void setCachedEcrState(const CachedEcrState& cached)
{
    const locking::MutexLock lock(state().stateLock);
    state().cachedState = cached;
}

}  // namespace vimraext
