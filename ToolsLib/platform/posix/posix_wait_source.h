// Internal to the POSIX backend: how selected sockets take part in the waits.
// A socket selected into an event with WSAEventSelect attaches a wait source to that event. Every
// wait that includes the event asks the source which descriptors to poll (only for conditions that
// are armed and not yet recorded) and hands it the poll results, so that the source can record
// network events and set the event. A wait does this once without sleeping before it looks at its
// objects (readiness that arose since the last sleeping wait is recorded as Windows records it, as
// it arises) and again around every sleep. A source must never ask to poll for a condition it has
// already recorded: poll is level-triggered, so that would make the waiting thread spin.
#pragma once

#include "plat_types.h"

#include <poll.h>
#include <cstdint>
#include <memory>

namespace plat {
namespace posix {

class WaitSource {
public:
    virtual ~WaitSource() = default;
    // Adds at most room descriptors to fds and returns how many it added. *mark receives the
    // source's count of application calls, handed back to PollDone.
    virtual int PreparePoll(pollfd* fds, int room, uint64_t* mark) = 0;
    // The results for the descriptors PreparePoll added, in the same order. Results of a poll
    // that an application call has overtaken since PreparePoll (mark differs) may be stale: the
    // call may have taken what poll saw.
    virtual void PollDone(const pollfd* fds, int count, uint64_t mark) = 0;
};

// Attaches a source to an event handle, or detaches it; false when the handle is not an event.
// The event keeps a reference, so a source stays valid for a wait that collected it.
bool AttachWaitSource(HANDLE event, const std::shared_ptr<WaitSource>& source);
bool DetachWaitSource(HANDLE event, const WaitSource* source);

}  // namespace posix
}  // namespace plat
