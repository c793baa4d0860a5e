// The requests this program makes of the PLC runtime through KivDll, and the
// one way a failed call is reported: an error line on standard error.
#pragma once

#include <cstdint>

#include "kivdll/kivdll.h"
#include "wire/groups.h"

namespace kivdll {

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

}  // namespace kivdll
