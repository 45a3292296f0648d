// Proxy credentials go only to the proxy they were given for: across a redirect that
// changes the proxy, in the keys of pooled tunnels, and into the credential storage only
// once the proxy took them.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CredentialAnswers.h"
#include "LoopbackSocket.h"
#include "RequestRunning.h"
#include "ScopedVariable.h"
#include "http/NetCredentialStorage.h"
#include "http/NetHTTPRequest.h"
#include "platform/net/NetSystemProxies.h"
#include "support/httpserver/TestCertificates.h"
#include "support/httpserver/TestHttpServer.h"

using httptest::basic;
using httptest::errorCode;
using httptest::forgetSessionProxyCredentials;
using httptest::proxyChallenge;
using httptest::run;
using httptest::ScopedVariable;
using testsupport::ReceivedRequest;
using testsupport::ScriptedAnswer;
using testsupport::TestCertificates;
using testsupport::TestHttpServer;

namespace {

// A proxy that opens tunnels to `port` for this user and password only.
ScriptedAnswer tunnelFor(const ReceivedRequest& r, const std::string& credentials,
                         std::uint16_t port) {
    if (r.method != "CONNECT" || r.header("Proxy-Authorization") != credentials)
        return proxyChallenge();
    ScriptedAnswer answer;
    answer.raw = "HTTP/1.1 200 Connection established\r\n\r\n";
    answer.tunnelToPort = port;
    return answer;
}

// What a SOCKS version 5 proxy was offered: whether a user name at all, and which. It lets
// nobody through.
struct SOCKSOffers {
    std::mutex lock;
    bool greeted = false;
    std::vector<std::string> users;

    void serve(int client) {
        using httptest::receive;
        std::string greeting = receive(client, 2);
        if (greeting.size() != 2 || greeting[0] != 5) return;
        std::string methods = receive(client, static_cast<unsigned char>(greeting[1]));
        {
            std::lock_guard guard(lock);
            greeted = true;
        }
        if (methods.find('\x02') == std::string::npos) {
            httptest::sendAll(client, std::string("\x05\xff", 2));
            return;
        }
        httptest::sendAll(client, std::string("\x05\x02", 2));
        std::string head = receive(client, 2);
        if (head.size() != 2) return;
        std::string user = receive(client, static_cast<unsigned char>(head[1]));
        {
            std::lock_guard guard(lock);
            users.push_back(user);
        }
        httptest::sendAll(client, std::string("\x01\x01", 2));
    }
};

}  // namespace

