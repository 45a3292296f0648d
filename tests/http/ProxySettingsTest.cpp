#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PeakMemory.h"
#include "ScriptTimeLimit.h"
#include "platform/net/NetPACScript.h"
#include "platform/net/NetProxyBypass.h"
#include "platform/net/NetProxySettingsWatch.h"
#include "platform/net/NetSystemProxies.h"

using foundation::Url;
using net::NetPACScript;
using net::NetProxyBypass;
using net::NetProxyEntry;
using net::NetSystemProxies;

namespace {

// "DIRECT" or "HTTP host:port" for each entry, joined with "; ".
std::string describe(const std::vector<NetProxyEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += "; ";
        out += entry.type == NetProxyEntry::Type::None
                   ? std::string("DIRECT")
                   : std::string(net::proxyTypeName(entry.type)) + " " + entry.host + ":" +
                         std::to_string(entry.port);
    }
    return out;
}

bool schemaInstalled(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

std::string scriptFor(const std::string& answer) {
    return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }";
}

}  // namespace

TEST(NetProxyBypassTest, MatchesHostsDomainsAddressesBlocksAndPorts) {
    struct Case {
        std::string list;
        std::string host;
        int port;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        {"*", "anything.example", 80, true},
        {"example.com", "www.Example.COM", 80, true},
        {"example.com", "badexample.com", 80, false},
        {".example.com", "example.com", 80, true},
        {"*.example.com", "a.b.example.com", 443, true},
        {"localhost, 127.0.0.1", "127.0.0.1", 8080, true},
        {"localhost 10.0.0.0/8", "10.2.3.4", 80, true},
        {"10.0.0.0/8", "11.2.3.4", 80, false},
        {"10.0.0.0/8", "ten.example", 80, false},
        {"fd00::/8", "[fd12::1]", 80, true},
        {"::1", "[::1]", 80, true},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"[::1]:8080", "[::1]", 8080, true},
        {"example.com", "example.com.", 80, true},
        {"10.0.0.0/99, :80, /", "10.0.0.1", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetProxyBypass::fromList(c.list).bypasses(c.host, c.port), c.bypassed)
            << "\"" << c.list << "\" for " << c.host << ":" << c.port;
    }
}

