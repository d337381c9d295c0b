// Delivering a queue through the sync cycle, side by side with curl making the very same requests.
//
//     bench_sync_vs_curl [--rounds N] [--sizes 1,100,1000,5000,20000] [--parts fast,team,dev]
//                        [--only sync|curl|libcurl [--employees N]]
//
// The client's files are written under TMPDIR (/tmp unless set).
//
// --only runs one side alone on the fast server with accepted events, for each size N employees
// with that many events each, so that a tool timing whole processes from outside can check the
// figures.
//
// Parts: "fast", one employee's queue of each size on the fast server; "team", 20 employees of
// one computer with 2000 accepted events each, delivered in one cycle, on the fast server (curl
// left out: 40 000 requests do not fit on its command line); "dev", the development server.
//
// For every server, kind of queue and queue length, each round runs three sides one after
// another, in an order that alternates from round to round:
//
//   sync cycle    one cycle of the client delivering the queue, then fetching the state when
//                 no event's answer gave it (after refused events only), timed until it returns
//                 with the server's answers applied (what a person waits for) and until the
//                 queue writer has written the account's files;
//   curl          the curl program, started directly (no shell, no config file) with the same
//                 requests on its command line, joined by --next so they share one connection;
//   libcurl loop  one easy handle in this process making the same requests in a plain loop, the
//                 floor of what any libcurl client can do.
//
// All three send the same requests: the client's own event bodies and headers, HTTP/1.1, TLS 1.2
// or newer verified against the same CA file, one new connection per side and round (the
// client's through a new ApiClient), and the same closing state fetch if any. On the fast server
// the benchmark checks that the three request sequences are equal, header for header and byte
// for byte of every body. Figures are medians over the rounds; ratios are taken round by round.
// Below each table, the cost per event between two queue lengths, (t(b) - t(a)) / (b - a), for
// the cycle and the bare loop: the connection's set-up and the cycle's fixed work drop out, so it
// tells whether an event costs more as the queue grows.
//
// Servers: the development server (tools/devserver, Python), and a fast HTTPS server inside this
// process that answers like the real one, so that the server's own cost does not hide the
// client's. Queues: "accepted" is what real days produce (start, end, and a reason after every
// third start, which is late), every event taken by the server; "refused" is reasons for days
// that were never late, every event refused with "not_late".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "base/catalogue.h"
#include "devserver_process.h"
#include "engine/app_state.h"
#include "engine/store.h"
#include "engine/sync.h"
#include "https_test_server.h"
#include "net/https.h"
#include "test_ca.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kVersion = "0.1.5";
constexpr const char* kUserAgent = "TarvelOffice/0.1.5";
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kOffset = 10800;  // the development server's default, UTC+3
// A shared computer whose employees all have a long queue: the team part.
constexpr int kTeamEmployees = 20;
constexpr int kTeamEvents = 2000;
constexpr int kMostEventsForCurl = 5000;

class NoTokens : public TokenStore {
public:
    Result<std::optional<std::string>, Error> get(std::string_view) override {
        return std::optional<std::string>{};
    }
    Result<void, Error> set(std::string_view, std::string_view) override { return {}; }
    Result<void, Error> remove(std::string_view) override { return {}; }
};

