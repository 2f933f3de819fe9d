#pragma once
// What the module drivers have in common: the link and bus address, the register map, the
// snapshot under its data lock, the reads and writes by map key, and the refresh on a background
// thread with its completion.
//
// A driver supplies its snapshot type `Data`, its set of read groups `Groups` (a struct of
// booleans, one per register group, that both asks for groups and reports which were read) and
// the cycle that runs the reads. Everything a refresh thread touches lives in `Shared`, which each
// running refresh co-owns: a refresh may outlive the driver's bounded stop and the driver itself.
//
// Locks. `update_lock` is held by a refresh for its whole cycle and completion, so that a refresh
// started after a stop gave up waiting never interleaves with the one before. `data_mutex` guards
// the snapshot and is held only to store the values of one read or to copy, never across a
// request. Writes take neither: the link serialises the requests on the port.

#include "core/console.h"
#include "core/error_text.h"
#include "core/modbus_client.h"
#include "oxa_modules/refresh_worker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxa_driver {

// The descriptor filed under `key` in `map`; std::invalid_argument for a key that is not there.
// The maps are never destroyed, so the descriptor outlives the pointer the map gives.
inline const ModbusRegister& entry_of(const ModbusRegisterMap& map, std::string_view key)
{
    const auto reg = map.get_register(key);
    if (!reg)
        throw std::invalid_argument("Нет регистра " + std::string(key));
    return *reg;
}

// What one refresh hands to its completion.
template <typename Data, typename Groups>
struct RefreshReport {
    Data data;                // a consistent copy of the snapshot as this refresh left it
    Groups read{};            // the groups this refresh really read; a failed read is no read
    std::uint64_t number = 0; // 1 for a driver's first refresh, one more for each refresh started
};

template <typename Data, typename Groups>
class DriverCore {
public:
    using Report = RefreshReport<Data, Groups>;

    // Called on the refresh thread when the refresh has done its reads, with the update lock
    // held. Keep it short and never let it block: a stop (the driver's close) waits for a
    // completion that is running. It must not touch widgets, wait for the GUI thread, or stop or
    // close the driver; hand the report to the GUI thread by a queued signal.
    using Completion = std::function<void(const Report&)>;
    // The Part-style callback without arguments.
    using Callback = std::function<void()>;

    struct Shared {
        Shared(std::shared_ptr<ModbusClient> c, int a, const ModbusRegisterMap& m,
               std::string decode_error_prefix)
            : client(std::move(c)), address(a), map(m),
              decode_error(std::move(decode_error_prefix))
        {
        }

        const std::shared_ptr<ModbusClient> client;
        const int address;
        const ModbusRegisterMap& map; // never destroyed
        const std::string decode_error; // heads the line printed for a word no member has

        std::mutex update_lock;
        mutable std::mutex data_mutex;
        Data data; // guarded by data_mutex
        // The unknown word each coded field held at its last read; a field that held a member's
        // code has no entry. Reads also run outside a refresh, on the caller's thread.
        std::mutex unknown_mutex;
        std::map<std::string, int> unknown_words; // guarded by unknown_mutex

        const ModbusRegister& entry(std::string_view key) const { return entry_of(map, key); }

        // The values of one read of `key`: nothing unless the request delivered exactly the
        // entry's count of values. The status plays no part.
        std::optional<std::vector<int>> read(std::string_view key) const
        {
            const ModbusRegister& reg = entry(key);
            if (!client)
                return std::nullopt;
            ReadResult result = client->read_register_by_obj(&reg, address);
            if (!result.values || result.values->size() != static_cast<size_t>(reg.count))
                return std::nullopt;
            return std::move(result.values);
        }

        // One request each, to the driver's bus address; the link's status of that request.
        ModbusStatus write_one(std::string_view key, int value) const
        {
            const ModbusRegister& reg = entry(key);
            if (!client)
                return ModbusStatus::CONNECTION_ERROR;
            return client->write_register_by_obj(&reg, value, address);
        }

        ModbusStatus write_many(std::string_view key, const std::vector<int>& values) const
        {
            const ModbusRegister& reg = entry(key);
            if (!client)
                return ModbusStatus::CONNECTION_ERROR;
            return client->write_registers_by_obj(&reg, values, address);
        }

