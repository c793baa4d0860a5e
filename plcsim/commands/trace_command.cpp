// plcsim trace: the router's traffic, a line at a time, as it happens.
#include <cstdio>

#include "plcsim/client/router_client.h"
#include "plcsim/commands/router_commands.h"
#include "wire/kiv_status.h"
#include "wire/messages.h"

namespace plcsim {

int print_trace(const std::string &socketPath, wire::TraceFormat format) {
    RouterClient client(socketPath);
    if (!client.connect()) {
        return 1;
    }
    std::vector<std::uint8_t> body;
    wire::Writer w(body);
    wire::encode_trace_format(w, format);
    const auto answer = client.request(wire::Kind::TRACE, body);
    if (!answer) {
        return 1;
    }
    const auto accepted = wire::decode_answer(*answer);
    if (!accepted || accepted->status != KIV_OK) {
        fail_line("the router refused the trace with status " +
                  std::to_string(accepted ? accepted->status : 0));
        return 1;
    }
    for (;;) {
        const auto line = client.next_frame(wire::Kind::TRACE_LINE);
        if (!line) {
            fail_line(router_gone(socketPath));
            return 1;
        }
        std::fwrite(line->data(), 1, line->size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);  // a line as it happens, also into a pipe
    }
}

}  // namespace plcsim
