// Loopback ports for tests.
//
// FreeLoopbackPort asks the kernel for a port that is free right now on
// 127.0.0.1 (or ::1), by binding port 0 and closing again. Another process
// may take it before the caller binds it: prefer letting a server bind port
// "0" and report its port, where the server supports that. Throws
// std::runtime_error when no socket can be made (a broken test machine).
#pragma once

namespace testing_support {

int FreeLoopbackPort(bool ipv6 = false);

// True when this machine can bind ::1.
bool HaveIpv6Loopback();

}  // namespace testing_support
