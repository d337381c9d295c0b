// The engine's files in the data directory: accounts.json, queue-<id>.json, cache-<id>.json.
// Every file is replaced whole through a temporary file; a file found at start-up that cannot be
// read, or does not hold its record, is renamed to <name>.corrupt before it counts as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/token_store.h"
#include "base/error.h"
#include "base/result.h"
#include "engine/engine.h"

namespace tarvel::store {

// How far a write goes before it counts as done.
enum class Durability {
    // The file and the rename are flushed to the disk: what a command reports as stored must
    // outlive a crash or a power loss (queue files that hold events, the index).
    Flushed,
    // No flush: what a crash may undo at no loss (cache files, which the next fetch repairs, and
    // queue files left empty by deliveries).
    Unflushed,
};

// Writes <name>.tmp (mode 0600 from its creation), renames it over the target and, when flushed,
// flushes the file before the rename and the directory after it. Fails as System, the target
// keeping its previous content; once the rename has happened the write has succeeded,
// even if the directory could not be flushed.
Result<void, Error> write_record_file(const std::filesystem::path& target, std::string_view content,
                                      Durability durability = Durability::Flushed);

// An id that may name files: eight lower-case hexadecimal digits, or "main".
bool is_valid_account_id(std::string_view id);

// Writes accounts.json from the engine's accounts and selection; it lags behind
// (Engine::index_file_behind) exactly when the write failed. Failures are ignored.
void save_index(const std::filesystem::path& data_dir, Engine& engine);
// The same, for a caller that must know: fails as System.
Result<void, Error> write_index(const std::filesystem::path& data_dir, Engine& engine);

// accounts.json in the data directory, and its content for the engine's accounts and selection.
std::filesystem::path index_path(const std::filesystem::path& data_dir);
std::string index_json(const Engine& engine);

struct Loaded {
    std::vector<Account> accounts;
    std::optional<std::string> current;
    std::vector<KeptQueue> kept;
};

// Reads the index (or the older single-account layout), the tokens and every account's files,
// then rewrites accounts.json. An entry with an id that is not valid, or with an id already seen,
// is left out. An entry whose token is gone from the credential store becomes a kept queue, as do
// the queues revoked.json lists and any queue file no list names; a kept queue's events that an
// account has queued already are taken off it, and one left empty goes with its files. Fails only
// with the credential store's error.
Result<Loaded, Error> load_at_startup(const std::filesystem::path& data_dir, TokenStore& tokens);

// The account with its queue and cached state read from its two files. The id must be valid: it
// names those files.
Account load_account(const std::filesystem::path& data_dir, std::string id, std::string token,
                     std::string employee);

// Appends the event to the account's queue and writes its file; with select, the account becomes
// current, and the index lags behind when that changed the selection (Engine::index_file_behind).
// Fails as NotBound, QueueFull or EventNotSaved. Called with the engine lock held.
Result<void, Error> append_event(Engine& engine, std::string_view account_id, Event event,
                                 bool select);

// Whether removing an event writes the queue file at once, or leaves it behind for
// catch_up_files (or write_queue_file) to write.
enum class QueueFile { Write, Defer };

// Drops the head of the queue and, unless deferred, writes the file; a write failure is ignored.
void remove_oldest_event(Account& account, QueueFile file = QueueFile::Write);

// Writes `file` holding `queue`. A queue that holds events is flushed; an empty one is not:
// should a crash or a power loss undo its write, the file only brings back events the server
// already has, and it knows them by their ids.
Result<void, Error> write_queue(const std::filesystem::path& file, const EventQueue& queue);
// The same for a queue taken as its file's text: `text` is to_json of a queue of `events` events.
Result<void, Error> write_queue(const std::filesystem::path& file, std::string_view text,
                                std::size_t events);

// Writes `file` holding `state`, unflushed: a crash that loses the copy costs one fetch.
Result<void, Error> write_cached_state(const std::filesystem::path& file, const ServerState& state);

// Writes the account's queue file as the queue is in memory; a failure is ignored and leaves the
// file behind.
void write_queue_file(Account& account);

// Writes whichever of the account's two files lags behind memory; failures are ignored.
void catch_up_files(Account& account);

// Removes queue-<id>.json and cache-<id>.json; failures are ignored, and so is an id that is not
// valid.
void delete_account_files(const std::filesystem::path& data_dir, std::string_view account_id);

// Removes cache-<id>.json; failures are ignored, and so is an id that is not valid.
void forget_cached_state(const std::filesystem::path& data_dir, std::string_view account_id);

// revoked.json, listing the kept queues (whose events stay in their queue files), flushed; with
// none, the file is removed. Fails with the system's error.
Result<void, Error> write_kept_list(const std::filesystem::path& data_dir,
                                    const std::vector<KeptQueue>& kept);

// What an account whose binding ends leaves behind: its queue, under its id and display name.
KeptQueue kept_queue_of(const Account& account);

// queue-<id>.json in the data directory.
std::filesystem::path queue_file_of(const std::filesystem::path& data_dir, std::string_view id);

// Whether a queue or cache file of the id (or one set aside) is in the data directory, so that a
// new account is never given it.
bool names_files(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tarvel::store
