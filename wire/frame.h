// The frames that travel between the stand-in KivDll and the simulated
// router over their Unix domain socket, with the helpers both sides use.
//
// Every frame is a 12-byte header followed by its payload. All header and
// body fields are little-endian and of fixed size:
//
//   header   u16 magic (0x4B56)   u16 kind   u32 sequence   u32 payload length
//
// A payload longer than MAX_PAYLOAD is refused from the header alone, before
// any of it is read into memory. An answer carries the sequence number of
// its request, so an answer that arrives after its request timed out is
// told apart from the answer to the next one.
//
// The layouts, each written and read by one pair of functions: REQUEST's
// here, the rest in messages.h. Request payloads, by kind:
//   OPEN_PORT      (empty)
//   LOCAL_ADDRESS  (empty)
//   REQUEST        u8 netId[6]  u16 port  u32 group  u32 offset  u32 readLength  write bytes...
//   GET_VALUE      name bytes
//   SET_VALUE      u32 name length  name bytes  value bytes (exactly the symbol's size)
//   ROUTER_STATUS  (empty)
//   INJECT_FAILURE u32 group  i32 status  u32 count
//   SYMBOL_LIST    (empty: from the table's first entry) or u32 first entry
//   READ_VALUES    u32 0, u32 count, then count names, each with its 0 byte; or
//                  u32 1, u32 first entry, u32 count: a run of the table's entries
//   INJECT_DELAY   u32 group  u32 milliseconds  u32 count (0xFFFFFFFF: every request)
//   TRACE          u32 format (0 text, 1 JSON, 2 records)
//   PENDING_FAULTS (empty)
//   FORCE          u32 name length  name bytes  value bytes (exactly the symbol's size)
//   UNFORCE        name bytes (none: every forced symbol)
//   FORCED_SYMBOLS (empty)
//   WATCH_WRITES   (empty)
//   WATCH_VALUES   u32 first entry  u32 count (entries in SYMBOL_LIST's order; a
//                  count past the table's end runs to its end, so 0, 0xFFFFFFFF
//                  is all; 0 stops the news)
// Every answer payload is  i32 status  followed, on status 0, by its data:
//   OPEN_PORT      u16 port
//   LOCAL_ADDRESS  u8 netId[6]  u16 port
//   REQUEST        exactly readLength bytes, as the target delivers them
//   GET_VALUE      type's name, 0 byte, the table it is laid out by (its last node
//                  the type itself; see type_table.h), the value's bytes
//   ROUTER_STATUS  u32 ports  u32 handles
//   SYMBOL_LIST    u32 symbols in the table, the table of their types (type_table.h),
//                  then, from the entry asked for, as many as fit of:
//                  u32 size  name, 0 byte  type name, 0 byte
//                  u32 marks  behaviour, 0 byte (empty when the symbol does not move)
//                  address, 0 byte (empty when it is not directly represented)
//                  u32 its type's node (0xFFFFFFFF: none, its type could not travel)
//   READ_VALUES    u64 writes the values have had, u32 values answered, then for each
//                  in the order asked, as many as fit (at least one, when any were
//                  asked):  i32 status  u32 size  the value's bytes
//   PENDING_FAULTS u32 failures, each  u32 group  i32 status  u32 count left;
//                  u32 delays, each  u32 group  u32 milliseconds  u32 count left
//                  (every one: the router keeps at most MAX_PENDING_SHOWN of each)
//   UNFORCE        u32 symbols let go
//   FORCED_SYMBOLS u32 n, then n names, each with a 0 byte
//   WATCH_WRITES   u64 writes the values have had
//   WATCH_VALUES   u64 writes the values have had
//   the rest       nothing
// After its answer, a TRACE client is sent TRACE_LINE frames (sequence 0),
// each one line of the trace without its newline, until it disconnects; in
// format 2, each the record of one event (plcsim/trace/trace_record.h), for
// a reader that makes its own lines of the events it shows.
// After its answer, a WATCH_WRITES client is sent a WRITES_MOVED frame
// (sequence 0, u64 writes the values have had) on the first write after it
// last read values (its WATCH_WRITES or any READ_VALUES of its own), and
// no other until it reads again: a reader that reads when told is told of
// every write and never more often than it reads. The frame leaves before
// the answer to the request that wrote, so that a client that saw the
// answer knows the watcher's socket already holds the news.
// After its answer, a WATCH_VALUES client is sent batches of VALUES_CHANGED
// frames (sequence 0), each frame's payload at most MAX_DATA:
//   u64 writes  u32 flags (bit 0 MORE: further frames of this batch follow)
//   u32 n, then n times  u32 entry  i32 status  u32 size  the value's bytes
// (status as READ_VALUES gives it; a value too large for a frame comes as
// KIV_STATUS_TOO_LARGE without its bytes). The first batch holds every entry
// watched (none, for a range past the table's end); each later one the
// entries written since, with their values as they are when it is made, at
// most one batch a cycle of the PLC. A batch for a client's write leaves
// before that write's answer, as WRITES_MOVED does; a watcher's own write
// is told it in its stream before its answer. A watcher that does not read
// what it is sent is sent nothing more until it has, and then the rest of
// the batch under way with everything written meanwhile: the news is put
// together, never lost, and never piles up in the router. A second
// WATCH_VALUES replaces the range watched (its first batch follows again).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wire/fault_limits.h"

