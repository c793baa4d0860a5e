/* The router's communication library KivDll: the six operations this program
 * imports from it, with the C types every implementation of them keeps to.
 * The program is compiled against these declarations and links to whichever
 * library of that name the system loader finds at run time. */
#ifndef KIVDLL_KIVDLL_H
#define KIVDLL_KIVDLL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KIVDLL_BUILD)
#define KIV_API __declspec(dllexport)
#else
#define KIV_API __declspec(dllimport)
#endif
#else
#define KIV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Target of a request: a router node and a port on that node. */
typedef struct KivAddr {
    uint8_t netId[6];
    uint16_t port; /* host byte order */
} KivAddr;

#ifdef __cplusplus
static_assert(sizeof(KivAddr) == 8, "KivAddr is the library's 8-byte record");
#else
_Static_assert(sizeof(KivAddr) == 8, "KivAddr is the library's 8-byte record");
#endif

/* Each returns 0 on success, else the library's own status code;
 * KivPortOpen returns the port it opened, 0 when none. */
KIV_API int32_t KivPortOpen(void);
KIV_API int32_t KivGetLocalAddress(KivAddr *addr);
KIV_API int32_t KivSyncReadReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                               void *data);
KIV_API int32_t KivSyncWriteReq(KivAddr *addr, uint32_t group, uint32_t offset, uint32_t length,
                                void *data);
KIV_API int32_t KivSyncReadWriteReq(KivAddr *addr, uint32_t group, uint32_t offset,
                                    uint32_t readLength, void *readData, uint32_t writeLength,
                                    void *writeData);
KIV_API int32_t KivPortClose(void);

#ifdef __cplusplus
}
#endif

#endif
