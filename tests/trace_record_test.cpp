// The records a trace reader that makes its own lines is sent (plcsim web):
// each gives back the very line the router would have sent that reader in
// text or JSON, and bytes that are no whole record give no line at all.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plcsim/trace/trace_format.h"
#include "plcsim/trace/trace_record.h"
#include "tests/case_names.h"

namespace testing_support {
namespace {

using plcsim::TraceEvent;
using plcsim::TraceFormat;
using plcsim::TraceKind;

constexpr std::int64_t PID = 20866;

std::span<const std::uint8_t> bytes_of(const std::string &s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

std::vector<std::uint8_t> text_bytes(const std::string &s) { return {s.begin(), s.end()}; }

// A request of the program's kind, to the nanosecond, so a record that
// keeps the time to the microsecond only would show in the line.
TraceEvent request(std::uint32_t group) {
    TraceEvent e;
    e.kind = TraceKind::REQUEST;
    e.client = 7;
    e.port = 30000;
    e.at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797851909123456789));
    e.took = std::chrono::nanoseconds(12345);
    e.group = group;
    e.readLength = 4;
    return e;
}

struct RecordCase {
    const char *name;
    TraceEvent event;
};

std::vector<RecordCase> record_cases() {
    std::vector<RecordCase> cases;

    TraceEvent byName = request(0xF003);
    byName.writeLength = 12;
    std::vector<std::uint8_t> name = text_bytes("MAIN.PLCVar");
    name.push_back(0);
    byName.written.assign(name);
    byName.answered.assign(std::vector<std::uint8_t>{0x01, 0x10, 0x00, 0x00});
    byName.symbol = "MAIN.PLCVar";
    byName.handle = 0x1001;
    cases.push_back({"HandleByName", byName});

    TraceEvent byHandle = request(0xF005);
    byHandle.offset = 0x1001;
    byHandle.handle = 0x1001;
    byHandle.symbol = "MAIN.PLCVar";
    byHandle.answered.assign(std::vector<std::uint8_t>{0x0b, 0x00, 0x00, 0x00});
    cases.push_back({"ValueByHandle", byHandle});

    // More written than a trace keeps, of bytes that are no text, refused.
    TraceEvent longWrite = request(0x4020);
    longWrite.offset = 0xFFFFFFFF;
    longWrite.readLength = 0;
    longWrite.writeLength = 1000;
    std::vector<std::uint8_t> odd(plcsim::TracedBytes::CAPACITY);
    for (std::size_t i = 0; i < odd.size(); ++i) {
        odd[i] = static_cast<std::uint8_t>(0xFF - 3 * i);
    }
    longWrite.written.assign(odd);
    longWrite.status = std::numeric_limits<std::int32_t>::min();
    cases.push_back({"SixtyFourBytesOfAThousandWrittenAndRefused", longWrite});

    TraceEvent held = byHandle;
    held.took = std::chrono::milliseconds(3001);
    held.held = std::chrono::milliseconds(3000);
    held.dropped = true;
    cases.push_back({"HeldThenDroppedWithItsClient", held});

    // Each fault an answer may meet, as the line and the record tell it.
    TraceEvent cut = byHandle;
    cut.fault = wire::FaultKind::CUT;
    cases.push_back({"CutByAFault", cut});
    TraceEvent drop = byHandle;
    drop.fault = wire::FaultKind::DROP;
    drop.dropped = true;
    cases.push_back({"DroppedByAFault", drop});
    TraceEvent garble = byHandle;
    garble.fault = wire::FaultKind::GARBLE;
    garble.wrongSequence = true;
    cases.push_back({"GarbledInItsSequence", garble});

    TraceEvent open = request(0);
    open.kind = TraceKind::OPEN_PORT;
    open.answered.assign(std::vector<std::uint8_t>{0x30, 0x75});
    cases.push_back({"OpenPort", open});

    TraceEvent address = request(0);
    address.kind = TraceKind::LOCAL_ADDRESS;
    address.client = std::numeric_limits<std::uint64_t>::max();
    address.port = 0xFFFF;
    cases.push_back({"LocalAddressOfTheLastClientAndPort", address});

    // More handles than a line names, with names no text or JSON may carry
    // as they are.
    TraceEvent gone;
    gone.kind = TraceKind::DISCONNECT;
    gone.client = 9;
    gone.port = 30001;
    gone.at = byName.at;
    for (int i = 0; i < 20; ++i) {
        gone.freed.push_back("MAIN.h" + std::to_string(i));
    }
    gone.freed[0] = "a\"b\\c";
    gone.freed[1] = "<script>alert(1)</script>";
    gone.freed[2] = std::string("\xC3(\x01\n", 4);
    cases.push_back({"DisconnectOfTwentyHandles", gone});

    TraceEvent none = gone;
    none.freed.clear();
    cases.push_back({"DisconnectOfNoHandle", none});

    // The place of a change's symbol is the traced change test's.
    TraceEvent fault;
    fault.kind = TraceKind::CHANGE;
    fault.client = 11;
    fault.at = byName.at;
    fault.change = "delay 0xF005 300 all";
    cases.push_back({"ChangeByAClient", fault});

    TraceEvent hostile = fault;
    hostile.change = std::string("set MAIN.sName 'a\"b\\<\xC3(\x01\n'", 24);
    hostile.byScenario = true;
    hostile.status = 7012;
    cases.push_back({"RefusedChangeOfHostileTextByAScenario", hostile});
    return cases;
}

class RecordLine : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordLine, IsTheLineTheRouterWouldHaveSent) {
    const TraceEvent &e = GetParam().event;
    const std::string record = plcsim::trace_record(e, PID);
    for (const TraceFormat format : {TraceFormat::TEXT, TraceFormat::JSON}) {
        EXPECT_EQ(plcsim::record_line(bytes_of(record), format),
                  plcsim::format_trace(e, PID, format))
            << "format " << static_cast<int>(format);
    }
}

