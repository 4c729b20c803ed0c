// The PC's time as the station's service counts it, and the running grant
// kept on disk so that a restart of the service in the middle of a grant
// neither loses the guest's time nor adds any.
//
// The count runs on CLOCK_BOOTTIME: it goes on through a suspend (a PC put
// to sleep with time running has used that time) and never jumps with the
// wall clock, which anyone who can set the date could move.
//
// The kept grant is one small file in the service's state directory, with
// the boot it was written in: a grant means nothing in another boot (the
// server's answer to the greeting gives the time back then). Whatever cannot
// be trusted (a file that is damaged, half written, another user's, not a
// plain file, from another boot) means no time, so the PC stays locked; it is
// never an error that stops the service.
#pragma once

#include <cstdint>
#include <string>

namespace station {

// Milliseconds on CLOCK_BOOTTIME.
using Millis = std::int64_t;

Millis BootMillis();

// The kernel's id of this boot; "" when it cannot be read.
std::string BootId(const std::string& path = "/proc/sys/kernel/random/boot_id");

// The longest grant the server hands out: its milliseconds fit a signed
// 32-bit value (about 24 days). A kept file that says more is damaged.
constexpr Millis kLongestGrant = 2147483647;

class GrantStore {
public:
    // Keeps the grant in `dir`/grant, tied to the boot `bootId`.
    GrantStore(std::string dir, std::string bootId);

    // Keeps a grant of `length` ms that runs from `start` (BootMillis). The
    // file is replaced as a whole (a new file, synced, renamed over the old
    // one), so a crash leaves either the old grant or the new one. False,
    // with the reason in `*problem`, when it could not be kept.
    bool Keep(Millis start, Millis length, std::string* problem);
    // Forgets the kept grant (the PC is locked). False, with the reason,
    // when a kept grant could not be removed.
    bool Forget(std::string* problem);

    // Milliseconds left at `now` of the grant kept in this boot, never more
    // than its length; 0 when there is none or it cannot be trusted, and
    // then `*why` says which, for the log ("" when there was simply none).
    Millis Left(Millis now, std::string* why) const;

    const std::string& Path() const { return m_path; }

private:
    std::string m_dir, m_path, m_bootId;
};

} // namespace station
