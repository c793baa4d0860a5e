#include "monitor/run.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/read_key.h"
#include "kivdll/requests.h"

namespace monitor {

namespace {

constexpr std::uint32_t VALUE_LIMIT = 10;
constexpr int KEY_ENTER = 13;

}  // namespace

int run() {
    const console::KeyMode keyMode;  // the console is the watch's until run() returns
    char szVar[kivdll::SYMBOL_NAME_SIZE];
    std::memcpy(szVar, "MAIN.PLCVar", sizeof szVar);
    KivAddr Addr{};
    std::uint32_t lHdlVar = 0;  // what the requests carry if no handle is obtained
    std::uint32_t nData = 0;    // what is tested if the first read fails
    std::int32_t nResult = 0;

    KivPortOpen();  // a port that failed to open shows in the calls after it
    nResult = kivdll::get_local_address(Addr);
    Addr.port = KIV_PLC_RUNTIME_PORT;
    nResult = kivdll::obtain_handle(Addr, szVar, lHdlVar);

    do {
        nResult = kivdll::read_value(Addr, lHdlVar, nData);
        if (nResult == 0) {
            std::printf("Value: %" PRIu32 "\n", nData);
        }
        std::fflush(stdout);
        if (nData > VALUE_LIMIT) {
            nData = 0;
            nResult = kivdll::write_value(Addr, lHdlVar, nData);
        }
    } while (console::read_key() == KEY_ENTER);

    nResult = kivdll::release_handle(Addr, lHdlVar);
    nResult = kivdll::close_port();
    (void)nResult;
    return 0;
}

}  // namespace monitor
