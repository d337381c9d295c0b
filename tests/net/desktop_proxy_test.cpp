// The server link and the updater reach the server through the proxy that the desktop's resolver
// names: GNOME's settings (held here in GSettings' in-memory backend) under GNOME, the
// environment's proxy variables elsewhere; and directly when it says direct, whatever libcurl
// would have read from the environment by itself. A real tunnelling proxy on loopback (HTTP
// CONNECT and SOCKS 5) shows which way each request went. CTest runs the GNOME cases with
// XDG_CURRENT_DESKTOP=GNOME and the environment cases with no desktop named; each group skips
// itself under the other.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "errors.h"
#include "https_test_server.h"
#include "manifest_request.h"
#include "net/https.h"
#include "tunnel_proxy.h"
#include "updater/https_fetch.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using tarvel::testing::HttpsTestServer;
using tarvel::testing::TestAnswer;
using tarvel::testing::trusted_ca_file;
using tarvel::testing::TunnelProxy;

constexpr const char* kStateJson = R"({"server_time":1714543200,"date":"2024-05-01"})";
constexpr const char* kManifestJson = R"({"version":"0.1.5"})";

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Before any test makes the resolver: GNOME's settings in memory, never the user's own, and no
// proxy variable left over from whoever started the tests.
class PrivateSettings : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
    }
};
const auto* const kPrivateSettings = ::testing::AddGlobalTestEnvironment(new PrivateSettings);

bool gnome_resolver() {
    return std::string_view(G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default())) ==
           "GProxyResolverGnome";
}

// The two parts of the program that make requests, each making one to the server; "ok" when
// the answer arrived whole, otherwise what went wrong.
enum class Caller { ServerLink, Updater };

std::string request(Caller caller, const std::string& origin) {
    if (caller == Caller::ServerLink) {
        auto client = ApiClient::create({origin, trusted_ca_file().string(), "0.1.5"});
        if (!client) {
            return "create: " + client.error().detail;
        }
        auto state = client.value()->fetch_state("device-token");
        return state ? "ok" : "no state, error kind " + std::to_string(int(state.error().kind));
    }
    std::string body;
    auto fetched =
        updater::https_get(tarvel::testing::manifest_request(origin + "/updates/latest.json"),
                           [&](std::string_view piece) {
                               body += piece;
                               return true;
                           });
    if (!fetched) {
        return fetched.error().detail;
    }
    return body == kManifestJson ? "ok" : "body " + body;
}

const char* name_of(Caller caller) {
    return caller == Caller::ServerLink ? "server link" : "updater";
}

class ProxyTest : public ::testing::Test {
public:
    ProxyTest() {
        server.answer("GET", "/api/v1/state", {200, kStateJson});
        server.answer("GET", "/updates/latest.json", {200, kManifestJson});
    }
    ~ProxyTest() override {
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
    }

    // Makes one request from each caller to the server under the host name given and checks that
    // each arrived whole, through the proxy (which was handed that very name) or straight to the
    // server.
    void expect_requests(bool through_proxy, const std::string& host = "127.0.0.1") {
        const std::string origin = "https://" + host + ":" + std::to_string(server.port());
        const std::size_t requests = server.requests().size();
        for (const Caller caller : {Caller::ServerLink, Caller::Updater}) {
            SCOPED_TRACE(name_of(caller));
            const std::size_t tunnels = proxy.targets().size();
            EXPECT_EQ(request(caller, origin), "ok");
            const std::vector<std::string> targets = proxy.targets();
            const std::vector<std::string> opened(targets.begin() + tunnels, targets.end());
            EXPECT_EQ(opened,
                      through_proxy
                          ? std::vector<std::string>{host + ":" + std::to_string(server.port())}
                          : std::vector<std::string>{});
        }
        EXPECT_EQ(server.requests().size(), requests + 2);
    }

    HttpsTestServer server;
    TunnelProxy proxy;
};

// GNOME's proxy settings, as the Network panel of GNOME's settings writes them: the proxy as the
// one for https or as the SOCKS host (which GNOME uses when no https proxy is set).
enum class GnomeKind { Https, Socks };

