// The process's file-descriptor budget: raising the soft limit at start and the reserve that
// network servers leave free, so that a crowd of clients never keeps the player from opening files.
#pragma once

namespace tarvok {

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in force afterwards.
// Called once at program start, before any thread runs; a failure leaves the limit as it was.
long RaiseDescriptorLimit();

// Descriptors that servers of this process leave free for files, logs, databases and outgoing
// connections: a quarter of the soft limit, at least 64 and at most 1024. Any thread.
long DescriptorReserve();

// True when descriptor iFd, just handed to a server for a new client, lies in the reserve. The
// system hands out the lowest free number, so every number below iFd is in use: a number within
// the reserve's reach of the soft limit means fewer than the reserve are left. Any thread.
bool DescriptorInReserve(int iFd);

}  // namespace tarvok