std::string local_date(std::int64_t moment) {
    const std::time_t seconds = moment + kOffset;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string event_id(unsigned number) {
    char id[48];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012u", number);
    return id;
}

enum class Kind { Accepted, Refused };

// Days from 2001-01-01 on, 09:00 local time under a 09:00-18:00 schedule; every third start is
// 25 minutes late and followed by its reason, as the page sends it when the day starts late.
std::vector<Event> make_queue(Kind kind, int count) {
    static unsigned next_id = 0;
    const std::int64_t first_midnight = 978307200 - kOffset;
    std::vector<Event> events;
    for (int day = 0; static_cast<int>(events.size()) < count; ++day) {
        const std::int64_t midnight = first_midnight + day * kDay;
        const std::string date = local_date(midnight);
        if (kind == Kind::Refused) {
            events.push_back(
                Event{event_id(++next_id), "late_reason", 0, date, "Задержался транспорт"});
            continue;
        }
        const bool late = day % 3 == 0;
        const std::int64_t start = midnight + 9 * 3600 + (late ? 25 * 60 : 0);
        events.push_back(Event{event_id(++next_id), "start", start, std::nullopt, std::nullopt});
        if (late) {
            events.push_back(
                Event{event_id(++next_id), "late_reason", 0, date, "Задержался транспорт"});
        }
        events.push_back(
            Event{event_id(++next_id), "end", midnight + 18 * 3600, std::nullopt, std::nullopt});
    }
    events.resize(count);
    return events;
}

// One employee bound on the computer, with the queue the cycle delivers.
struct Person {
    std::string account_id;
    std::string token;
    // As the server names the employee, so that no answer renames the account and makes the
    // client write its index, which a computer in use does once.
    std::string employee;
    std::vector<Event> queue;
    std::vector<std::string> bodies;  // the queue's events as the client sends them
};

// The requests every side makes, employee after employee: each event's POST, then one state
// fetch when no event was taken.
struct Plan {
    std::string origin;
    std::string ca_file;
    int expected_status;  // of every event's answer
    std::vector<Person> people;

    // The client fetches the state only after a run in which no event was taken: a taken
    // event's answer is the state. So do the other sides.
    bool fetches_state() const { return expected_status != 200; }
    std::size_t events() const {
        std::size_t count = 0;
        for (const Person& person : people) {
            count += person.queue.size();
        }
        return count;
    }
};

Person person(std::string account_id, std::string token, std::string employee,
              std::vector<Event> queue) {
    Person made{std::move(account_id), std::move(token), std::move(employee), std::move(queue), {}};
    for (const Event& event : made.queue) {
        made.bodies.push_back(to_json(event));
    }
    return made;
}

// ---- the fast server ----

// Answers as the development server does, keeping only what the answers depend on: which day is
// open and which late days still owe their reason. Refusals carry the server's code and message.
class FastOffice {
public:
    FastOffice() {
        server_.answer_with("POST", "/api/v1/events", [this](const testing::RecordedRequest& r) {
            return receive(r.header("authorization").value_or(""), r.body);
        });
        server_.answer_with("GET", "/api/v1/state", [this](const testing::RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            const Employee& employee = employees_[r.header("authorization").value_or("")];
            return testing::TestAnswer(200, state(employee, employee.last_at));
        });
    }

    // Every employee with no days yet.
    void reset() {
        std::lock_guard lock(mutex_);
        employees_.clear();
    }

    std::string origin() const { return server_.origin(); }
    std::vector<testing::RecordedRequest> requests() const { return server_.requests(); }

private:
    testing::TestAnswer receive(const std::string& authorization, const std::string& body) {
        const Json event = Json::parse(body, nullptr, false);
        if (!event.is_object()) {
            return {400, R"({"error":"bad_json","message":"Тело запроса не JSON"})"};
        }
        std::lock_guard lock(mutex_);
        Employee& employee = employees_[authorization];
        std::int64_t& last_at = employee.last_at;
        std::optional<Day>& open_day = employee.open_day;
        std::set<std::string>& owed = employee.owed;
        const std::string type = event.value("type", "");
        // A reason carries no moment of its own; the state is then that of the day it is for.
        const std::int64_t at =
            type == "late_reason" ? last_at : event.value("at", std::int64_t{0});
        last_at = at;
        if (type == "start") {
            const bool late = (at + kOffset) % kDay > 9 * 3600 + 10 * 60;
            open_day = Day{local_date(at), at, late, std::nullopt};
            if (late) {
                owed.insert(local_date(at));
            }
        } else if (type == "end") {
            if (!open_day) {
                return {409, R"({"error":"not_started","message":"Рабочий день не начат"})"};
            }
            open_day->ended_at = at;
        } else {
            if (owed.erase(event.value("date", "")) == 0) {
                return {409, R"({"error":"not_late","message":"В этот день опоздания не было"})"};
            }
        }
        return {200, state(employee, at)};
    }

    struct Day {
        std::string date;
        std::int64_t started_at;
        bool late;
        std::optional<std::int64_t> ended_at;
    };

    // What the answers depend on, for one employee: which day is open, which late days still
    // owe their reason, and the moment of the last event.
    struct Employee {
        std::optional<Day> open_day;
        std::set<std::string> owed;
        std::int64_t last_at = 0;
    };

    static std::string state(const Employee& employee, std::int64_t now) {
        const std::optional<Day>& open_day = employee.open_day;
        Json pending = Json::array();
        for (const std::string& date : employee.owed) {
            pending.push_back({{"date", date}, {"late_minutes", 25}});
        }
        Json today = nullptr;
        if (open_day && open_day->date == local_date(now)) {
            today = {{"status", open_day->ended_at ? "finished" : "working"},
                     {"started_at", open_day->started_at},
                     {"ended_at", open_day->ended_at ? Json(*open_day->ended_at) : Json()},
                     {"late_minutes", open_day->late ? 25 : 0},
                     {"off_schedule", false},
                     {"auto_ended", false}};
        }
        return Json{{"server_time", now},
                    {"date", local_date(now)},
                    {"utc_offset", kOffset},
                    {"employee", "Иванова Мария Петровна"},
                    {"today", today},
                    {"schedule", {{"start", "09:00"}, {"end", "18:00"}}},
                    {"pending_reasons", pending},
                    {"late_grace_min", 10}}
            .dump();
    }

    std::mutex mutex_;
    std::map<std::string, Employee> employees_;
    testing::HttpsTestServer server_;
};

// ---- the three sides ----

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_sync_vs_curl: %s\n", what.c_str());
    std::exit(1);
}

