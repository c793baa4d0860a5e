// The router's table and its values as the pages see them. One thread of
// plcsim web's, through one trusted connection to the router that it
// keeps, reads the table once and every value in bulk, then sleeps until
// the router tells it of a write (WATCH_WRITES) and reads them all again
// while a page looks; while they keep moving, no sooner than spacing()
// after the last read began. It keeps each value as plcsim get prints it,
// with the version of the table at which it last changed, and each row's
// JSON, made when its value changes, so that an answer is the rows' JSON
// laid side by side. A page takes the table once, then asks what changed
// since the version it has: an idle page costs plcsim web a scan and the
// router nothing, however many pages look. When the router goes (or a new
// one serves), the table is read again under a new generation, which
// tells a page to take it anew.
#pragma once

#include <algorithm>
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
    // While the values keep moving, they are read at most this often, and
    // at most a fifth of the time: a large table's read takes long.
    static constexpr std::chrono::milliseconds READ_SPACING{20};
    static constexpr int READ_SHARE = 5;
    // The values are no longer read once no page has asked for this long.
    static constexpr std::chrono::seconds PAGE_GONE{3};

    explicit ValueWatch(std::string socketPath);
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
        // What the caller lays before the rows (made of the numbers above),
        // then the rows' JSON objects, comma between, with room for
        // ROOM_AFTER bytes more: a table of 100 000 rows is megabytes,
        // which are then laid down once.
        std::string text;
    };
    using Before = std::string (*)(const Page &);
    static constexpr std::size_t ROOM_AFTER = 16;
    struct Changes {
        std::uint64_t generation = 0;
        std::uint64_t version = 0;
        bool reload = false;  // another table than the page's: take it anew
        std::string changed;  // [INDEX, VALUE] for each, comma between
    };

    // The rows [first, first + count) of the table as it is now: of values
    // that every write answered before this call is in (see current()); or
    // why not.
    std::optional<Page> page(std::uint32_t first, std::uint32_t count, Before before, Failure &why);
    // The same without waiting: nullopt unless the values kept are current.
    std::optional<Page> page_if_current(std::uint32_t first, std::uint32_t count, Before before);
    // What changed since the page's version of its generation, of values
    // current or read at most two spacings ago (see recent()); or why not.
    std::optional<Changes> changes_since(std::uint64_t generation, std::uint64_t version,
                                         Failure &why);
    // The same without waiting: nullopt unless the values kept are recent.
    std::optional<Changes> changes_if_recent(std::uint64_t generation, std::uint64_t version);

private:
    using Clock = std::chrono::steady_clock;

    void run();
    // One connection's life: the table, then its values as often as they
    // are written; false when it could not be served at all.
    bool serve(RouterClient &client);
    bool read_table(RouterClient &client);
    bool read_values(RouterClient &client);
    bool read_forced(RouterClient &client);
    // Whether the values kept are the router's now: read, and no write told
    // of since, neither taken nor waiting in the socket. The router tells
    // of a write before it answers the request that made it, so a write
    // whose answer came before a call is either in what was read or told.
    bool current() const;
    // Read, and either no write told of since or read at most two spacings
    // ago: a moving program's values, which the thread reads as often as it
    // may while a page looks. A write just told of is read at once, and
    // shows at the page's next poll.
    bool recent() const;
    // The least time from one read's start to the next's.
    Clock::duration spacing() const {
        return std::max<Clock::duration>(READ_SPACING, READ_SHARE * (lastRead_ - lastReadBegan_));
    }
    // Waits until enough holds, or the values kept were read after since,
    // or says why neither will be.
    bool wait_for(std::unique_lock<std::mutex> &lock, bool (ValueWatch::*enough)() const,
                  std::optional<Clock::time_point> since, Failure &why);
    Page page_of(std::uint32_t first, std::uint32_t count, Before before) const;
    Changes changes_of(std::uint64_t generation, std::uint64_t version) const;
    void asked();
    // Wakes the thread from sleep(), which lasts until then or timeout.
    void wake() const;
    void sleep(std::optional<Clock::duration> timeout) const;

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
    bool haveTable_ = false;  // and its values read
    // The thread waits for news of writes: none was taken and not read
    // since, and no bytes but in the socket of newsFd_.
    bool idle_ = false;
    int newsFd_ = -1;  // the connection's while there is one
    Clock::time_point lastRead_{};
    Clock::time_point lastReadBegan_{};
    Failure failure_;
    Clock::time_point lastAsked_{};
    bool readNow_ = false;  // a call waits for values read after it came
    bool stopping_ = false;
    RouterClient *reading_ = nullptr;
    int wakeFd_ = -1;  // an eventfd the thread sleeps on
    std::thread thread_;
};

}  // namespace plcsim
