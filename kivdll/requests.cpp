/*
 * Wraps KivDll calls so that each one reports its own failure and hands the status back unchanged.
 * Nothing is retried or remembered here, so the caller decides whether to go on after an error.
 * The handle that obtain_handle fills in is what read_value, write_value and release_handle need
 * afterwards.
 */
#include "kivdll/requests.h"

#include <cinttypes>
#include <cstdio>

namespace kivdll {

void report(const char *text, std::int32_t status) {
    if (status == 0) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s%" PRId32 "\n", text, status);
}

std::int32_t get_local_address(KivAddr &addr) {
    const std::int32_t status = KivGetLocalAddress(&addr);
    report("Error: KivGetLocalAddress: ", status);
    return status;
}

// Taking szVar as a reference to an array keeps its size in the type: sizeof gives 12, the text
// with its zero byte, where a plain pointer would give the pointer's size.
std::int32_t obtain_handle(KivAddr &addr, char (&szVar)[SYMBOL_NAME_SIZE], std::uint32_t &lHdlVar) {
    const std::int32_t status = KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0,
                                                    sizeof lHdlVar, &lHdlVar, sizeof szVar, szVar);
    report("Error: KivSyncReadWriteReq: ", status);
    return status;
}

std::int32_t read_value(KivAddr &addr, std::uint32_t lHdlVar, std::uint32_t &nData) {
    const std::int32_t status =
        KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, lHdlVar, sizeof nData, &nData);
    report("Error: KivSyncReadReq: ", status);
    return status;
}

std::int32_t write_value(KivAddr &addr, std::uint32_t lHdlVar, std::uint32_t &nData) {
    const std::int32_t status =
        KivSyncWriteReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, lHdlVar, sizeof nData, &nData);
    report("Error: KivSyncWriteReq: ", status);
    return status;
}

// Here the handle travels as the four bytes of data with offset 0, whereas reads and writes of the
// value carry it as the offset.
std::int32_t release_handle(KivAddr &addr, std::uint32_t &lHdlVar) {
    const std::int32_t status =
        KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof lHdlVar, &lHdlVar);
    report("Error: KivSyncWriteReq: ", status);
    return status;
}

std::int32_t close_port() {
    const std::int32_t status = KivPortClose();
    report("Error: KivPortClose: ", status);
    return status;
}

}  // namespace kivdll