// The page is sent the router's own text line, the one rendering of an
// event, beside the JSON line's fields, and where in it the symbol stands.
TEST_P(RecordLine, GivesThePageTheRoutersLineWithItsSymbolsPlace) {
    const TraceEvent &e = GetParam().event;
    const auto page = plcsim::record_page_line(bytes_of(plcsim::trace_record(e, PID)));
    ASSERT_TRUE(page);
    auto fields = nlohmann::ordered_json::parse(*page);
    const std::string line = plcsim::format_trace(e, PID, TraceFormat::TEXT);
    // As JSON carries it: a byte that is no UTF-8 comes as U+FFFD.
    EXPECT_EQ(fields["line"],
              nlohmann::ordered_json::parse(nlohmann::ordered_json(line).dump(
                  -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    const bool named = line.find(" = " + e.symbol) != std::string::npos && !e.symbol.empty();
    ASSERT_EQ(fields.contains("symbol_at"), named) << line;
    if (named) {
        const auto at = fields["symbol_at"][0].get<std::size_t>();
        const auto length = fields["symbol_at"][1].get<std::size_t>();
        EXPECT_EQ(line.substr(at, length), e.symbol) << line;
        EXPECT_EQ(line.substr(at - 3, 3), " = ") << line;
    }
    fields.erase("line");
    fields.erase("symbol_at");
    EXPECT_EQ(fields,
              nlohmann::ordered_json::parse(plcsim::format_trace(e, PID, TraceFormat::JSON)))
        << "besides, the JSON line's fields as they are";
}

INSTANTIATE_TEST_SUITE_P(Events, RecordLine, ::testing::ValuesIn(record_cases()), CaseName{});

TEST(LostRecord, IsTheLostLine) {
    for (const std::uint64_t lines :
         {std::uint64_t{1}, std::uint64_t{19044}, std::numeric_limits<std::uint64_t>::max()}) {
        const std::string record = plcsim::lost_record(lines);
        for (const TraceFormat format : {TraceFormat::TEXT, TraceFormat::JSON}) {
            EXPECT_EQ(plcsim::record_line(bytes_of(record), format),
                      plcsim::format_lost(lines, format));
        }
    }
}

TEST(MalformedRecord, CutShortOrWithBytesOverGivesNoLine) {
    for (const RecordCase &c : record_cases()) {
        const std::string record = plcsim::trace_record(c.event, PID);
        for (std::size_t n = 0; n < record.size(); ++n) {
            EXPECT_EQ(plcsim::record_line(bytes_of(record.substr(0, n)), TraceFormat::JSON),
                      std::nullopt)
                << c.name << " cut to " << n << " of " << record.size() << " bytes";
        }
        EXPECT_EQ(plcsim::record_line(bytes_of(record + '\0'), TraceFormat::JSON), std::nullopt)
            << c.name << " with a byte over";
    }
    const std::string lost = plcsim::lost_record(5);
    EXPECT_EQ(plcsim::record_line(bytes_of(lost.substr(0, lost.size() - 1)), TraceFormat::TEXT),
              std::nullopt);
    EXPECT_EQ(plcsim::record_line(bytes_of(lost + '\0'), TraceFormat::TEXT), std::nullopt);
}

// A record whose u32 at offset is set to value.
std::string with_u32(std::string record, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        record.at(offset + i) = static_cast<char>(value >> (8 * i));
    }
    return record;
}

TEST(MalformedRecord, FieldsOutOfTheirRangeGiveNoLine) {
    TraceEvent gone;
    gone.kind = TraceKind::DISCONNECT;
    gone.freed = {"MAIN.PLCVar"};
    const std::string record = plcsim::trace_record(gone, PID);
    // The kind leads; dropped follows the client, pid, port and three times.
    constexpr std::size_t DROPPED = 4 + 8 + 8 + 2 + 8 + 8 + 8;
    // The record ends in the handles freed, the names given, the one name
    // and the length of the change's words, none.
    const std::size_t freed = record.size() - 4 - (4 + gone.freed[0].size()) - 8;
    ASSERT_TRUE(plcsim::record_line(bytes_of(record), TraceFormat::JSON));
    EXPECT_EQ(plcsim::record_line(bytes_of(with_u32(record, 0, 5)), TraceFormat::JSON),
              std::nullopt)
        << "a kind no event has";
    EXPECT_EQ(plcsim::record_line(bytes_of(with_u32(record, DROPPED, 64)), TraceFormat::JSON),
              std::nullopt)
        << "a mark beyond dropped (1), forced (2), a scenario's (4) and a fault's (8 to 32)";
    EXPECT_EQ(plcsim::record_line(bytes_of(with_u32(record, freed, 0)), TraceFormat::JSON),
              std::nullopt)
        << "a name given for none of the handles freed";
}

// A record whose length field at offset claims one byte more than the
// bytes after it, with that byte added: a whole record, but of more bytes
// than a trace keeps.
std::string with_one_byte_more(const std::string &record, std::size_t offset) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(record.at(offset + i)))
                  << (8 * i);
    }
    std::string longer = with_u32(record, offset, length + 1);
    longer.insert(offset + 4 + length, 1, '\x5a');
    return longer;
}

