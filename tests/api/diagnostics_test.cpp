// The diagnostics of the server link as GLib writes them: one line per request when
// G_MESSAGES_DEBUG asks for them, nothing otherwise, and never a token, a binding code, a reason
// or a name, whatever the requests and answers carried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "https_test_server.h"
#include "net/diagnostics.h"
#include "temp_dir.h"
#include "test_ca.h"

namespace tarvel {
namespace {

using testing::HttpsTestServer;
using testing::TestAnswer;
using testing::trusted_ca_file;

constexpr const char* kToken = "dt_5fQk2N9xR7vW3mZ8pL1c";
constexpr const char* kCode = "4815-1623";
constexpr const char* kReason = "Автобус сломался у моста";
constexpr const char* kEmployee = "Соколова Дарья Андреевна";
constexpr const char* kRefusal = "Соколова Дарья Андреевна: причина за эту дату уже есть";

// As the program does first thing, before any thread; and in a UTF-8 locale, as the program's
// GTK takes the session's, which GLib writes the lines in.
class DiagnosticsToStderr : public ::testing::Environment {
public:
    void SetUp() override {
        diagnostics::start();
        std::setlocale(LC_ALL, "C.UTF-8");
    }
};
const auto* const kToStderr = ::testing::AddGlobalTestEnvironment(new DiagnosticsToStderr);

// What the process writes to its standard error stream meanwhile.
class CapturedStderr {
public:
    CapturedStderr() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        return testing::read_file(path_);
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    testing::TempDir dir_;
    std::string path_ = (dir_ / "stderr").string();
    int saved_;
};

// A binding, a fetch, a reason the server refuses and an answer that never comes, each carrying
// what must stay out of the diagnostics; returns what they wrote.
std::string requests_written(const char* switch_value) {
    if (switch_value != nullptr) {
        setenv("G_MESSAGES_DEBUG", switch_value, 1);
    } else {
        unsetenv("G_MESSAGES_DEBUG");
    }
    HttpsTestServer server;
    server.answer(
        "POST", "/api/v1/bind",
        {200, std::string(R"({"token":")") + kToken + R"(","employee":")" + kEmployee + R"("})"});
    server.answer("GET", "/api/v1/state",
                  {200, std::string(R"({"server_time":1,"date":"2024-05-01","employee":")") +
                            kEmployee + R"("})"});
    server.answer_next(
        "POST", "/api/v1/events",
        {409, std::string(R"({"error":"reason_exists","message":")") + kRefusal + R"("})"});
    server.answer("POST", "/api/v1/events", TestAnswer(200).drop());
    auto client = ApiClient::create({server.origin(), trusted_ca_file().string(), "0.1.5"});
    EXPECT_TRUE(client);
    const Event reason{"0b9e8d7c-6a5b-4c3d-9e2f-1a0b9c8d7e6f", "late_reason", 0,
                       std::string("2024-04-30"), std::string(kReason)};

    CapturedStderr captured;
    EXPECT_TRUE((*client)->bind_device(kCode, "office-pc (linux)"));
    EXPECT_TRUE((*client)->fetch_state(kToken, "0a1b2c3d"));
    EXPECT_FALSE((*client)->post_event(kToken, to_json(reason), "0a1b2c3d"));
    EXPECT_FALSE((*client)->post_event(kToken, to_json(reason), "0a1b2c3d"));
    return captured.text();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(Diagnostics, OneLinePerRequestWhenTheSwitchNamesTheProgram) {
    for (const char* switch_value : {"tarvel-office", "all", "GLib-GIO tarvel-office"}) {
        SCOPED_TRACE(switch_value);
        const std::vector<std::string> lines = lines_of(requests_written(switch_value));
        const std::vector<std::string> expected = {
            R"(запрос POST /api/v1/bind: ответ 200, \d+ мс, без учётной записи)",
            R"(запрос GET /api/v1/state: ответ 200, \d+ мс, учётная запись 0a1b2c3d)",
            R"(запрос POST /api/v1/events: ответ 409, \d+ мс, учётная запись 0a1b2c3d)",
            R"(запрос POST /api/v1/events: нет ответа \(.+\), \d+ мс, учётная запись 0a1b2c3d)",
        };
        std::vector<std::string> ours;
        for (const std::string& line : lines) {
            if (line.find("tarvel-office-DEBUG") != std::string::npos) {
                ours.push_back(line);
            }
        }
        ASSERT_EQ(ours.size(), expected.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(std::regex_search(ours[i], std::regex(expected[i] + "$"))) << ours[i];
        }
    }
}

TEST(Diagnostics, NothingWithoutTheSwitch) {
    for (const char* switch_value : {static_cast<const char*>(nullptr), "", "GLib-GIO"}) {
        SCOPED_TRACE(switch_value == nullptr ? "unset" : switch_value);
        EXPECT_EQ(requests_written(switch_value), "");
    }
}

// What the requests and answers carried, none of which an administrator's log may hold.
TEST(Diagnostics, NeverATokenACodeAReasonOrAName) {
    const std::string written = requests_written("all");
    ASSERT_NE(written, "");
    const std::string forbidden[] = {kToken,    kCode,    "48151623", kReason,
                                     kEmployee, kRefusal, "Соколова"};
    for (const std::string& secret : forbidden) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in\n" << written;
    }
}

}  // namespace
}  // namespace tarvel
