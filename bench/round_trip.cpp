/*
 * Shares one router and one timed read loop among the benchmarks. The first call of
 * round_trip_router() starts the router and opens the library's port; later calls return the same
 * router.
 */
#include "bench/round_trip.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kivdll/kivdll.h"
#include "kivdll/requests.h"
#include "wire/frame.h"

namespace bench {

BenchRouter &round_trip_router() {
    static BenchRouter router({});
    static const bool opened = [] {
        // Set before KivPortOpen(), so that the library's first call already finds this router's
        // socket.
        setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
        return router.ready() && KivPortOpen() != 0;
    }();
    (void)opened;
    return router;
}

void time_round_trips(benchmark::State &state) {
    if (!round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    KivAddr addr{};
    std::uint32_t handle = 0;
    char name[] = "MAIN.PLCVar";
    // The port is set after the address is filled in and before the handle is asked for.
    if (KivGetLocalAddress(&addr) != 0 ||
        (addr.port = KIV_PLC_RUNTIME_PORT,
         KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                             sizeof name, name) != 0)) {
        state.SkipWithError("no handle");
        return;
    }
    std::uint32_t value = 0;
    for (auto _ : state) {
        if (KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    // A failed read breaks out of the loop, so the handle is released then too.
    KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle);
}

int connect_to_router() { return connect_to(round_trip_router().socket()); }

}  // namespace bench
