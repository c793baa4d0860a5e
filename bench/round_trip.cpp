#include "bench/round_trip.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "router/kivdll.h"
#include "router/requests.h"
#include "wire/frame.h"
#include "wire/socket_path.h"

namespace bench {

BenchRouter &round_trip_router() {
    static BenchRouter router({});
    static const bool opened = [] {
        setenv("KIV_ROUTER_SOCKET", router.socket().c_str(), 1);
        return router.ready() && KivPortOpen() != 0;
    }();
    (void)opened;
    return router;
}

void time_round_trips(benchmark::State &state) {
    if (!round_trip_router().ready()) {
        state.SkipWithError("the router did not start");
        return;
    }
    KivAddr addr{};
    std::uint32_t handle = 0;
    char name[] = "MAIN.PLCVar";
    if (KivGetLocalAddress(&addr) != 0 ||
        (addr.port = 801, KivSyncReadWriteReq(&addr, router::GROUP_HANDLE_BY_NAME, 0, sizeof handle,
                                              &handle, sizeof name, name) != 0)) {
        state.SkipWithError("no handle");
        return;
    }
    std::uint32_t value = 0;
    for (auto _ : state) {
        if (KivSyncReadReq(&addr, router::GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value) !=
            0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    KivSyncWriteReq(&addr, router::GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle);
}

int connect_to_router() {
    sockaddr_un addr{};
    if (!wire::unix_address(round_trip_router().socket(), addr)) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

bool answered_ok(int fd, const std::vector<std::uint8_t> &frame) {
    std::uint8_t answer[wire::HEADER_SIZE + 4];
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
        recv(fd, answer, sizeof answer, MSG_WAITALL) != sizeof answer) {
        return false;
    }
    wire::Header header;
    if (wire::decode_header(answer, header) != wire::HeaderCheck::OK) {
        return false;
    }
    wire::Reader r(std::span<const std::uint8_t>(answer).subspan(wire::HEADER_SIZE));
    const bool ok = r.i32() == 0;
    // The rest of the answer (an open port's number) is read and dropped.
    std::vector<std::uint8_t> rest(header.length - 4);
    return ok && (rest.empty() || recv(fd, rest.data(), rest.size(), MSG_WAITALL) ==
                                      static_cast<ssize_t>(rest.size()));
}

}  // namespace

bool open_port(int fd) {
    std::vector<std::uint8_t> frame;
    wire::finish_frame(frame, wire::begin_frame(frame, wire::Kind::OPEN_PORT, 1));
    return answered_ok(fd, frame);
}

bool read_trace(int fd) {
    std::vector<std::uint8_t> frame;
    const std::size_t start = wire::begin_frame(frame, wire::Kind::TRACE, 1);
    wire::Writer(frame).u32(0);
    wire::finish_frame(frame, start);
    return answered_ok(fd, frame);
}

}  // namespace bench
