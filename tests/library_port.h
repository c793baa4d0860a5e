// The start of most tests of a client of the library: the process's port
// open on the router that KIV_ROUTER_SOCKET names, the local address aimed
// at the PLC runtime, and a handle of a symbol obtained through it.
#pragma once

#include <cstdint>
#include <cstring>

#include "kivdll/kivdll.h"
#include "wire/groups.h"
#include "wire/kiv_status.h"

namespace testing_support {

struct LibraryPort {
    KivAddr addr{};
    std::uint32_t handle = 0;
};

// 0 once port and handle are there; else the status of the call that
// failed (7001 when no port opened). Safe in a forked child: it only calls
// the library.
inline std::int32_t open_port_and_handle(LibraryPort &port, const char *name = "MAIN.PLCVar") {
    if (KivPortOpen() == 0) {
        return KIV_STATUS_NO_PORT;
    }
    if (const std::int32_t status = KivGetLocalAddress(&port.addr); status != 0) {
        return status;
    }
    port.addr.port = KIV_PLC_RUNTIME_PORT;
    char written[256] = {};
    std::strncpy(written, name, sizeof written - 1);
    return KivSyncReadWriteReq(&port.addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof port.handle,
                               &port.handle, static_cast<std::uint32_t>(std::strlen(written) + 1),
                               written);
}

}  // namespace testing_support
