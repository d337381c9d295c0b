// The engine's in-memory state: the employees bound on this computer and the process-wide flags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "records/records.h"

namespace tarvel {

// One employee bound on this computer.
struct Account {
    std::string id;
    std::string token;
    std::string employee;  // from the binding answer or the index
    std::optional<ServerState> state;
    EventQueue queue;
    std::filesystem::path queue_path;
    std::filesystem::path cache_path;
    // Where a file lags behind memory: the queue file still lists events the server has dealt
    // with, or the cache file holds an older state. The queue writer catches them up
    // (AppState::write_files_now).
    bool queue_file_behind = false;
    bool cache_file_behind = false;
    // Whether the queue's data waits, for the screen to say so: the last attempt to deliver its
    // head ended without delivering it, or the head has waited since this moment for long (set
    // by the first view that sees it waiting; the time between an action and its delivery is
    // no delay).
    bool delivery_failed = false;
    std::optional<std::int64_t> head_waiting_since;
    // The last shift ended here that began on an earlier date, with its end. The server's state
    // names only today's day, so once the end is delivered only this tells the main screen that
    // the shift was ended; kept in memory only, as it is shown for a few hours at most.
    std::optional<ServerDay> ended_shift;
};

// The name shown for an account: the server's name when it reported one, else the stored one.
const std::string& display_name(const Account& account);

// Events of a binding that ended with some still undelivered: they wait on disk, never sent and
// never shown, until a binding of the same display name takes them with its person's word.
struct KeptQueue {
    std::string id;  // names queue-<id>.json; never an account's id
    std::string employee;
    std::optional<std::int64_t> utc_offset;
    // Accounts whose person said these records are not theirs: none of them is asked again.
    std::vector<std::string> declined;
    EventQueue queue;
};

struct Engine {
    std::vector<Account> accounts;
    // Oldest first; revoked.json lists them.
    std::vector<KeptQueue> kept;
    std::optional<std::string> current;
    // Messages for the page, oldest first: every refusal and revocation waits here until a view
    // hands it out, none overwritten by a later one.
    std::vector<std::string> notices;
    bool online = true;
    // accounts.json lags behind the accounts and the selection: the queue writer writes it on its
    // next pass, at once after write_index_now. An action that makes its employee the selected one
    // leaves it so, for its answer to wait only for the event's own file.
    bool index_file_behind = false;
    // Why the last request to the server did not get through; none once one did.
    std::optional<Error> link_failure;
    // A request reached the server: what failed before is over.
    void server_reached() {
        online = true;
        link_failure.reset();
    }
    // How many views have been built: each view carries its number, so that the page can tell a
    // command's answer from a newer view pushed while the answer was on its way.
    std::uint64_t views_built = 0;

    Account* find(std::string_view id);
    const Account* find(std::string_view id) const;
    // The kept queues that the person of this account is to be asked about, oldest first: those
    // of its display name that its person has not declined.
    std::vector<const KeptQueue*> earlier_records_of(const Account& account) const;
    // The kept queues as one text, their ids in order: what the page hands back with the
    // person's answer, so that the answer is about the very records it showed.
    static std::string earlier_records_key(const std::vector<const KeptQueue*>& queues);
    // Queues a notice; one equal to the last still waiting is not queued twice.
    void add_notice(std::string notice);
};

}  // namespace tarvel