TEST(NetSystemProxiesTest, TheEnvironmentNamesTheProxyForEachScheme) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string url;
        std::string proxies;
    };
    const std::vector<Case> cases = {
        {{}, "http://a.example/", ""},
        {{{"http_proxy", "http://proxy:3128"}}, "http://a.example/", "HTTP proxy:3128"},
        {{{"HTTP_PROXY", "proxy:8000"}}, "http://a.example/", "HTTP proxy:8000"},
        {{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, "http://a/", "HTTP lower:1"},
        {{{"http_proxy", "proxy:3128"}}, "https://a.example/", ""},
        {{{"https_proxy", "http://tls:443/"}}, "https://a.example/", "HTTPS tls:443"},
        {{{"ALL_PROXY", "all:9"}}, "https://a.example/", "HTTPS all:9"},
        {{{"all_proxy", "all:9"}, {"http_proxy", "web:8"}}, "http://a/", "HTTP web:8"},
        {{{"http_proxy", "proxy"}}, "http://a.example/", "HTTP proxy:80"},
        {{{"http_proxy", "proxy:3128"}, {"no_proxy", "a.example"}}, "http://a.example/", ""},
        {{{"http_proxy", "proxy:3128"}, {"NO_PROXY", ".example"}}, "http://b.a.example/", ""},
        // A TLS proxy cannot be used: requests go directly.
        {{{"https_proxy", "https://proxy:443"}}, "https://a.example/", ""},
        {{{"http_proxy", "socks4://proxy:1080"}}, "http://a.example/", ""},
        // A SOCKS proxy serves both schemes as it is.
        {{{"http_proxy", "socks5://proxy:1080"}}, "http://a.example/", "SOCKS proxy:1080"},
        {{{"all_proxy", "socks5h://sx:9050"}}, "https://a.example/", "SOCKS sx:9050"},
        {{{"ALL_PROXY", "socks://sx"}}, "http://a.example/", "SOCKS sx:1080"},
        {{{"all_proxy", "socks5://sx:1"}, {"https_proxy", "web:8"}}, "https://a/", "HTTPS web:8"},
        {{{"all_proxy", "socks5://sx:1"}, {"no_proxy", "a"}}, "https://a/", ""},
    };
    for (const auto& c : cases) {
        auto settings = NetSystemProxies::settingsFromEnvironment([&](const char* name) {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(describe(NetSystemProxies::copyProxiesForURL(*Url::parse(c.url), settings)),
                  c.proxies)
            << c.url << " with " << (c.environment.empty() ? "" : c.environment.begin()->second);
    }
    auto withCredentials = NetSystemProxies::parseProxyAddress("http://bob:p%40ss@proxy:3128");
    ASSERT_TRUE(withCredentials);
    EXPECT_EQ(withCredentials->username, "bob");
    EXPECT_EQ(withCredentials->password, "p@ss");
    auto socks = NetSystemProxies::parseProxyAddress("socks5://erin:s%3Acks@[::1]:1081");
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->type, NetProxyEntry::Type::SOCKS);
    EXPECT_EQ(socks->host, "[::1]");
    EXPECT_EQ(socks->username, "erin");
    EXPECT_EQ(socks->password, "s:cks");
}

// The process's own environment is read again for every request: what the program sets
// counts from then on, each name in either letter case, the lower-case one first.
TEST(NetSystemProxiesTest, TheProcessEnvironmentIsReadAsItNowStands) {
    if (NetSystemProxies::settingsFromGSettings())
        GTEST_SKIP() << "GNOME's proxy settings are in force here";
    const char* names[] = {"all_proxy", "ALL_PROXY",   "http_proxy", "HTTP_PROXY",
                           "https_proxy", "HTTPS_PROXY", "no_proxy",  "NO_PROXY"};
    std::map<std::string, std::string> saved;
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) saved[name] = value;
        ::unsetenv(name);
    }
    auto now = [](const char* url) {
        return describe(NetSystemProxies::copyProxiesForURL(
            *Url::parse(url), NetSystemProxies::copySystemProxySettings()));
    };
    EXPECT_EQ(now("http://a.example/"), "");
    ::setenv("HTTP_PROXY", "upper:2", 1);
    EXPECT_EQ(now("http://a.example/"), "HTTP upper:2");
    ::setenv("http_proxy", "lower:1", 1);
    EXPECT_EQ(now("http://a.example/"), "HTTP lower:1");
    ::setenv("http_proxy", "changed:3", 1);
    ::setenv("ALL_PROXY", "socks5://all:9", 1);
    EXPECT_EQ(now("http://a.example/"), "HTTP changed:3");
    EXPECT_EQ(now("https://a.example/"), "SOCKS all:9");
    // A name that only begins like one of them is another variable.
    ::setenv("no_proxy_x", "a.example", 1);
    EXPECT_EQ(now("http://a.example/"), "HTTP changed:3");
    ::setenv("NO_PROXY", "a.example", 1);
    EXPECT_EQ(now("http://a.example/"), "");
    ::unsetenv("no_proxy_x");
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(NetSystemProxiesTest, GnomesSOCKSHostServesTheSchemesWithoutAnHTTPProxy) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(
                                           source, "org.gnome.system.proxy.socks", TRUE)
                                     : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "GNOME's proxy settings schema is not installed";
    g_settings_schema_unref(schema);
    GSettingsBackend* backend = g_memory_settings_backend_new();
    GSettings* proxy = g_settings_new_with_backend("org.gnome.system.proxy", backend);
    GSettings* socks = g_settings_new_with_backend("org.gnome.system.proxy.socks", backend);
    GSettings* https = g_settings_new_with_backend("org.gnome.system.proxy.https", backend);
    g_settings_set_string(proxy, "mode", "manual");
    g_settings_set_string(socks, "host", "gnome-socks");
    g_settings_set_int(socks, "port", 1080);
    auto describeFor = [&](const char* url) {
        auto settings = NetSystemProxies::settingsFromGSettings(backend);
        return settings ? describe(NetSystemProxies::copyProxiesForURL(*Url::parse(url), *settings))
                        : std::string("no settings");
    };
    EXPECT_EQ(describeFor("http://a/"), "SOCKS gnome-socks:1080");
    EXPECT_EQ(describeFor("https://a/"), "SOCKS gnome-socks:1080");
    g_settings_set_string(https, "host", "gnome-tls");
    g_settings_set_int(https, "port", 3129);
    EXPECT_EQ(describeFor("https://a/"), "HTTPS gnome-tls:3129");
    EXPECT_EQ(describeFor("http://a/"), "SOCKS gnome-socks:1080");
    g_settings_set_int(socks, "port", 0);  // a host without a port is no proxy
    EXPECT_EQ(describeFor("http://a/"), "");
    g_object_unref(https);
    g_object_unref(socks);
    g_object_unref(proxy);
    g_object_unref(backend);
}

