// The keep-alive of long work: transfers, imports and other loops that may run on the main thread
// call KeepAlive() as they make progress, so that the crash reporter's freeze watch does not take a
// busy main thread for a frozen one.
//
// Who may call: any thread, at any time; the hook decides whether the calling thread counts (the
// crash reporter's beats only for the main thread). Never raises, never blocks.
#pragma once

namespace tarvok {

using TKeepAliveHook = void (*)();

// Installs the hook (null removes it). Any thread.
void SetKeepAliveHook(TKeepAliveHook iHook);

// Runs the installed hook, if any.
void KeepAlive();

}  // namespace tarvok
