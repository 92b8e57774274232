// Helpers for the link tests: a main thread that serves the workers' synchronised calls, a port opened as
// the connector opens it, and a CPU clock for spin checks.
#pragma once

#include "common/ByteBuffer.h"
#include "platform/Win32Api.h"
#include "support/PtyPair.h"

#include <chrono>
#include <functional>
#include <string>

namespace LinkTest {

using namespace std::chrono_literals;

// The pseudo-terminal pair of the shared test support: the slave's path is the port name; the test plays
// the instrument on the master.
using ::PtyPair;

// Serves synchronised calls on this (the main) thread until `done` holds or `limit` passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);
// Serves synchronised calls for `duration`.
void PumpFor(std::chrono::milliseconds duration);
// Serves synchronised calls until none has come for `quiet` (or `limit` passes); true when it went quiet.
bool PumpUntilQuiet(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds limit = 10s);
// Serves synchronised calls until one has run; counts the calls served meanwhile into `served`.
bool PumpOneCall(int& served, std::chrono::milliseconds limit = 10s);

// Reads `count` bytes from the master while serving synchronised calls, so that a worker that hands
// bytes to the main thread meanwhile is not held up.
ByteBuffer ReadWhilePumping(PtyPair& pty, std::size_t count, std::chrono::milliseconds limit = 20s);

// One overlapped read of up to `count` bytes on `port`, waited for; what it got (nothing on failure).
ByteBuffer ReadPort(HANDLE port, DWORD count, std::chrono::milliseconds limit = 5s);

// Opens a port as the connector would, with the given time-outs (the connector's by default).
HANDLE OpenTestPort(const std::string& path, COMMTIMEOUTS timeouts = {20, 20, 50, 20, 20});

// CPU time of the whole process, in seconds.
double ProcessCpuSeconds();

// Deterministic test bytes.
ByteBuffer Pattern(std::size_t count, unsigned seed);

} // namespace LinkTest