// From the cycle's start: until it returned, and until the account's files were written.
struct SyncTimes {
    double cycle;
    double files;
};

// The client's folder as a start-up finds it: each account's queue file, flushed, and nothing
// else. Every side lays it out just before its timed part, the sync cycle to read it and the
// others only to start where the machine stands after that work: a request made right after a
// wait on the disk starts on a processor that went idle and is measurably slower, and only one
// side paying for it would time the machine rather than the client.
void lay_out_folder(const Plan& plan, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const Person& person : plan.people) {
        Account probe = store::load_account(dir, person.account_id, person.token, person.employee);
        if (!store::write_record_file(probe.queue_path, to_json(person.queue))) {
            fail("could not write the queue file");
        }
    }
}

SyncTimes run_sync(const Plan& plan, const fs::path& dir) {
    lay_out_folder(plan, dir);
    // A new client, so the cycle opens its connection inside the timed part, as curl does.
    auto api = ApiClient::create({plan.origin, plan.ca_file, kVersion});
    if (!api) {
        fail(catalogue::text(api.error()));
    }
    NoTokens tokens;
    store::Loaded loaded;
    for (const Person& person : plan.people) {
        loaded.accounts.push_back(
            store::load_account(dir, person.account_id, person.token, person.employee));
        if (loaded.accounts.back().queue.size() != person.queue.size()) {
            fail("the queue file did not load whole");
        }
    }
    AppState app(**api, tokens, dir, plan.origin, std::move(loaded));

    const auto start = std::chrono::steady_clock::now();
    sync_cycle(app);
    const double cycle = seconds_since(start);
    app.wait_for_file_writes();
    const double files = seconds_since(start);

    MutexLock lock(app.engine_lock);
    if (!app.engine().online) {
        fail("the sync cycle went offline");
    }
    if (!app.engine().notices.empty()) {
        fail("the server refused an event the benchmark meant it to take: " +
             app.engine().notices.front());
    }
    for (const Person& person : plan.people) {
        const Account* account = app.engine().find(person.account_id);
        if (account == nullptr || !account->queue.empty()) {
            fail("the sync cycle did not deliver the queue");
        }
        if (account->queue_file_behind || account->cache_file_behind) {
            fail("the queue writer did not write the account's files");
        }
    }
    return {cycle, files};
}

std::vector<std::string> common_headers(const Person& person) {
    return {std::string("User-Agent: ") + kUserAgent, "Accept: */*",
            "Authorization: Bearer " + person.token};
}

// Every status curl reports, one per line, must be the one expected.
void check_statuses(const std::string& output, const Plan& plan) {
    std::vector<int> statuses;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        statuses.push_back(std::atoi(output.substr(at, end - at).c_str()));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    std::vector<int> expected;
    for (const Person& person : plan.people) {
        expected.insert(expected.end(), person.bodies.size(), plan.expected_status);
        if (plan.fetches_state()) {
            expected.push_back(200);
        }
    }
    if (statuses != expected) {
        fail("curl's answers were not the expected ones");
    }
}

