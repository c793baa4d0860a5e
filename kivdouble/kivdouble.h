// A scripted test double of KivDll: a tiny PLC runtime at port 801 holding
// "MAIN.PLCVar", which records every call and fails the ones it is told to.
//
// In-process tests drive it through state(). Built as a shared library named
// KivDll it reads its script from the environment on first use:
//   KIVDOUBLE_VALUE=N              the variable's start value
//   KIVDOUBLE_FAIL=Op=S[,Op=S...]  the next call of Op returns S (each entry once,
//                                  in order; S=0 lets that call through)
//   KIVDOUBLE_LOG=PATH             every call appended to PATH, one line each
//   KIVDOUBLE_HOLD=Op=PATH[,...]   the next call of request Op (each entry once,
//                                  in order) is answered only once a byte can be
//                                  read from PATH, a FIFO: a request as slow as
//                                  the test wants, or one that never comes back.
//                                  A test sees the call under way as soon as the
//                                  FIFO has a reader.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kivdll/kivdll.h"

namespace kivdouble {

// The double's own statuses for requests a real runtime would refuse.
inline constexpr std::int32_t STATUS_NOT_OPEN = 101;
inline constexpr std::int32_t STATUS_BAD_TARGET = 102;
inline constexpr std::int32_t STATUS_BAD_REQUEST = 103;  // group, handle, name or size

inline constexpr std::int32_t OPENED_PORT = 30001;
inline constexpr std::uint32_t ISSUED_HANDLE = 0x2A17C0DE;
inline constexpr std::array<std::uint8_t, 6> NET_ID{10, 20, 30, 40, 1, 1};

struct Call {
    std::string op;
    KivAddr addr{};  // as passed, zero when no address was
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::uint32_t readLength = 0;
    std::uint32_t writeLength = 0;
    std::vector<std::uint8_t> written;
    std::int32_t status = 0;
};

// The scripted result of one call. Status 0 lets that call be answered as
// usual; for KivPortOpen the status is the port it returns (0: no port).
struct Failure {
    std::int32_t status = 0;
    std::vector<std::uint8_t> readBack;  // left in the read buffer despite the failure
};

struct State {
    bool portOpen = false;
    std::uint32_t value = 0;
    bool handleHeld = false;
    std::map<std::string, std::deque<Failure>> failures;   // by operation name
    std::map<std::string, std::deque<std::string>> holds;  // FIFO paths, by operation name
    std::vector<Call> calls;
    std::string logPath;
};

// The double's state; reset() also stops it reading the environment.
State &state();
void reset();

// One call as one log line, e.g.
// "KivSyncReadReq port=801 group=0xF005 offset=0x2A17C0DE read=4 status=0".
std::string describe(const Call &call);

}  // namespace kivdouble