TEST(MalformedRecord, ClaimingMoreBytesThanATraceKeepsGivesNoLine) {
    TraceEvent full = request(0xF005);
    full.readLength = 1000;
    const std::vector<std::uint8_t> bytes(plcsim::TracedBytes::CAPACITY, 0x42);
    full.written.assign(bytes);
    full.answered.assign(bytes);
    const std::string record = plcsim::trace_record(full, PID);
    ASSERT_TRUE(plcsim::record_line(bytes_of(record), TraceFormat::TEXT)) << "64 bytes are kept";
    // After the kind, the client, pid, port, three times, dropped and the
    // four u32 of the request: the written bytes' length; after them and
    // the status, the answered bytes' length.
    constexpr std::size_t WRITTEN = 4 + 8 + 8 + 2 + 8 + 8 + 8 + 4 + 4 * 4;
    const std::size_t answered = WRITTEN + 4 + plcsim::TracedBytes::CAPACITY + 4;
    for (const TraceFormat format : {TraceFormat::TEXT, TraceFormat::JSON}) {
        EXPECT_EQ(plcsim::record_line(bytes_of(with_one_byte_more(record, WRITTEN)), format),
                  std::nullopt)
            << "65 bytes written";
        EXPECT_EQ(plcsim::record_line(bytes_of(with_one_byte_more(record, answered)), format),
                  std::nullopt)
            << "65 bytes answered";
    }
}

}  // namespace
}  // namespace testing_support