        // The value of the coded register word of `field` (CodedEnum::from_code). A word that no
        // member of E has spoils only its own field: it is kept as read, shown as unknown and
        // written back unchanged. The read prints `decode_error` followed by "<word> is not a
        // valid <E>" when the field's word becomes unknown or changes to another unknown word;
        // while it stays, every second or so, nothing more is printed.
        template <typename E>
        E code_of(const std::string& field, int word)
        {
            if (note_word(field, word, E::is_member(word)))
                console::print_line(decode_error + E::invalid_code_text(word));
            return E::from_code(word);
        }

        // Whether the word of `field` is a new unknown one: unknown now, and known or another
        // word at the field's last read.
        bool note_word(const std::string& field, int word, bool known)
        {
            std::lock_guard lock(unknown_mutex);
            const auto it = unknown_words.find(field);
            if (known) {
                if (it != unknown_words.end())
                    unknown_words.erase(it);
                return false;
            }
            if (it != unknown_words.end() && it->second == word)
                return false;
            unknown_words[field] = word;
            return true;
        }

        // Runs `change(data)` under the data lock.
        template <typename F>
        void store(F&& change)
        {
            std::lock_guard lock(data_mutex);
            change(data);
        }

        Data copy() const
        {
            std::lock_guard lock(data_mutex);
            return data;
        }
    };

    // The driver's reads of one refresh, on the refresh thread with the update lock held: the
    // groups it really read, or nothing when the refresh ends without its completion.
    using Cycle = std::function<std::optional<Groups>(Shared&)>;

    // `completion_error` heads the line printed when a completion throws, `decode_error` the
    // line printed for a register word that no member of its enumeration has.
    DriverCore(std::shared_ptr<ModbusClient> client, int address, const ModbusRegisterMap& map,
               std::string completion_error, std::string decode_error)
        : shared_(std::make_shared<Shared>(std::move(client), address, map,
                                           std::move(decode_error))),
          completion_error_(std::move(completion_error))
    {
    }

    Shared& shared() { return *shared_; }
    const Shared& shared() const { return *shared_; }

    // The number of the last refresh started, 0 before the first. A report whose number is not
    // above a value read here comes from a refresh that started before. Taken under the start
    // lock: a refresh whose thread is already running is always counted.
    std::uint64_t last_started() const
    {
        std::lock_guard lock(start_mutex_);
        return last_started_;
    }

    // Starts `cycle` and then `completion` (may be empty) on a background thread, unless the last
    // refresh is still running or being stopped: false then, and the driver prints its refusal.
    // std::system_error when no thread can be started.
    bool start_refresh(Cycle cycle, Completion completion)
    {
        std::lock_guard lock(start_mutex_);
        const std::uint64_t number = last_started_ + 1;
        // The body co-owns the shared state, never the driver.
        auto body = [shared = shared_, cycle = std::move(cycle), completion = std::move(completion),
                     number, prefix = completion_error_](ThreadTicket& ticket) {
            std::lock_guard update(shared->update_lock);
            const std::optional<Groups> read = cycle(*shared);
            if (!read || !completion)
                return;
            const Report report{shared->copy(), *read, number};
            try {
                ticket.run_callback([&] { completion(report); });
            } catch (...) {
                console::print_line(prefix + error_text(std::current_exception()));
            }
        };
        if (!worker_.try_start(std::move(body)))
            return false;
        last_started_ = number;
        return true;
    }

    // Cancels the completion of a running refresh and waits at most 1 s for it: true when no
    // refresh runs on (then the driver prints nothing), false when one outlived the wait.
    bool stop()
    {
        using namespace std::chrono_literals;
        return worker_.stop(1000ms) != RefreshWorker::StopResult::StillRunning;
    }

    // A no-argument callback as a completion (an empty one stays empty).
    static Completion completion_of(Callback callback)
    {
        if (!callback)
            return {};
        return [callback = std::move(callback)](const Report&) { callback(); };
    }

private:
    std::shared_ptr<Shared> shared_;
    RefreshWorker worker_;
    mutable std::mutex start_mutex_; // numbers the refreshes in the order they start
    std::uint64_t last_started_ = 0; // guarded by start_mutex_
    const std::string completion_error_;
};

} // namespace oxa_driver