double run_curl(const Plan& plan) {
    std::vector<std::string> args{"curl", "--silent", "--show-error"};
    auto request = [&](const Person& person, const std::string* body, const std::string& path) {
        if (args.size() > 3) {
            args.emplace_back("--next");
        }
        // Options after --next start afresh, so every request names them all again.
        for (const char* option : {"--http1.1", "--tlsv1.2", "--proto", "=https"}) {
            args.emplace_back(option);
        }
        args.insert(args.end(), {"--cacert", plan.ca_file, "--connect-timeout", "5", "--max-time",
                                 "10", "--output", "/dev/null", "--write-out", "%{http_code}\\n"});
        for (const std::string& header : common_headers(person)) {
            args.insert(args.end(), {"--header", header});
        }
        if (body != nullptr) {
            args.insert(args.end(),
                        {"--header", "Content-Type: application/json", "--data-binary", *body});
        }
        args.push_back(plan.origin + path);
    };
    for (const Person& person : plan.people) {
        for (const std::string& body : person.bodies) {
            request(person, &body, "/api/v1/events");
        }
        if (plan.fetches_state()) {
            request(person, nullptr, "/api/v1/state");
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        fail("no pipe");
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Thousands of requests make a command line beyond the default limit, a quarter of the
        // stack limit.
        rlimit stack{256L << 20, 256L << 20};
        setrlimit(RLIMIT_STACK, &stack);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[65536];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("curl failed");
    }
    check_statuses(output, plan);
    return elapsed;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// One easy handle on one kept connection, the employees one after another: the header lists of
// each employee are made before the clock starts.
double run_libcurl(const Plan& plan) {
    struct Lists {
        curl_slist* get = nullptr;
        curl_slist* post = nullptr;
    };
    std::vector<Lists> lists;
    for (const Person& person : plan.people) {
        Lists made;
        for (const std::string& header : common_headers(person)) {
            made.get = curl_slist_append(made.get, header.c_str());
            made.post = curl_slist_append(made.post, header.c_str());
        }
        made.post = curl_slist_append(made.post, "Content-Type: application/json");
        lists.push_back(made);
    }
    const std::string events_url = plan.origin + "/api/v1/events";
    const std::string state_url = plan.origin + "/api/v1/state";
    const auto start = std::chrono::steady_clock::now();
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_CAINFO, plan.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    bool ok = true;
    for (std::size_t i = 0; i < plan.people.size(); ++i) {
        curl_easy_setopt(handle, CURLOPT_URL, events_url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lists[i].post);
        for (const std::string& body : plan.people[i].bodies) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
            long status = 0;
            ok = ok && curl_easy_perform(handle) == CURLE_OK &&
                 curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                 status == plan.expected_status;
        }
        if (plan.fetches_state()) {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(handle, CURLOPT_URL, state_url.c_str());
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lists[i].get);
            long status = 0;
            ok = ok && curl_easy_perform(handle) == CURLE_OK &&
                 curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                 status == 200;
        }
    }
    curl_easy_cleanup(handle);
    const double elapsed = seconds_since(start);
    for (const Lists& made : lists) {
        curl_slist_free_all(made.get);
        curl_slist_free_all(made.post);
    }
    if (!ok) {
        fail("the libcurl loop's answers were not the expected ones");
    }
    return elapsed;
}

// ---- servers ----

// A bound employee as the server knows them.
struct Binding {
    std::string token;
    std::string employee;
};

// Gives each side of each round a server in the same state: employees with no days yet.
class Server {
public:
    virtual ~Server() = default;
    virtual std::string name() const = 0;
    virtual std::string origin() const = 0;
    virtual std::string ca_file() const = 0;
    virtual std::vector<Binding> fresh_employees(int count) = 0;
    // The requests received since the last call, for the fast server; empty otherwise.
    virtual std::vector<testing::RecordedRequest> take_requests() { return {}; }
};

