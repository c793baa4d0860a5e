// An event as the router sends it to a trace reader that makes its own
// lines (plcsim web): its fields rather than a line, so that the router
// formats nothing for a reader that shows a page only the latest few, and
// the reader formats only those. A reader that formats every record gets
// the very lines plcsim trace is sent.
//
// A record is little-endian, as the frames are:
//   u32 kind (a TraceKind, or LOST)
//   LOST:  u64 lines lost
//   else:  u64 client  i64 pid  u16 port  i64 time (ns since 1970, UTC)
//          i64 took (ns)  i64 held (ms)
//          u32 marks (1: dropped, 2: its symbol forced, 4: a scenario's change,
//                     8 and 16: the fault met, a wire::FaultKind, 32: garbled
//                     in its sequence)
//          u32 group  u32 offset  u32 read length  u32 write length
//          u32 n, n bytes written (at most 64)  i32 status
//          u32 n, n bytes answered (at most 64)  u32 handle
//          u32 n, n bytes of the symbol's name
//          u32 handles freed  u32 names given (at most 16), each u32 n, n bytes
//          u32 n, n bytes of a change's words
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plcsim/trace/trace_event.h"

namespace plcsim {

// pid is the client's process, as its socket's peer credentials tell it.
std::string trace_record(const TraceEvent &event, std::int64_t pid);
// The same appended to out, with no copy made on the way: the router makes
// one for each request while plcsim web's page is open.
void append_trace_record(std::vector<std::uint8_t> &out, const TraceEvent &event, std::int64_t pid);
std::size_t trace_record_size(const TraceEvent &event);
// What tells a reader how many events it lost by falling behind.
std::string lost_record(std::uint64_t lines);

// The event a record carries, or the lines a reader lost; nullopt for
// bytes that are no whole record.
struct DecodedRecord {
    std::optional<std::uint64_t> lost;
    TraceEvent event;
    std::int64_t pid = 0;
};
std::optional<DecodedRecord> decode_record(std::span<const std::uint8_t> record);

// The line of the record in format (TEXT or JSON); nullopt for bytes that
// are no whole record.
std::optional<std::string> record_line(std::span<const std::uint8_t> record, TraceFormat format);
// The record's event as the page takes it (see page_line()), or the JSON
// line of the lines lost; nullopt for bytes that are no whole record.
std::optional<std::string> record_page_line(std::span<const std::uint8_t> record);

}  // namespace plcsim