TEST(NetSystemProxiesTest, GnomeSettingsGiveManualProxiesOrAScript) {
    if (!schemaInstalled("org.gnome.system.proxy"))
        GTEST_SKIP() << "GNOME's proxy settings schema is not installed";
    GSettingsBackend* backend = g_memory_settings_backend_new();
    GSettings* proxy = g_settings_new_with_backend("org.gnome.system.proxy", backend);
    GSettings* http = g_settings_new_with_backend("org.gnome.system.proxy.http", backend);

    EXPECT_FALSE(NetSystemProxies::settingsFromGSettings(backend));  // mode "none"

    g_settings_set_string(proxy, "mode", "manual");
    g_settings_set_string(http, "host", "gnome-proxy");
    g_settings_set_int(http, "port", 3128);
    const char* ignored[] = {"localhost", "*.internal", nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", ignored);
    auto manual = NetSystemProxies::settingsFromGSettings(backend);
    ASSERT_TRUE(manual);
    EXPECT_EQ(describe(NetSystemProxies::copyProxiesForURL(*Url::parse("http://a/"), *manual)),
              "HTTP gnome-proxy:3128");
    EXPECT_EQ(
        describe(NetSystemProxies::copyProxiesForURL(*Url::parse("http://x.internal/"), *manual)),
        "");

    g_settings_set_string(proxy, "mode", "auto");
    g_settings_set_string(proxy, "autoconfig-url", "http://wpad.example/proxy.pac");
    auto automatic = NetSystemProxies::settingsFromGSettings(backend);
    ASSERT_TRUE(automatic);
    auto entries = NetSystemProxies::copyProxiesForURL(*Url::parse("http://a/"), *automatic);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, NetProxyEntry::Type::AutoConfigurationURL);
    EXPECT_EQ(entries[0].autoConfigurationURL, "http://wpad.example/proxy.pac");
    g_object_unref(http);
    g_object_unref(proxy);
    g_object_unref(backend);
}

// The settings are read once and kept, and read again after each change the backend
// announces, wherever the change was made.
TEST(NetSystemProxiesTest, WatchedGnomeSettingsAreReadAgainOnlyAfterAChange) {
    if (!schemaInstalled("org.gnome.system.proxy"))
        GTEST_SKIP() << "GNOME's proxy settings schema is not installed";
    GSettingsBackend* backend = g_memory_settings_backend_new();
    GSettings* proxy = g_settings_new_with_backend("org.gnome.system.proxy", backend);
    GSettings* http = g_settings_new_with_backend("org.gnome.system.proxy.http", backend);
    auto describeNow = [](net::NetProxySettingsWatch& watch) {
        auto settings = watch.current();
        return settings ? describe(NetSystemProxies::copyProxiesForURL(*Url::parse("http://a/"),
                                                                       *settings))
                        : std::string("none");
    };
    {
        net::NetProxySettingsWatch watch(backend);
        EXPECT_EQ(describeNow(watch), "none");
        EXPECT_EQ(describeNow(watch), "none");
        EXPECT_EQ(watch.readCount(), 1u);

        g_settings_set_string(http, "host", "first");
        g_settings_set_int(http, "port", 3128);
        g_settings_set_string(proxy, "mode", "manual");
        EXPECT_EQ(describeNow(watch), "HTTP first:3128");
        unsigned reads = watch.readCount();
        EXPECT_EQ(describeNow(watch), "HTTP first:3128");
        EXPECT_EQ(watch.readCount(), reads);

        // Made on another thread while this one holds settings read before.
        std::thread([&] { g_settings_set_string(http, "host", "second"); }).join();
        EXPECT_EQ(describeNow(watch), "HTTP second:3128");
        std::thread([&] { g_settings_set_string(proxy, "mode", "none"); }).join();
        EXPECT_EQ(describeNow(watch), "none");
        // Changes it has not dispatched yet go with the watch.
        g_settings_set_string(proxy, "mode", "manual");
    }
    g_object_unref(http);
    g_object_unref(proxy);
    g_object_unref(backend);
}