class DevServer final : public Server {
public:
    explicit DevServer(const fs::path& dir)
        : process_(dir),
          api_(ApiClient::create({process_.origin(), process_.ca_file(), kVersion})) {
        if (!api_) {
            fail(catalogue::text(api_.error()));
        }
    }
    std::string name() const override { return "development server"; }
    std::string origin() const override { return process_.origin(); }
    std::string ca_file() const override { return process_.ca_file(); }
    std::vector<Binding> fresh_employees(int count) override {
        std::vector<Binding> bound;
        for (int i = 0; i < count; ++i) {
            const std::string employee = "Сотрудник " + std::to_string(++employees_);
            const Json issued = Json::parse(
                process_.admin_post("/admin/codes", Json{{"employee", employee}}.dump()), nullptr,
                false);
            if (!issued.is_object() || !issued.contains("code")) {
                fail("the development server issued no code");
            }
            auto answer = (*api_)->bind_device(issued["code"].get<std::string>(), "bench (linux)");
            if (!answer) {
                fail("binding failed: " + catalogue::text(answer.error()));
            }
            bound.push_back({answer->token, employee});
        }
        return bound;
    }

private:
    testing::DevserverProcess process_;
    Result<std::unique_ptr<ApiClient>, Error> api_;
    int employees_ = 0;
};

class FastServer final : public Server {
public:
    std::string name() const override { return "fast server in the benchmark"; }
    std::string origin() const override { return office_.origin(); }
    std::string ca_file() const override { return testing::trusted_ca_file().string(); }
    std::vector<Binding> fresh_employees(int count) override {
        office_.reset();
        std::vector<Binding> bound;
        for (int i = 0; i < count; ++i) {
            bound.push_back({"bench-token-" + std::to_string(i) + "-0123456789abcdef",
                             "Иванова Мария Петровна"});
        }
        return bound;
    }
    std::vector<testing::RecordedRequest> take_requests() override {
        std::vector<testing::RecordedRequest> all = office_.requests();
        std::vector<testing::RecordedRequest> fresh(all.begin() + static_cast<long>(seen_),
                                                    all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    FastOffice office_;
    std::size_t seen_ = 0;
};

bool same_requests(const std::vector<testing::RecordedRequest>& a,
                   const std::vector<testing::RecordedRequest>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const testing::RecordedRequest& x, const testing::RecordedRequest& y) {
                          return x.method == y.method && x.target == y.target &&
                                 x.headers == y.headers && x.body == y.body;
                      });
}

// One employee for each queue, on a server that knows none of their days.
Plan fresh_plan(Server& server, Kind kind, const std::vector<std::vector<Event>>& queues) {
    Plan plan{server.origin(), server.ca_file(), kind == Kind::Accepted ? 200 : 409, {}};
    const std::vector<Binding> bound = server.fresh_employees(static_cast<int>(queues.size()));
    for (std::size_t i = 0; i < queues.size(); ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%08x", 0xb0000000u + static_cast<unsigned>(i));
        plan.people.push_back(person(id, bound[i].token, bound[i].employee, queues[i]));
    }
    return plan;
}

std::vector<std::vector<Event>> make_queues(Kind kind, int employees, int events) {
    std::vector<std::vector<Event>> queues;
    for (int i = 0; i < employees; ++i) {
        queues.push_back(make_queue(kind, events));
    }
    return queues;
}

// ---- the table ----

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Sides {
    std::vector<double> sync, files, curl, libcurl;
};

void print_row(const std::string& queue, int count, const Sides& sides) {
    std::vector<double> to_curl, to_libcurl, files_to_libcurl;
    for (std::size_t i = 0; i < sides.sync.size(); ++i) {
        if (!sides.curl.empty()) {
            to_curl.push_back(sides.sync[i] / sides.curl[i]);
        }
        to_libcurl.push_back(sides.sync[i] / sides.libcurl[i]);
        files_to_libcurl.push_back(sides.files[i] / sides.libcurl[i]);
    }
    auto per_event = [&](const std::vector<double>& times) { return median(times) * 1e6 / count; };
    std::printf("  %-9s %5d %11.4f s %11.4f s %7.0f µs", queue.c_str(), count, median(sides.sync),
                median(sides.files), per_event(sides.sync));
    if (sides.curl.empty()) {
        std::printf(" %11s", "—");
    } else {
        std::printf(" %9.3f s", median(sides.curl));
    }
    std::printf(" %9.3f s", median(sides.libcurl));
    if (to_curl.empty()) {
        std::printf(" %8s", "—");
    } else {
        std::printf(" %7.2f×", median(to_curl));
    }
    std::printf(" %9.2f× %9.2f×\n", median(to_libcurl), median(files_to_libcurl));
    std::fflush(stdout);
}