namespace wire {

inline constexpr std::uint16_t MAGIC = 0x4B56;
inline constexpr std::size_t HEADER_SIZE = 12;
// The largest data a request may write or read, and so the largest payload.
inline constexpr std::uint32_t MAX_DATA = 64 * 1024;
inline constexpr std::size_t REQUEST_FIXED_SIZE = 6 + 2 + 4 + 4 + 4;
inline constexpr std::uint32_t MAX_PAYLOAD = MAX_DATA + REQUEST_FIXED_SIZE;
inline constexpr std::size_t MAX_FRAME = HEADER_SIZE + MAX_PAYLOAD;

enum class Kind : std::uint16_t {
    OPEN_PORT = 1,
    LOCAL_ADDRESS = 2,
    REQUEST = 3,
    GET_VALUE = 16,
    SET_VALUE = 17,
    ROUTER_STATUS = 18,
    INJECT_FAILURE = 19,
    SYMBOL_LIST = 20,
    INJECT_DELAY = 21,
    TRACE = 22,
    TRACE_LINE = 23,
    PENDING_FAULTS = 24,
    READ_VALUES = 25,
    WATCH_WRITES = 26,
    WRITES_MOVED = 27,
    WATCH_VALUES = 28,
    VALUES_CHANGED = 29,
    // Forcing: kinds of their own, apart from the numbers above.
    FORCE = 32,
    UNFORCE = 33,
    FORCED_SYMBOLS = 34,
    // The faults beyond a failure and a delay: cut, drop, garble.
    INJECT_FAULT = 35,
};

// The values one READ_VALUES asks for, at most.
inline constexpr std::uint32_t MAX_VALUES_ASKED = 16 * 1024;

// The lines a TRACE client asks for.
enum class TraceFormat : std::uint32_t { TEXT = 0, JSON = 1, RECORDS = 2 };

using NetId = std::array<std::uint8_t, 6>;

struct Header {
    Kind kind{};
    std::uint32_t sequence = 0;
    std::uint32_t length = 0;  // of the payload
};

// The first frame of a stream of bytes, as far as it has come.
enum class FrameState {
    INCOMPLETE,  // more bytes are needed
    BAD,         // the magic is wrong or the payload would exceed MAX_PAYLOAD:
                 // the stream cannot go on
    WHOLE,       // header and payload are in
};

struct SplitFrame {
    FrameState state = FrameState::INCOMPLETE;
    Header header;                          // once its HEADER_SIZE bytes are in
    std::size_t size = HEADER_SIZE;         // of header and payload, once the header is in
    std::span<const std::uint8_t> payload;  // when WHOLE: views the bytes split
};

// Splits the first frame off the start of a stream: the one reading of
// frames that the router, the library and every reader of frames share.
// Garbage is BAD as soon as its first two bytes are in, and an oversized
// length as soon as its header is, before any of its payload is kept.
SplitFrame split_frame(std::span<const std::uint8_t> bytes);

// Little-endian field writer, appending to a frame under construction.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t> &out) : out_(out) {}
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

private:
    std::vector<std::uint8_t> &out_;
};

// Little-endian field reader over one payload; a read past the end sets
// failed() and yields zeros, so a short payload is found with one test.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    NetId net_id();
    std::span<const std::uint8_t> bytes(std::size_t n) { return take(n); }
    std::span<const std::uint8_t> rest();
    // What is left to read, without taking it.
    std::span<const std::uint8_t> remaining() const { return in_; }
    bool failed() const { return failed_; }

private:
    std::span<const std::uint8_t> take(std::size_t n);
    std::span<const std::uint8_t> in_;
    bool failed_ = false;
};

// Appends a header for kind and sequence to out and returns where the frame
// starts in out; finish_frame(), given that start, fills in the header's
// length once the payload is written.
std::size_t begin_frame(std::vector<std::uint8_t> &out, Kind kind, std::uint32_t sequence);
void finish_frame(std::vector<std::uint8_t> &out, std::size_t start);

// The body of a REQUEST frame.
struct Request {
    NetId netId{};
    std::uint16_t port = 0;
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::uint32_t readLength = 0;
    std::span<const std::uint8_t> written;  // views the payload it was decoded from
};

void encode_request(Writer &w, const Request &r);
std::optional<Request> decode_request(std::span<const std::uint8_t> payload);

}  // namespace wire