void set_gnome_proxy(const char* mode, GnomeKind kind, int port,
                     std::vector<const char*> ignore_hosts) {
    const std::unique_ptr<GSettings, decltype(&g_object_unref)> proxy(
        g_settings_new("org.gnome.system.proxy"), &g_object_unref);
    for (const auto& [schema, used] :
         {std::pair{"org.gnome.system.proxy.https", GnomeKind::Https},
          std::pair{"org.gnome.system.proxy.socks", GnomeKind::Socks}}) {
        const std::unique_ptr<GSettings, decltype(&g_object_unref)> settings(g_settings_new(schema),
                                                                             &g_object_unref);
        g_settings_set_string(settings.get(), "host", kind == used ? "127.0.0.1" : "");
        g_settings_set_int(settings.get(), "port", kind == used ? port : 0);
    }
    ignore_hosts.push_back(nullptr);
    g_settings_set_strv(proxy.get(), "ignore-hosts", ignore_hosts.data());
    g_settings_set_string(proxy.get(), "mode", mode);
    g_settings_sync();
    // The resolver learns of the change through a signal; let any queued delivery run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class GnomeProxy : public ProxyTest {
public:
    void SetUp() override {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        if (desktop == nullptr || std::string_view(desktop).find("GNOME") == std::string::npos) {
            GTEST_SKIP() << "run with XDG_CURRENT_DESKTOP=GNOME";
        }
        // Under GNOME without it, the program would ignore GNOME's proxy settings.
        ASSERT_TRUE(gnome_resolver()) << "GNOME's proxy resolver (glib-networking) is missing";
    }
};

struct GnomeRow {
    const char* name;
    const char* mode;
    GnomeKind kind;
    std::vector<const char*> ignore_hosts;
    bool proxy_in_environment;  // https_proxy names the proxy as well
    bool through_proxy;
    // A name, not an address, shows that a SOCKS proxy is left to resolve it, as GIO would.
    std::string host = "127.0.0.1";
};

TEST_F(GnomeProxy, RequestsGoTheWayTheSettingsSay) {
    const GnomeRow rows[] = {
        {"manual proxy", "manual", GnomeKind::Https, {}, false, true},
        {"manual proxy, the server among the ignored hosts",
         "manual",
         GnomeKind::Https,
         {"127.0.0.0/8"},
         false,
         false},
        // libcurl alone would take the variable; the desktop's "none" wins over it.
        {"no proxy, though the environment names one", "none", GnomeKind::Https, {}, true, false},
        {"manual SOCKS proxy", "manual", GnomeKind::Socks, {}, false, true, "localhost"},
        {"manual proxy again", "manual", GnomeKind::Https, {"localhost"}, false, true},
    };
    for (const GnomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
        if (row.proxy_in_environment) {
            setenv("https_proxy", proxy_url.c_str(), 1);
        } else {
            unsetenv("https_proxy");
        }
        set_gnome_proxy(row.mode, row.kind, proxy.port(), row.ignore_hosts);
        expect_requests(row.through_proxy, row.host);
    }
}

// A proxy the settings name but that does not answer fails the request; it never goes around
// the proxy to the server.
TEST_F(GnomeProxy, ProxyThatDoesNotAnswerFailsTheRequest) {
    int closed_port = 0;
    {
        const TunnelProxy gone;
        closed_port = gone.port();
    }
    set_gnome_proxy("manual", GnomeKind::Https, closed_port, {});
    for (const Caller caller : {Caller::ServerLink, Caller::Updater}) {
        SCOPED_TRACE(name_of(caller));
        EXPECT_NE(request(caller, server.origin()), "ok");
    }
    EXPECT_EQ(server.connections(), 0);
}

// The server link keeps the resolver's answer for a second, not for its lifetime: a change of the
// settings reaches a client that has been making requests all along.
TEST_F(GnomeProxy, AChangedSettingReachesARunningServerLinkWithinASecond) {
    auto client = ApiClient::create({server.origin(), trusted_ca_file().string(), "0.1.5"});
    ASSERT_TRUE(client);
    // Each step names a way that no connection kept from an earlier step can take.
    TunnelProxy other;
    const auto tunnels = [&] { return std::pair{proxy.targets().size(), other.targets().size()}; };
    const auto fetch = [&] { EXPECT_TRUE(client.value()->fetch_state("device-token")); };

    set_gnome_proxy("manual", GnomeKind::Https, proxy.port(), {});
    fetch();
    EXPECT_EQ(tunnels(), std::pair(std::size_t{1}, std::size_t{0}));

    set_gnome_proxy("none", GnomeKind::Https, proxy.port(), {});
    std::this_thread::sleep_for(1100ms);
    fetch();
    EXPECT_EQ(tunnels(), std::pair(std::size_t{1}, std::size_t{0}));

    set_gnome_proxy("manual", GnomeKind::Https, other.port(), {});
    std::this_thread::sleep_for(1100ms);
    fetch();
    EXPECT_EQ(tunnels(), std::pair(std::size_t{1}, std::size_t{1}));
}

class EnvironmentProxy : public ProxyTest {
public:
    void SetUp() override {
        if (gnome_resolver()) {
            GTEST_SKIP() << "GNOME's resolver is in use; run with XDG_CURRENT_DESKTOP unset";
        }
    }
};