// The medians of one queue length, for the cost per event between lengths.
struct Medians {
    int count;
    double sync;
    double libcurl;
};

void print_marginal(const std::string& queue, const std::vector<Medians>& rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const Medians& a = rows[i - 1];
        const Medians& b = rows[i];
        const double events = b.count - a.count;
        const double sync = (b.sync - a.sync) * 1e6 / events;
        const double libcurl = (b.libcurl - a.libcurl) * 1e6 / events;
        std::printf("  %-9s %5d → %5d %9.0f µs %9.0f µs %9.2f×\n", queue.c_str(), a.count, b.count,
                    sync, libcurl, sync / libcurl);
    }
    std::fflush(stdout);
}

// One side alone, accepted events, for timing the whole process from outside.
void bench_one_side(Server& server, const std::string& side, int rounds, int employees,
                    const std::vector<int>& sizes, const fs::path& dir) {
    // As the program does at its start, before any request a person waits for.
    https::warm_up(server.origin());
    for (int count : sizes) {
        std::vector<double> times, files;
        for (int round = 0; round < rounds; ++round) {
            const Plan plan =
                fresh_plan(server, Kind::Accepted, make_queues(Kind::Accepted, employees, count));
            if (side == "curl" && plan.events() > kMostEventsForCurl) {
                fail("curl's command line holds at most " + std::to_string(kMostEventsForCurl) +
                     " events");
            }
            if (side == "sync") {
                const SyncTimes sync = run_sync(plan, dir);
                times.push_back(sync.cycle);
                files.push_back(sync.files);
            } else {
                lay_out_folder(plan, dir);
                times.push_back(side == "curl" ? run_curl(plan) : run_libcurl(plan));
            }
        }
        std::printf("%s, %d × %d accepted events: %.2f ms", side.c_str(), employees, count,
                    median(times) * 1000);
        if (!files.empty()) {
            std::printf(", files written: %.2f ms", median(files) * 1000);
        }
        std::printf("\n");
    }
}

// One round of every side in turn, in an order that alternates from round to round, each with
// the same queues for employees the server has not seen; the sides must send the same requests.
void run_round(Server& server, Kind kind, int employees, int count, int round, Sides& sides,
               const fs::path& dir) {
    const std::vector<std::vector<Event>> queues = make_queues(kind, employees, count);
    auto plan = [&] { return fresh_plan(server, kind, queues); };
    std::map<std::string, std::function<void()>> runs{
        {"sync",
         [&] {
             const SyncTimes sync = run_sync(plan(), dir);
             sides.sync.push_back(sync.cycle);
             sides.files.push_back(sync.files);
         }},
        {"curl",
         [&] {
             const Plan made = plan();
             lay_out_folder(made, dir);
             sides.curl.push_back(run_curl(made));
         }},
        {"libcurl",
         [&] {
             const Plan made = plan();
             lay_out_folder(made, dir);
             sides.libcurl.push_back(run_libcurl(made));
         }},
    };
    // Linux takes at most 6 MiB of arguments for a new program, whatever the stack limit: beyond
    // some 5000 requests curl's command line does not fit.
    const bool with_curl = employees * count <= kMostEventsForCurl;
    std::vector<std::string> order{"sync", "libcurl"};
    if (with_curl) {
        order.insert(order.begin() + 1, "curl");
    }
    if (round % 2 == 1) {
        std::reverse(order.begin(), order.end());
    }
    std::map<std::string, std::vector<testing::RecordedRequest>> received;
    for (const std::string& side : order) {
        server.take_requests();
        runs[side]();
        received[side] = server.take_requests();
    }
    if ((with_curl && !same_requests(received["sync"], received["curl"])) ||
        !same_requests(received["sync"], received["libcurl"])) {
        fail("the sides did not send the same requests");
    }
}

