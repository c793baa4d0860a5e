// The router's table and its values as the pages see them. One thread of
// plcsim web's, through one trusted connection to the router that it
// keeps, reads the table once and then every value in bulk, an answer's
// worth at a time, every POLL_INTERVAL while a page is looking; it keeps
// each value as plcsim get prints it, with the version of the table at
// which it last changed. A page takes the table once, then asks what
// changed since the version it has: an idle page costs plcsim web a scan
// and the router one bulk read a poll, however many pages look. When the
// router goes (or a new one serves), the table is read again under a new
// generation, which tells a page to take it anew. Each row's JSON is
// made when its value changes, so that an answer is the rows' JSON laid
// side by side, whatever the table's size. Each row's JSON is
// made when its value changes, so that an answer is the rows' JSON laid
// side by side, whatever the table's size.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plcsim/client/router_client.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim {

class ValueWatch {
public:
    static constexpr std::chrono::milliseconds POLL_INTERVAL{100};
    // The values are no longer read once no page has asked for this long.
    static constexpr std::chrono::seconds PAGE_GONE{3};

    explicit ValueWatch(std::string socketPath) : socketPath_(std::move(socketPath)) {}
    ~ValueWatch();
    ValueWatch(const ValueWatch &) = delete;
    ValueWatch &operator=(const ValueWatch &) = delete;

    void start();
    void stop();

    struct Row {
        std::string name;
        std::string type;
        std::string value;          // as plcsim get prints it
        std::uint64_t changed = 0;  // the version it last changed at
        bool constant = false;      // read-only to every client
        bool forced = false;        // it, or a part of it, is forced
        std::string moves;          // its behaviour as declared; empty: it does not move
        std::string parent;         // the structure it is a part of; empty: none
        std::string json;           // {"name": …, "type": …, "value": …, …}
        std::string valueJson;      // the value as a JSON string
    };
    // Why there is no table now: the router's client's reason and words.
    struct Failure {
        FailureReason reason = FailureReason::NONE;
        std::string complaint;
    };
    struct Page {
        std::uint64_t generation = 0;
        std::uint64_t version = 0;
        std::uint32_t total = 0;
        std::uint32_t first = 0;
        std::string rows;  // the rows' JSON objects, comma between
    };
    struct Changes {
        std::uint64_t generation = 0;
        std::uint64_t version = 0;
        bool reload = false;  // another table than the page's: take it anew
        std::string changed;  // [INDEX, VALUE] for each, comma between
    };

    // The rows [first, first + count) of the table as it is now: its
    // values read after this call began; or why not.
    std::optional<Page> page(std::uint32_t first, std::uint32_t count, Failure &why);
    // What changed since the page's version of its generation, of values
    // read at most two polls ago; or why not.
    std::optional<Changes> changes_since(std::uint64_t generation, std::uint64_t version,
                                         Failure &why);
    // The same without waiting: nullopt unless the values kept are fresh.
    std::optional<Changes> changes_if_fresh(std::uint64_t generation, std::uint64_t version);
    // Reads the values now rather than at the next poll: a set has been made.
    void read_now();

private:
    void run();
    bool read_table(RouterClient &client);
    bool read_values(RouterClient &client);
    bool read_forced(RouterClient &client);
    // Waits until the values kept were read after since (at most two
    // polls ago, by default), or says why they cannot be.
    bool fresh(std::unique_lock<std::mutex> &lock, Failure &why,
               std::optional<std::chrono::steady_clock::time_point> since = std::nullopt);
    void asked();
    bool ready() const;
    Changes changes_of(std::uint64_t generation, std::uint64_t version) const;

    struct Kept {
        Row row;
        std::optional<PlcType> type;  // none for a type this side cannot read
        std::int32_t status = 0;      // of its last read
        std::vector<std::uint8_t> bytes;
    };

    std::string socketPath_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Kept> table_;
    std::uint64_t generation_ = 0;
    std::uint64_t version_ = 0;
    bool haveTable_ = false;    // and its values read
    std::uint64_t writes_ = 0;  // the router's count of writes when they were
    std::chrono::steady_clock::time_point lastRead_{};
    std::chrono::steady_clock::time_point lastReadBegan_{};
    Failure failure_;
    std::chrono::steady_clock::time_point lastAsked_{};
    bool readNow_ = false;
    bool stopping_ = false;
    RouterClient *reading_ = nullptr;
    std::thread thread_;
};

}  // namespace plcsim
