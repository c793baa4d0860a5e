/* A client of KivDll made to misbehave, for the scenarios that must catch
 * it:
 *   misbehaving_client keeps-handle   reads MAIN.PLCVar once and closes its
 *                                     port without releasing the handle
 *   misbehaving_client writes N       reads MAIN.PLCVar, writes N to it
 *                                     (whatever it read), releases the handle
 * Prints "Value: V" for the value it read; exits 0 when every call it made
 * succeeded. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivdll/kivdll.h"
#include "wire/groups.h"

int main(int argc, char **argv) {
    const int keeps = argc == 2 && strcmp(argv[1], "keeps-handle") == 0;
    const int writes = argc == 3 && strcmp(argv[1], "writes") == 0;
    if (!keeps && !writes) {
        fputs("usage: misbehaving_client keeps-handle | writes N\n", stderr);
        return 2;
    }
    if (KivPortOpen() == 0) {
        return 1;
    }
    char name[12] = "MAIN.PLCVar";
    KivAddr addr;
    uint32_t handle = 0;
    uint32_t value = 0;
    int failed = KivGetLocalAddress(&addr) != 0;
    addr.port = KIV_PLC_RUNTIME_PORT;
    failed |= KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                                  sizeof name, name) != 0;
    failed |= KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value) != 0;
    printf("Value: %" PRIu32 "\n", value);
    if (writes) {
        uint32_t wrong = (uint32_t)strtoul(argv[2], NULL, 10);
        failed |=
            KivSyncWriteReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof wrong, &wrong) != 0;
        failed |= KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle) != 0;
    }
    return KivPortClose() != 0 || failed;
}