void print_header() {
    std::printf("  %-9s %5s %13s %13s %10s %11s %11s %8s %10s %10s\n", "queue", "events",
                "sync cycle", "files written", "per event", "curl", "libcurl", "÷ curl",
                "÷ libcurl", "files ÷ lc");
}

void bench_server(Server& server, int rounds, const std::vector<int>& sizes, const fs::path& dir) {
    // As the program does at its start, before any request a person waits for.
    https::warm_up(server.origin());
    std::printf("\n%s, median of %d rounds:\n", server.name().c_str(), rounds);
    print_header();
    std::vector<std::pair<std::string, std::vector<Medians>>> marginal;
    for (Kind kind : {Kind::Accepted, Kind::Refused}) {
        const std::string queue_name = kind == Kind::Accepted ? "accepted" : "refused";
        marginal.emplace_back(queue_name, std::vector<Medians>{});
        for (int count : sizes) {
            Sides sides;
            for (int round = 0; round < rounds; ++round) {
                run_round(server, kind, 1, count, round, sides, dir);
            }
            print_row(queue_name, count, sides);
            marginal.back().second.push_back(
                Medians{count, median(sides.sync), median(sides.libcurl)});
        }
    }
    std::printf("  cost per event between queue lengths:\n");
    std::printf("  %-9s %13s %12s %12s %10s\n", "queue", "events", "sync cycle", "libcurl",
                "÷ libcurl");
    for (const auto& [queue_name, rows] : marginal) {
        print_marginal(queue_name, rows);
    }
}

// Several employees on one computer, each with a long queue, all delivered in one cycle.
void bench_team(Server& server, int rounds, int employees, int count, const fs::path& dir) {
    https::warm_up(server.origin());
    std::printf("\n%s, %d employees × %d accepted events each, median of %d rounds:\n",
                server.name().c_str(), employees, count, rounds);
    print_header();
    Sides sides;
    for (int round = 0; round < rounds; ++round) {
        run_round(server, Kind::Accepted, employees, count, round, sides, dir);
    }
    print_row("accepted", employees * count, sides);
}

int run(int argc, char** argv) {
    int rounds = 5;
    std::vector<int> sizes{1, 100, 1000, 5000, 20000};
    std::string only;
    int employees = 1;
    std::string parts = "fast,team,dev";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
            if (only != "sync" && only != "curl" && only != "libcurl") {
                fail("--only takes sync, curl or libcurl");
            }
        } else if (std::strcmp(argv[i], "--employees") == 0) {
            employees = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--parts") == 0) {
            parts = argv[i + 1];
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (char* part = std::strtok(argv[i + 1], ","); part != nullptr;
                 part = std::strtok(nullptr, ",")) {
                sizes.push_back(std::max(1, std::atoi(part)));
            }
        }
    }
    // The client's files go under TMPDIR: on a tmpfs their flushes cost nothing, which tells the
    // disk's share of a short cycle from the client's own.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvel-sync-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("no folder for the client's files");
    }
    const fs::path dir = pattern;
    if (!only.empty()) {
        FastServer fast;
        bench_one_side(fast, only, rounds, employees, sizes, dir / "client");
        fs::remove_all(dir);
        return 0;
    }
    std::printf(
        "one sync cycle (queue, then the state unless an event's answer gave it) vs curl %s "
        "and a bare libcurl loop, "
        "the same requests\n",
        curl_version_info(CURLVERSION_NOW)->version);
    const auto wanted = [&](const char* part) {
        return ("," + parts + ",").find("," + std::string(part) + ",") != std::string::npos;
    };
    if (wanted("fast") || wanted("team")) {
        FastServer fast;
        if (wanted("fast")) {
            bench_server(fast, rounds, sizes, dir / "client");
        }
        if (wanted("team")) {
            bench_team(fast, rounds, kTeamEmployees, kTeamEvents, dir / "client");
        }
    }
    if (wanted("dev")) {
        // The development server looks at every day of the employee on each event, so beyond
        // 5000 events it measures itself rather than the client.
        std::vector<int> dev_sizes;
        std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(dev_sizes),
                     [](int count) { return count <= 5000; });
        DevServer dev(dir / "server");
        bench_server(dev, rounds, dev_sizes, dir / "client");
    }
    fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace tarvel

int main(int argc, char** argv) {
    return tarvel::run(argc, argv);
}
