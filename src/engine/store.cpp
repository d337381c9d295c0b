#include "engine/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/unique_fd.h"

namespace tarvel::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kQueueLimit = 1000;

// The system's text reaches the page inside JSON, which must be UTF-8 whatever the locale.
std::string system_text(int error) {
    return text::from_locale_charset(std::generic_category().message(error));
}

Unexpected<Error> system_error(int error) {
    return Unexpected{Error{ErrorKind::System, system_text(error)}};
}

Unexpected<Error> last_error() {
    return system_error(errno);
}

fs::path sibling(const fs::path& file, std::string_view extension) {
    return fs::path(file).replace_extension(extension);
}

fs::path account_file(const fs::path& data_dir, std::string_view prefix, std::string_view id) {
    std::string name(prefix);
    name.append(id);
    name.append(".json");
    return data_dir / name;
}

// Makes the rename itself durable: until the directory is flushed, a power loss may bring the
// old file back.
Result<void, Error> sync_directory(const fs::path& dir) {
    UniqueFd handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid()) {
        return last_error();
    }
    // Some file systems cannot flush a directory at all and say so with EINVAL; there is nothing
    // more the store could do on them.
    if (::fsync(handle.get()) != 0 && errno != EINVAL) {
        return last_error();
    }
    return {};
}

// A file renamed out of the way is kept for someone to look at: whatever it held is never
// overwritten by the next write of its name. A failed rename leaves it where it is.
void set_aside(const fs::path& file) {
    std::error_code ignored;
    fs::rename(file, sibling(file, ".corrupt"), ignored);
}

