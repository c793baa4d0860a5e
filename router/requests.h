// The requests this program makes of the PLC runtime through KivDll, and the
// one way a failed call is reported: an error line on standard error.
#pragma once

#include <cstdint>

#include "router/kivdll.h"

namespace router {

inline constexpr std::uint16_t PLC_RUNTIME_PORT = 801;

inline constexpr std::uint32_t GROUP_HANDLE_BY_NAME = 0xF003;   // write a name, read its handle
inline constexpr std::uint32_t GROUP_VALUE_BY_HANDLE = 0xF005;  // offset is the handle
inline constexpr std::uint32_t GROUP_RELEASE_HANDLE = 0xF006;   // write the handle to give up

// The symbol name as sent: 11 characters and the terminating zero byte.
inline constexpr std::uint32_t SYMBOL_NAME_SIZE = 12;

// Writes "<text><status>\n" to standard error when status is nonzero, after
// flushing standard output so a shared console keeps the order of lines.
void report(const char *text, std::int32_t status);

// Each call below makes one library call, reports a failure, and returns
// its status. Buffers are left as the library left them.
std::int32_t get_local_address(KivAddr &addr);
std::int32_t obtain_handle(KivAddr &addr, char (&szVar)[SYMBOL_NAME_SIZE], std::uint32_t &lHdlVar);
std::int32_t read_value(KivAddr &addr, std::uint32_t lHdlVar, std::uint32_t &nData);
std::int32_t write_value(KivAddr &addr, std::uint32_t lHdlVar, std::uint32_t &nData);
std::int32_t release_handle(KivAddr &addr, std::uint32_t &lHdlVar);
std::int32_t close_port();

}  // namespace router