TEST(NetPACScriptTest, ScriptsRunWithTheHelperFunctionsWithinTheTimeLimit) {
    const std::string script = R"JS(
        function FindProxyForURL(url, host) {
          if (isPlainHostName(host)) return "DIRECT";
          if (dnsDomainIs(host, ".corp.example")) return "PROXY corp:1";
          if (localHostOrDomainIs(host, "www.home.example")) return "PROXY home:2";
          if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "PROXY ten:3";
          if (shExpMatch(url, "*/files/*.zip")) return "PROXY zip:4";
          if (dnsDomainLevels(host) > 3) return "PROXY deep:5";
          if (isResolvable(host) && dnsResolve("localhost") == "127.0.0.1") return "PROXY dns:6";
          return "PROXY other:7; DIRECT";
        })JS";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://intranet/", "DIRECT"},
        {"http://a.corp.example/", "HTTP corp:1"},
        {"http://www.home.example/", "HTTP home:2"},
        {"http://10.1.2.3/", "HTTP ten:3"},
        {"http://cdn.example/files/a.zip", "HTTP zip:4"},
        {"http://a.b.c.d.example/", "HTTP deep:5"},
        {"http://localhost.localdomain./", "HTTP other:7; DIRECT"},
    };
    for (const auto& [url, expected] : cases) {
        std::string error;
        auto answer = NetPACScript::copyProxiesForURL(script, *Url::parse(url),
                                                      std::chrono::seconds(5), &error);
        ASSERT_TRUE(answer) << url << ": " << error;
        EXPECT_EQ(describe(*answer), expected) << url;
    }

    struct Broken {
        const char* name;
        std::string script;
    };
    const std::vector<Broken> broken = {
        {"never ends", "function FindProxyForURL(u, h) { for (;;) {} }"},
        {"does not compile", "function FindProxyForURL(u, h) { return 'DIRECT'"},
        {"throws", "function FindProxyForURL(u, h) { throw new Error('no'); }"},
        {"no function", "var x = 1;"},
        {"not a text", "function FindProxyForURL(u, h) { return 42; }"},
        {"never ends while loading", "while (true) {}"},
    };
    for (const auto& b : broken) {
        if (!ScriptsCanBeCutOff && std::string(b.name).starts_with("never ends")) continue;
        std::string error;
        auto answer = NetPACScript::copyProxiesForURL(b.script, *Url::parse("http://a.example/"),
                                                      std::chrono::milliseconds(200), &error);
        EXPECT_FALSE(answer) << b.name;
        EXPECT_FALSE(error.empty()) << b.name;
    }
    // A script cut off leaves nothing behind for the next one.
    auto after = NetPACScript::copyProxiesForURL(
        scriptFor("PROXY after:1"), *Url::parse("http://a.example/"), std::chrono::seconds(5));
    ASSERT_TRUE(after);
    EXPECT_EQ(describe(*after), "HTTP after:1");
}

// Whatever a script does, its answer (or its failure) comes soon after the time limit, and
// the program's own memory does not grow with what the script claims.
TEST(NetPACScriptTest, HostileScriptsEndAtTheLimitWithinBoundedMemory) {
    struct Case {
        const char* name;
        std::string body;    // of FindProxyForURL
        std::string answer;  // described; empty for none
    };
    // A script that ends by itself gets room to finish on a slow (sanitized, loaded) machine;
    // the others are cut off at the limit.
    const std::vector<Case> cases = {
        {"a backtracking pattern in shExpMatch",
         "return shExpMatch(Array(48).join('a'), '*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b') "
         "? 'DIRECT' : 'PROXY late:1';",
         ""},
        {"memory without end", "var all = []; for (;;) all.push(new Array(1 << 20).fill(1.5));",
         ""},
        {"an answer of two million entries",
         "return 'PROXY first:1; ' + Array(2000000).join('PROXY next:2; ');", "HTTP first:1"},
        {"an answer of one long entry", "return 'PROXY ' + Array(8000000).join('x') + ':3';", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httptest::PeakGrowth growth;
        std::string error;
        auto answer = NetPACScript::copyProxiesForURL(
            "function FindProxyForURL(url, host) { " + c.body + " }",
            *Url::parse("http://a.example/"),
            c.answer.empty() ? std::chrono::seconds(1) : std::chrono::seconds(30), &error);
        if (c.answer.empty()) {
            EXPECT_TRUE(!answer || answer->empty());
        } else {
            ASSERT_TRUE(answer) << error;
            EXPECT_EQ(describe(*answer).substr(0, c.answer.size()), c.answer);
        }
        EXPECT_LT(growth.bytes(), httptest::MemoryBound);
    }
    // Nor does an answer smuggle control characters into a proxy's host.
    EXPECT_EQ(describe(NetPACScript::parseResult("PROXY a\nb:1; PROXY c\x01d:2; PROXY ok:3")),
              "HTTP ok:3");
    // SOCKS entries, in either spelling; the kinds that cannot be used are left out.
    EXPECT_EQ(describe(NetPACScript::parseResult(
                  "SOCKS4 s4:1080; socks s:1080; SOCKS5 [::1]:1081; SOCKS5 nohost; DIRECT")),
              "SOCKS s:1080; SOCKS [::1]:1081; DIRECT");
    // The next script runs as usual.
    auto after = NetPACScript::copyProxiesForURL(
        "function FindProxyForURL(u, h) { return 'PROXY after:1'; }",
        *Url::parse("http://a.example/"), std::chrono::seconds(5));
    ASSERT_TRUE(after);
    EXPECT_EQ(describe(*after), "HTTP after:1");
}