// The content of a file read at start-up, or nullopt when it is missing or cannot be read. A file
// that is there but cannot be read is set aside first: treated as absent, it would otherwise be
// replaced by the next write of its name (the index at every start, a queue at the next append)
// and the accounts or events it may still hold would be lost.
std::optional<std::string> read_or_set_aside(const fs::path& file) {
    UniqueFd handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle.valid()) {
        // ENOTDIR: a component of the path is not a directory, so the file is not there either.
        if (errno != ENOENT && errno != ENOTDIR) {
            set_aside(file);
        }
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(handle.get(), buffer, sizeof buffer);
        if (count == 0) {
            return content;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            set_aside(file);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string index_text(const std::vector<Account>& accounts,
                       const std::optional<std::string>& current) {
    Index index;
    index.accounts.reserve(accounts.size());
    for (const Account& account : accounts) {
        index.accounts.push_back(IndexAccount{account.id, display_name(account)});
    }
    index.current = current;
    return to_json(index);
}

Result<void, Error> write_index_file(const fs::path& data_dir, const std::vector<Account>& accounts,
                                     const std::optional<std::string>& current) {
    return write_record_file(index_path(data_dir), index_text(accounts, current));
}

// Renames an old single-account file to its new name, but never over a file that already exists
// (nor when it cannot be told whether one does).
void carry_over(const fs::path& old_file, const fs::path& new_file) {
    struct stat info {};
    if (::lstat(old_file.c_str(), &info) != 0) {
        return;
    }
    if (::lstat(new_file.c_str(), &info) == 0 || errno != ENOENT) {
        return;
    }
    std::error_code ignored;
    fs::rename(old_file, new_file, ignored);
}

}  // namespace

Result<void, Error> write_record_file(const fs::path& target, std::string_view content,
                                      Durability durability) {
    const fs::path temporary = sibling(target, ".tmp");
    // Mode 0600 from the first byte: a file created 0666 and narrowed afterwards could be opened
    // by another user in between. O_NOFOLLOW keeps a link left at the temporary name from
    // redirecting the write to another file.
    UniqueFd file(
        ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        return last_error();
    }
    // A half-written temporary file would hold on to the space a full disk is short of.
    const auto failed = [&] {
        const int error = errno;
        ::unlink(temporary.c_str());
        return system_error(error);
    };
    // open() applies its mode only to a file it creates; a stray temporary file left by an
    // earlier write may carry other bits.
    if (::fchmod(file.get(), 0600) != 0 || !write_all(file.get(), content)) {
        return failed();
    }
    // A command reports an event as stored once this returns: it has to survive a crash or a
    // power loss, so the bytes reach the disk before the rename makes them the file's content.
    if (durability == Durability::Flushed && ::fsync(file.get()) != 0) {
        return failed();
    }
    if (file.close() != 0) {
        return failed();
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return failed();
    }
    if (durability == Durability::Flushed) {
        // Past the rename the target holds the new content and an event written is stored: it
        // will be sent. A directory that cannot be flushed is no reason to say otherwise, and
        // nothing written again would fare better.
        (void)sync_directory(target.parent_path());
    }
    return {};
}

bool is_valid_account_id(std::string_view id) {
    if (id == "main") {
        return true;
    }
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void save_index(const fs::path& data_dir, Engine& engine) {
    // The engine's memory stays the truth; the next save repairs the file.
    (void)write_index(data_dir, engine);
}

Result<void, Error> write_index(const fs::path& data_dir, Engine& engine) {
    auto written = write_index_file(data_dir, engine.accounts, engine.current);
    // Behind, the file is caught up by the queue writer's next pass.
    engine.index_file_behind = !written;
    return written;
}

fs::path index_path(const fs::path& data_dir) {
    return data_dir / "accounts.json";
}

std::string index_json(const Engine& engine) {
    return index_text(engine.accounts, engine.current);
}

namespace {

// A queue file as it stands; one that does not hold a queue is set aside and reads as empty.
EventQueue read_queue_file(const fs::path& file) {
    // However long the queue on disk is, it is taken whole: the limit applies to appending only.
    if (std::optional<std::string> content = read_or_set_aside(file)) {
        if (std::optional<std::vector<Event>> queue = read_event_queue(*content)) {
            return EventQueue(std::move(*queue));
        }
        set_aside(file);
    }
    return {};
}

std::optional<ServerState> read_cache_file(const fs::path& file) {
    std::optional<std::string> content = read_or_set_aside(file);
    if (!content) {
        return std::nullopt;
    }
    std::optional<ServerState> state = read_server_state(*content);
    if (!state) {
        set_aside(file);
    }
    return state;
}

// The kept queues of the last run, as revoked.json lists them; an unreadable list is set aside
// like any other file, and the queue files it named are found again below.
std::vector<KeptQueueEntry> read_kept_list(const fs::path& data_dir) {
    const fs::path file = data_dir / "revoked.json";
    std::optional<std::string> content = read_or_set_aside(file);
    if (!content) {
        return {};
    }
    std::optional<KeptQueueList> list = read_kept_queue_list(*content);
    if (!list) {
        set_aside(file);
        return {};
    }
    return std::move(list->accounts);
}

// The ids of every queue file of the data directory, in the order of their names.
std::vector<std::string> queue_file_ids(const fs::path& data_dir) {
    std::vector<std::string> ids;
    std::error_code failed;
    for (fs::directory_iterator it(data_dir, failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("queue-") && name.ends_with(".json")) {
            std::string id = name.substr(6, name.size() - 6 - 5);
            if (is_valid_account_id(id)) {
                ids.push_back(std::move(id));
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Takes off the kept queues every event that is queued for an account already, or in an earlier
// kept queue: a person's yes that a crash interrupted after the events reached their account's
// queue is finished this way, and no event is ever queued twice.
void drop_events_queued_elsewhere(const fs::path& data_dir, const std::vector<Account>& accounts,
                                  std::vector<KeptQueue>& kept) {
    std::vector<std::string> seen;
    for (const Account& account : accounts) {
        for (const Event& event : account.queue) {
            seen.push_back(event.id);
        }
    }
    for (KeptQueue& queue : kept) {
        std::vector<Event> left;
        for (const Event& event : queue.queue) {
            if (std::find(seen.begin(), seen.end(), event.id) == seen.end()) {
                seen.push_back(event.id);
                left.push_back(event);
            }
        }
        if (left.size() != queue.queue.size()) {
            queue.queue = EventQueue(std::move(left));
            (void)write_queue(queue_file_of(data_dir, queue.id), queue.queue);
        }
    }
}

}  // namespace

Result<Loaded, Error> load_at_startup(const fs::path& data_dir, TokenStore& tokens) {
    Loaded loaded;
    const fs::path index_file = index_path(data_dir);
    std::optional<Index> index;
    if (std::optional<std::string> content = read_or_set_aside(index_file)) {
        index = read_index(*content);
        if (!index) {
            set_aside(index_file);
        }
    }

    // Entries whose token is gone from the credential store: their queues are kept.
    std::vector<IndexAccount> without_token;
    if (index) {
        for (IndexAccount& entry : index->accounts) {
            // An id that is not one of ours could turn a file name into a path outside the data
            // directory; a repeated id would make two accounts overwrite one queue file. Either
            // is left out, before anything is read under its name.
            const bool repeated =
                std::any_of(loaded.accounts.begin(), loaded.accounts.end(),
                            [&](const Account& account) { return account.id == entry.id; }) ||
                std::any_of(without_token.begin(), without_token.end(),
                            [&](const IndexAccount& other) { return other.id == entry.id; });
            if (!is_valid_account_id(entry.id) || repeated) {
                continue;
            }
            std::optional<std::string> token = TARVEL_TRY(tokens.get(entry.id));
            if (!token) {
                without_token.push_back(std::move(entry));
                continue;
            }
            loaded.accounts.push_back(load_account(data_dir, std::move(entry.id), std::move(*token),
                                                   std::move(entry.employee)));
        }
        // Kept as it stands even when it names an entry left out: the engine treats an unknown
        // id as no selection.
        loaded.current = std::move(index->current);
    } else {
        if (std::optional<std::string> token = TARVEL_TRY(tokens.get("main"))) {
            carry_over(data_dir / "queue.json", account_file(data_dir, "queue-", "main"));
            carry_over(data_dir / "cache.json", account_file(data_dir, "cache-", "main"));
            // No name is known yet: the display name comes from the cached state, or from the
            // next state the server sends.
            loaded.accounts.push_back(load_account(data_dir, "main", std::move(*token), ""));
        }
    }

    const auto taken = [&](std::string_view id) {
        return std::any_of(loaded.accounts.begin(), loaded.accounts.end(),
                           [&](const Account& account) { return account.id == id; }) ||
               std::any_of(loaded.kept.begin(), loaded.kept.end(),
                           [&](const KeptQueue& queue) { return queue.id == id; });
    };
    const auto keep = [&](std::string id, std::string employee,
                          std::optional<std::int64_t> utc_offset,
                          std::vector<std::string> declined) {
        const fs::path cache = account_file(data_dir, "cache-", id);
        std::optional<ServerState> state = read_cache_file(cache);
        if (state) {
            if (employee.empty()) {
                employee = state->employee;
            }
            utc_offset = utc_offset ? utc_offset : state->utc_offset;
        }
        // Only accounts of this computer can have declined, and only those still bound matter.
        std::erase_if(declined, [&](const std::string& account_id) {
            return std::none_of(loaded.accounts.begin(), loaded.accounts.end(),
                                [&](const Account& account) { return account.id == account_id; });
        });
        KeptQueue queue{id, std::move(employee), utc_offset, std::move(declined),
                        read_queue_file(account_file(data_dir, "queue-", id))};
        loaded.kept.push_back(std::move(queue));
    };

    // A listed queue whose account is in the index with its token is that account's: the binding
    // was being ended (or replaced) when the program stopped, and stands until it is ended anew.
    const std::vector<KeptQueueEntry> listed = read_kept_list(data_dir);
    for (const KeptQueueEntry& entry : listed) {
        if (is_valid_account_id(entry.id) && !taken(entry.id)) {
            keep(entry.id, entry.employee, entry.utc_offset, entry.declined);
        }
    }
    for (IndexAccount& entry : without_token) {
        if (!taken(entry.id)) {
            keep(std::move(entry.id), std::move(entry.employee), std::nullopt, {});
        }
    }
    // Files no list names: left by an earlier version, which forgot an account whose token was
    // gone; their cached state may still tell whose they are.
    for (std::string& id : queue_file_ids(data_dir)) {
        if (!taken(id)) {
            keep(std::move(id), "", std::nullopt, {});
        }
    }

    drop_events_queued_elsewhere(data_dir, loaded.accounts, loaded.kept);
    for (const KeptQueue& queue : loaded.kept) {
        // Nothing reads the state of a kept queue; an empty one has nothing to keep.
        forget_cached_state(data_dir, queue.id);
        if (queue.queue.empty()) {
            delete_account_files(data_dir, queue.id);
        }
    }
    std::erase_if(loaded.kept, [](const KeptQueue& queue) { return queue.queue.empty(); });

    // A failure leaves the file as it was; the next save repairs it.
    (void)write_index_file(data_dir, loaded.accounts, loaded.current);
    const bool list_changed = listed.size() != loaded.kept.size() ||
                              !std::equal(listed.begin(), listed.end(), loaded.kept.begin(),
                                          [](const KeptQueueEntry& entry, const KeptQueue& queue) {
                                              return entry.id == queue.id &&
                                                     entry.employee == queue.employee &&
                                                     entry.utc_offset == queue.utc_offset &&
                                                     entry.declined == queue.declined;
                                          });
    if (list_changed) {
        // Should it fail, the next start finds the same queues again the same way.
        (void)write_kept_list(data_dir, loaded.kept);
    }
    return loaded;
}

Account load_account(const fs::path& data_dir, std::string id, std::string token,
                     std::string employee) {
    Account account;
    account.queue_path = account_file(data_dir, "queue-", id);
    account.cache_path = account_file(data_dir, "cache-", id);
    account.id = std::move(id);
    account.token = std::move(token);
    account.employee = std::move(employee);
    account.queue = read_queue_file(account.queue_path);
    account.state = read_cache_file(account.cache_path);
    return account;
}

Result<void, Error> append_event(Engine& engine, std::string_view account_id, Event event,
                                 bool select) {
    Account* account = engine.find(account_id);
    if (account == nullptr) {
        return Unexpected{Error{ErrorKind::NotBound, {}}};
    }
    if (account->queue.size() >= kQueueLimit) {
        return Unexpected{Error{ErrorKind::QueueFull, {}}};
    }
    account->queue.push_back(std::move(event));
    // An event that is not on disk is in no queue: the person is told it was not recorded, and
    // it must not reach the server behind their back. The file keeps what it held, which is the
    // queue as it was before.
    if (auto written = write_record_file(account->queue_path, to_json(account->queue)); !written) {
        account->queue.pop_back();
        return Unexpected{Error{ErrorKind::EventNotSaved, std::move(written.error().detail)}};
    }
    account->queue_file_behind = false;
    // The event is stored: the selection can follow the answer.
    if (select && engine.current != account_id) {
        engine.current = std::string(account_id);
        engine.index_file_behind = true;
    }
    return {};
}

void remove_oldest_event(Account& account, QueueFile file) {
    if (account.queue.empty()) {
        return;
    }
    account.queue.pop_front();
    account.queue_file_behind = true;
    if (file == QueueFile::Write) {
        write_queue_file(account);
    }
}

Result<void, Error> write_queue(const fs::path& file, std::string_view text, std::size_t events) {
    // A queue that still holds events is flushed: a file renamed in before its bytes reached the
    // disk may come back empty after a power loss, and the events it held would be lost.
    return write_record_file(file, text, events == 0 ? Durability::Unflushed : Durability::Flushed);
}

Result<void, Error> write_queue(const fs::path& file, const EventQueue& queue) {
    return write_queue(file, to_json(queue), queue.size());
}

Result<void, Error> write_cached_state(const fs::path& file, const ServerState& state) {
    return write_record_file(file, to_json(state), Durability::Unflushed);
}

void write_queue_file(Account& account) {
    // The events gone from memory have been dealt with by the server; should the file still hold
    // them, they are sent once more after a restart and the server knows them by their ids.
    account.queue_file_behind = !write_queue(account.queue_path, account.queue);
}

void catch_up_files(Account& account) {
    if (account.queue_file_behind) {
        write_queue_file(account);
    }
    if (account.cache_file_behind && account.state) {
        account.cache_file_behind = !write_cached_state(account.cache_path, *account.state);
    }
}

void forget_cached_state(const fs::path& data_dir, std::string_view account_id) {
    if (!is_valid_account_id(account_id)) {
        return;
    }
    std::error_code ignored;
    fs::remove(account_file(data_dir, "cache-", account_id), ignored);
}

void delete_account_files(const fs::path& data_dir, std::string_view account_id) {
    if (!is_valid_account_id(account_id)) {
        return;
    }
    std::error_code ignored;
    fs::remove(account_file(data_dir, "queue-", account_id), ignored);
    fs::remove(account_file(data_dir, "cache-", account_id), ignored);
}

Result<void, Error> write_kept_list(const fs::path& data_dir, const std::vector<KeptQueue>& kept) {
    const fs::path file = data_dir / "revoked.json";
    if (kept.empty()) {
        std::error_code failed;
        if (!fs::remove(file, failed) && failed) {
            return system_error(failed.value());
        }
        return {};
    }
    KeptQueueList list;
    for (const KeptQueue& queue : kept) {
        list.accounts.push_back({queue.id, queue.employee, queue.utc_offset, queue.declined});
    }
    return write_record_file(file, to_json(list));
}

KeptQueue kept_queue_of(const Account& account) {
    KeptQueue kept;
    kept.id = account.id;
    kept.employee = display_name(account);
    if (account.state) {
        kept.utc_offset = account.state->utc_offset;
    }
    kept.queue = account.queue;
    return kept;
}

fs::path queue_file_of(const fs::path& data_dir, std::string_view id) {
    return account_file(data_dir, "queue-", id);
}

bool names_files(const fs::path& data_dir, std::string_view id) {
    std::error_code ignored;
    for (std::string_view prefix : {"queue-", "cache-"}) {
        const fs::path file = account_file(data_dir, prefix, id);
        for (std::string_view extension : {".json", ".corrupt"}) {
            if (fs::exists(fs::path(file).replace_extension(extension), ignored)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tarvel::store
