// The relay between the router's trace and the pages, with a ring small
// enough to go round many times: a line a page takes is always its own
// event's, though each line is made once and kept for every page.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "kivdll/kivdll.h"
#include "plcsim/web/router_link.h"
#include "plcsim/web/trace_relay.h"
#include "tests/library_port.h"
#include "tests/router_process.h"
#include "wire/groups.h"

namespace testing_support {
namespace {

TEST(TraceRelayRing, EachLineIsItsOwnEventsAfterTheRingWentRound) {
    RouterProcess router;
    ASSERT_TRUE(router.ready());
    constexpr std::size_t RING = 4;
    // The relay on an event loop of the test's own, run here between reads.
    boost::asio::io_context io;
    plcsim::RouterLink link(io, router.socket());
    plcsim::TraceRelay relay(link, RING);
    boost::asio::co_spawn(io, relay.keep(), boost::asio::detached);
    boost::asio::co_spawn(io, relay.first_try_over(std::chrono::seconds(5)),
                          [&io](const std::exception_ptr &) { io.stop(); });
    io.run();
    io.restart();
    setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
    LibraryPort port;
    ASSERT_EQ(open_port_and_handle(port), 0);
    std::uint64_t next = relay.start_for(std::nullopt);
    // Reads by handles that are none, each line naming its own; each line
    // taken by two pages as it comes, so that it is made and then kept.
    for (std::uint32_t i = 0; i < 5 * RING; ++i) {
        const std::uint32_t handle = 0xBAD00 + i;
        std::uint32_t value = 0;
        KivSyncReadReq(&port.addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value);
        char named[32];
        std::snprintf(named, sizeof named, "handle 0x%x", handle);
        std::string line;
        ASSERT_TRUE(eventually([&] {
            io.run_one_for(std::chrono::milliseconds(100));
            io.poll();
            const auto batch = relay.read(next, RING);
            const auto again = relay.read(next, RING);
            for (const auto &first : batch.lines) {
                for (const auto &second : again.lines) {
                    if (second.number == first.number) {
                        EXPECT_EQ(second.text, first.text) << "one line for every page";
                    }
                }
            }
            next = batch.next;
            for (const auto &taken : batch.lines) {
                if (taken.text.find(named) != std::string::npos) {
                    line = taken.text;
                }
            }
            return !line.empty();
        })) << "the line of the read by "
            << named << " (read " << i << ")";
    }
    KivPortClose();
    link.release();
}

}  // namespace
}  // namespace testing_support