// The user and password written in http_proxy's address are for that proxy: after a
// redirect to an https URL, the proxy of https_proxy (or a SOCKS proxy) gets only its own,
// whether or not the first proxy asked for them.
TEST(ProxyCredentialsTest, ARedirectToAnotherProxyTakesNoneOfTheFirstProxysCredentials) {
    if (net::NetSystemProxies::settingsFromGSettings())
        GTEST_SKIP() << "GNOME's proxy settings are in force here";
    TestHttpServer::Options options;
    options.tlsIdentity = TestCertificates::selfSigned("127.0.0.1");
    TestHttpServer secure([](const ReceivedRequest&) { return ScriptedAnswer::ok("secure"); },
                          options);
    const std::string landing = secure.url("/landing");
    struct Case {
        const char* name;
        bool firstAsks;          // the first proxy challenges before it answers
        std::string secondUser;  // in https_proxy's address ("socks": a SOCKS proxy)
        int code;
    };
    const std::vector<Case> cases = {
        {"first asks, second has none", true, "", NetAuthenticationErrorType},
        {"first does not ask, second has none", false, "", NetAuthenticationErrorType},
        {"second has its own", true, "bob:two", 0},
        {"second is SOCKS", true, "socks", NetConnectionFailureErrorType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetSessionProxyCredentials();
        TestHttpServer first([&](const ReceivedRequest& r) {
            if (c.firstAsks && r.header("Proxy-Authorization") != basic("alice", "one"))
                return proxyChallenge();
            ScriptedAnswer answer;
            answer.raw =
                "HTTP/1.1 302 Found\r\nLocation: " + landing + "\r\nContent-Length: 0\r\n\r\n";
            return answer;
        });
        TestHttpServer second([&](const ReceivedRequest& r) {
            return tunnelFor(r, basic("bob", "two"), secure.port());
        });
        SOCKSOffers offers;
        httptest::ScriptedProxy socks([&](int client) { offers.serve(client); });
        const bool viaSOCKS = c.secondUser == "socks";
        std::string secondAddress =
            viaSOCKS ? "socks5://127.0.0.1:" + std::to_string(socks.port())
                     : "http://" + (c.secondUser.empty() ? "" : c.secondUser + "@") +
                           "127.0.0.1:" + std::to_string(second.port());
        ScopedVariable variables[] = {
            {"http_proxy", "http://alice:one@127.0.0.1:" + std::to_string(first.port())},
            {"https_proxy", secondAddress},
            {"HTTP_PROXY", ""},
            {"HTTPS_PROXY", ""},
            {"all_proxy", ""},
            {"ALL_PROXY", ""},
            {"no_proxy", ""},
            {"NO_PROXY", ""},
        };
        auto request = run("http://first.invalid/start",
                           [](NetHTTPRequest& r) { r.setValidatesSecureCertificate(false); });
        EXPECT_EQ(errorCode(*request), c.code);
        ASSERT_FALSE(first.requests().empty());
        for (const auto& sent : second.requests()) {
            auto given = sent.header("Proxy-Authorization").value_or("");
            EXPECT_TRUE(given.empty() || given == basic("bob", "two")) << given;
        }
        if (viaSOCKS) {
            std::lock_guard guard(offers.lock);
            EXPECT_TRUE(offers.greeted);
            for (const auto& user : offers.users) EXPECT_NE(user, "alice");
        } else {
            ASSERT_FALSE(second.requests().empty());
            if (c.code == 0) {
                EXPECT_EQ(request->responseString(), "secure");
            }
        }
    }
}

// A tunnel opened with one user's proxy credentials is not lent to a request that has
// other credentials or none: the proxy is asked again for it, as a SOCKS proxy would be.
TEST(ProxyCredentialsTest, ATunnelIsReusedOnlyUnderTheProxyCredentialsThatOpenedIt) {
    TestHttpServer::Options options;
    options.tlsIdentity = TestCertificates::selfSigned("127.0.0.1");
    TestHttpServer secure([](const ReceivedRequest&) { return ScriptedAnswer::ok("secure"); },
                          options);
    TestHttpServer proxy([&](const ReceivedRequest& r) {
        return tunnelFor(r, basic("dave", "right"), secure.port());
    });
    auto through = [&](const std::string& user, const std::string& password) {
        return run(secure.url("/page"), [&](NetHTTPRequest& r) {
            r.setProxy("127.0.0.1", proxy.port());
            r.setValidatesSecureCertificate(false);
            r.setUseSessionPersistence(false);
            r.setProxyUsername(user);
            r.setProxyPassword(password);
        });
    };
    auto opened = through("dave", "right");
    ASSERT_EQ(errorCode(*opened), 0);
    EXPECT_EQ(opened->responseString(), "secure");
    const auto connectsBefore = proxy.requests().size();

    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"", ""}, {"dave", "wrong"}}) {
        SCOPED_TRACE(user + ":" + password);
        auto other = through(user, password);
        EXPECT_EQ(errorCode(*other), NetAuthenticationErrorType);
        EXPECT_EQ(other->responseStatusCode(), 407);
    }
    EXPECT_GT(proxy.requests().size(), connectsBefore);
    EXPECT_EQ(secure.requests().size(), 1u);

    // The same credentials take the open tunnel again.
    auto again = through("dave", "right");
    EXPECT_EQ(errorCode(*again), 0);
    EXPECT_EQ(secure.requests().size(), 2u);
}

// Proxy credentials reach the credential storage only once the proxy let the request
// through: a refused password never replaces the one that worked.
TEST(ProxyCredentialsTest, OnlyCredentialsTheProxyAcceptedAreKeptInTheCredentialStorage) {
    forgetSessionProxyCredentials();
    TestHttpServer proxy([](const ReceivedRequest& r) {
        if (r.header("Proxy-Authorization") == basic("dave", "right"))
            return ScriptedAnswer::ok("through");
        return proxyChallenge();
    });
    auto through = [&](const std::string& password) {
        return run("http://origin.invalid/page", [&](NetHTTPRequest& r) {
            r.setProxy("127.0.0.1", proxy.port());
            r.setUseSessionPersistence(false);
            r.setUseKeychainPersistence(true);
            r.setProxyUsername(password.empty() ? "" : "dave");
            r.setProxyPassword(password);
        });
    };
    auto saved = [&] {
        return NetCredentialStorage::savedCredentialsForProxy("127.0.0.1", proxy.port(), "gate");
    };
    EXPECT_EQ(errorCode(*through("wrong")), NetAuthenticationErrorType);
    EXPECT_FALSE(saved());
    EXPECT_EQ(errorCode(*through("right")), 0);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->password, "right");
    EXPECT_EQ(errorCode(*through("wrong")), NetAuthenticationErrorType);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->password, "right");
    // What is kept answers the proxy for a request that brings nothing.
    auto fromStorage = through("");
    EXPECT_EQ(errorCode(*fromStorage), 0);
    EXPECT_EQ(fromStorage->responseString(), "through");
}
