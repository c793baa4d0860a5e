/* A plain C client of KivDll, the floor the benchmarks hold the library and
 * the program to:
 *   kiv_c_client open-close   opens a port and closes it
 *   kiv_c_client watch-once   the requests of one watch that ends at once:
 *                             the local address, a handle, one read (its
 *                             value printed as the program prints it), the
 *                             handle released
 *   kiv_c_client reads N      the same with N reads
 * Exits 0 when every call succeeded. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivdll/kivdll.h"
#include "wire/groups.h"

static int watch(long reads) {
    char name[12] = "MAIN.PLCVar";
    KivAddr addr;
    uint32_t handle = 0;
    uint32_t value = 0;
    int failed = KivGetLocalAddress(&addr) != 0;
    addr.port = KIV_PLC_RUNTIME_PORT;
    failed |= KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                                  sizeof name, name) != 0;
    for (long i = 0; i < reads && !failed; ++i) {
        failed |=
            KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value) != 0;
        if (reads == 1) {
            printf("Value: %" PRIu32 "\n", value);
        }
    }
    failed |= KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle) != 0;
    return failed;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: kiv_c_client open-close | watch-once | reads N\n", stderr);
        return 2;
    }
    const long reads = strcmp(argv[1], "watch-once") == 0          ? 1
                       : strcmp(argv[1], "reads") == 0 && argc > 2 ? strtol(argv[2], NULL, 10)
                                                                   : 0;
    if (KivPortOpen() == 0) {
        return 1;
    }
    const int failed = reads > 0 && watch(reads);
    return KivPortClose() != 0 || failed;
}
