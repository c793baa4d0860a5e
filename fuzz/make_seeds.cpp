// Writes the seed corpus: one file for each kind of frame a client sends,
// and one whole session of the monitor. Run with the corpus folder.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/frames.h"
#include "wire/groups.h"

using fuzzframes::Bytes;

// Returns 2 on wrong usage, 1 at the first file that can't be written, leaving the earlier ones in
// place, and 0 once all are written. The folder must already exist, since fopen creates only the
// file.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    // The fuzzer's neighbour holds the first handle; the client gets the next.
    constexpr std::uint32_t handle = 0x1002;
    // The order counts twice: it is the order of the frames in the whole session, and the seeds
    // below pick their frames by index, so a frame moved here would end up under another's name. A
    // read asks for 4 bytes and writes none; a write asks for 0 and carries 4.
    const Bytes session[] = {
        fuzzframes::empty_frame(wire::Kind::OPEN_PORT, 1),
        fuzzframes::empty_frame(wire::Kind::LOCAL_ADDRESS, 2),
        fuzzframes::handle_by_name(3, "MAIN.PLCVar"),
        fuzzframes::request(4, KIV_GROUP_VALUE_BY_HANDLE, handle, 4, {}),
        fuzzframes::request(5, KIV_GROUP_VALUE_BY_HANDLE, handle, 0, fuzzframes::u32_bytes(0)),
        fuzzframes::request(6, KIV_GROUP_RELEASE_HANDLE, 0, 0, fuzzframes::u32_bytes(handle)),
    };
    // The frames lie back to back with nothing between them, as one stream of bytes.
    Bytes whole;
    for (const Bytes &f : session) {
        whole.insert(whole.end(), f.begin(), f.end());
    }
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"open_port", session[0]},
        {"local_address", session[1]},
        {"handle_by_name", session[2]},
        {"read_value", session[3]},
        {"write_value", session[4]},
        {"release_handle", session[5]},
        {"monitor_session", whole},
        {"get_value", fuzzframes::get_value(7, "MAIN.PLCVar")},
        {"set_value", fuzzframes::set_value(8, "MAIN.PLCVar", 11)},
        {"router_status", fuzzframes::empty_frame(wire::Kind::ROUTER_STATUS, 9)},
        {"inject_failure", fuzzframes::inject_failure(10, KIV_GROUP_HANDLE_BY_NAME, 1808, 1)},
        {"symbol_list", fuzzframes::empty_frame(wire::Kind::SYMBOL_LIST, 11)},
        {"inject_delay", fuzzframes::inject_delay(12, KIV_GROUP_VALUE_BY_HANDLE, 100, 2)},
        {"trace", fuzzframes::trace(13, 1)},
        {"watch_values", fuzzframes::watch_values(14, 0, 0xFFFFFFFF)},
    };
    for (const auto &[name, bytes] : seeds) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        // A null file is tested first, so fwrite never gets one; a short write counts as a failure
        // too.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::perror(path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