struct EnvironmentRow {
    const char* name;
    // Each variable's value, with "PROXY" standing for the proxy's address and port.
    std::vector<std::pair<const char*, std::string>> variables;
    bool through_proxy;
    std::string host = "127.0.0.1";  // as in GnomeRow
};

TEST_F(EnvironmentProxy, RequestsGoTheWayTheVariablesSay) {
    const EnvironmentRow rows[] = {
        {"https_proxy", {{"https_proxy", "http://PROXY"}}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://PROXY"}}, true},
        {"https_proxy naming a SOCKS 5 proxy",
         {{"https_proxy", "socks5://PROXY"}},
         true,
         "localhost"},
        {"the server in no_proxy",
         {{"https_proxy", "http://PROXY"}, {"no_proxy", "127.0.0.1"}},
         false},
        {"no variable", {}, false},
        // Where the scheme's own variable is absent, ALL_PROXY is the proxy, with NO_PROXY's
        // exceptions; DEAD is a port where nothing listens, so taking it would fail the request.
        {"ALL_PROXY alone", {{"ALL_PROXY", "http://PROXY"}}, true},
        {"all_proxy alone", {{"all_proxy", "http://PROXY"}}, true},
        {"all_proxy without a scheme", {{"all_proxy", "PROXY"}}, true},
        {"ALL_PROXY naming a SOCKS 5 proxy", {{"ALL_PROXY", "socks5://PROXY"}}, true, "localhost"},
        {"all_proxy before ALL_PROXY",
         {{"all_proxy", "http://PROXY"}, {"ALL_PROXY", "http://DEAD"}},
         true},
        {"https_proxy before ALL_PROXY",
         {{"https_proxy", "http://PROXY"}, {"ALL_PROXY", "http://DEAD"}},
         true},
        {"ALL_PROXY, the server in NO_PROXY",
         {{"ALL_PROXY", "http://DEAD"}, {"NO_PROXY", "example.org, 127.0.0.1"}},
         false},
        {"ALL_PROXY, the server's name in no_proxy",
         {{"ALL_PROXY", "http://DEAD"}, {"no_proxy", "localhost"}},
         false,
         "localhost"},
        {"ALL_PROXY, NO_PROXY naming every host",
         {{"ALL_PROXY", "http://DEAD"}, {"NO_PROXY", "*"}},
         false},
        {"https_proxy with the server in no_proxy, ALL_PROXY set",
         {{"https_proxy", "http://DEAD"}, {"ALL_PROXY", "http://DEAD"}, {"no_proxy", "127.0.0.1"}},
         false},
    };
    int dead_port = 0;
    {
        const TunnelProxy gone;
        dead_port = gone.port();
    }
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string dead = "127.0.0.1:" + std::to_string(dead_port);
    for (const EnvironmentRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
        for (auto [name, value] : row.variables) {
            if (const auto at = value.find("PROXY"); at != std::string::npos) {
                value.replace(at, 5, address);
            }
            if (const auto at = value.find("DEAD"); at != std::string::npos) {
                value.replace(at, 4, dead);
            }
            setenv(name, value.c_str(), 1);
        }
        expect_requests(row.through_proxy, row.host);
    }
}

// A proxy that refuses the tunnel answers in the server's place: the request fails as an answer
// from something in between, with the proxy's status, never as no connection.
TEST_F(EnvironmentProxy, ATunnelTheProxyRefusesIsNotTheServersAnswer) {
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    // The proxy opens tunnels to loopback addresses only; this one, of the documentation's
    // range, it refuses with 403.
    auto client = ApiClient::create({"https://192.0.2.1", trusted_ca_file().string(), "0.1.5"});
    ASSERT_TRUE(client);
    auto state = client.value()->fetch_state("device-token");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ErrorKind::NotTheServer);
    EXPECT_EQ(state.error().detail, "403");
}

// The proxy a line of the diagnostics names: its address, never its user or password.
TEST_F(EnvironmentProxy, TheProxyInUseIsNamedWithoutItsCredentials) {
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(https::proxy_in_use(url).value(), "");
    const std::string port = std::to_string(proxy.port());
    setenv("https_proxy", ("http://clerk:s3cret@127.0.0.1:" + port).c_str(), 1);
    const std::string named = https::proxy_in_use(url).value();
    EXPECT_EQ(named, "http://127.0.0.1:" + port + "/");
    EXPECT_EQ(named.find("s3cret"), std::string::npos);
    EXPECT_EQ(named.find("clerk"), std::string::npos);
}

}  // namespace
}  // namespace tarvel
