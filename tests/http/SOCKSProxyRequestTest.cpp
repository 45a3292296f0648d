// Requests through SOCKS proxies of the test's own (Dante's server, with and without a user
// name and password) to a local nginx, over plain HTTP and TLS, with the proxy chosen by the
// request, a proxy script or the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "http/NetHTTPRequest.h"
#include "platform/net/NetSOCKSMessages.h"
#include "platform/net/NetStreamTypes.h"
#include "platform/net/NetSystemProxies.h"
#include "support/httpserver/LocalNginx.h"
#include "support/httpserver/LocalPorts.h"
#include "support/httpserver/LocalSOCKSProxy.h"
#include "support/httpserver/TestCertificates.h"

using foundation::Url;
using httptest::ScopedVariable;
using testsupport::LocalNginx;
using testsupport::LocalSOCKSProxy;

namespace {

constexpr const char* Page = "carried by the SOCKS proxy";

int errorCode(const NetHTTPRequest& request) {
    return request.error() ? static_cast<int>(request.error()->code) : 0;
}

// The stream's error under a failure, as "domain code".
std::string underlyingError(const NetHTTPRequest& request) {
    if (!request.error()) return {};
    const auto& underlying = request.error()->userInfo["NSUnderlyingError"];
    const std::string* domain = underlying["domain"].string();
    return (domain ? *domain : "?") + " " +
           std::to_string(underlying["code"].toInt64().value_or(0));
}

std::shared_ptr<NetHTTPRequest> run(const std::string& url,
                                    const std::function<void(NetHTTPRequest&)>& setup) {
    auto request = NetHTTPRequest::requestWithURL(Url::parse(url));
    request->setValidatesSecureCertificate(false);
    request->setTimeOutSeconds(20);
    setup(*request);
    request->startSynchronous();
    return request;
}

// Only the given all_proxy is in force, whatever the environment had.
struct OnlyAllProxy {
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    explicit OnlyAllProxy(const std::string& value) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "ALL_PROXY"})
            variables.push_back(std::make_unique<ScopedVariable>(name, ""));
        variables.push_back(std::make_unique<ScopedVariable>("all_proxy", value));
    }
};

// nginx serving the page over plain HTTP and, on a second port, over TLS.
class PlainAndTLSNginx {
public:
    PlainAndTLSNginx() {
        char pattern[] = "/tmp/orvandel-socks-tls-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        auto identity = testsupport::TestCertificates::selfSigned("127.0.0.1");
        std::ofstream(folder_ + "/cert.pem") << identity.certificate;
        std::ofstream(folder_ + "/key.pem") << identity.privateKey;
        tlsPort_ = testsupport::freeLoopbackPort();
        nginx_ = LocalNginx::start(
            "    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n    ssl_certificate " +
            folder_ + "/cert.pem;\n    ssl_certificate_key " + folder_ + "/key.pem;\n");
        if (nginx_) nginx_->writeFile("page.txt", Page);
    }
    ~PlainAndTLSNginx() { std::filesystem::remove_all(folder_); }
    explicit operator bool() const { return nginx_ != nullptr; }
    std::string plainURL() const { return nginx_->url("/page.txt"); }
    std::string tlsURL() const {
        return "https://127.0.0.1:" + std::to_string(tlsPort_) + "/page.txt";
    }
    std::uint16_t plainPort() const { return nginx_->port(); }
    std::uint16_t tlsPort() const { return tlsPort_; }

private:
    std::string folder_;
    std::uint16_t tlsPort_ = 0;
    std::unique_ptr<LocalNginx> nginx_;
};

std::string scriptFile(const std::string& folder, const std::string& answer) {
    std::string path = folder + "/proxy.pac";
    std::ofstream(path) << "function FindProxyForURL(url, host) { return \"" << answer << "\"; }";
    return path;
}

}  // namespace

TEST(SOCKSProxyRequestTest, DanteCarriesPlainAndTLSRequestsChosenAnyWay) {
    PlainAndTLSNginx nginx;
    if (!nginx) GTEST_SKIP() << "nginx is not installed";
    auto dante = LocalSOCKSProxy::startDante();
    if (!dante) GTEST_SKIP() << "Dante's SOCKS server is not installed";
    const std::string proxy = "127.0.0.1:" + std::to_string(dante->port());
    char pattern[] = "/tmp/orvandel-socks-pac-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);

    struct Case {
        const char* name;
        std::function<void(NetHTTPRequest&)> choose;
    };
    const std::vector<Case> cases = {
        {"set on the request",
         [&](NetHTTPRequest& r) {
             r.setProxy("127.0.0.1", dante->port());
             r.setProxyType("SOCKS");
         }},
        {"a script's SOCKS5",
         [&](NetHTTPRequest& r) {
             r.setPACurl(Url::fromFilePath(scriptFile(folder, "SOCKS5 " + proxy)));
         }},
        {"a script's SOCKS, after one it cannot use",
         [&](NetHTTPRequest& r) {
             r.setPACurl(
                 Url::fromFilePath(scriptFile(folder, "SOCKS4 127.0.0.1:1; SOCKS " + proxy)));
         }},
    };
    for (const auto& c : cases) {
        for (const std::string& url : {nginx.plainURL(), nginx.tlsURL()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + url);
            auto request = run(url, c.choose);
            ASSERT_EQ(errorCode(*request), 0) << request->error()->message;
            EXPECT_EQ(request->responseString(), Page);
            EXPECT_EQ(request->proxyType(), "SOCKS");
            EXPECT_EQ(request->proxyPort(), dante->port());
        }
    }
    if (!net::NetSystemProxies::settingsFromGSettings()) {
        OnlyAllProxy environment("socks5h://" + proxy);
        for (const std::string& url : {nginx.plainURL(), nginx.tlsURL()}) {
            SCOPED_TRACE("all_proxy, " + url);
            auto request = run(url, [](NetHTTPRequest&) {});
            ASSERT_EQ(errorCode(*request), 0) << request->error()->message;
            EXPECT_EQ(request->responseString(), Page);
            EXPECT_EQ(request->proxyType(), "SOCKS");
        }
    }
    // Dante made the connections to nginx: none went past it.
    const std::string log = dante->log();
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(nginx.plainPort())), std::string::npos);
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(nginx.tlsPort())), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(SOCKSProxyRequestTest, TheProxysUserNameAndPasswordAreOfferedAndWrongOnesFail) {
    PlainAndTLSNginx nginx;
    if (!nginx) GTEST_SKIP() << "nginx is not installed";
    std::string whyNot;
    auto proxy = LocalSOCKSProxy::startDanteWithPassword("erin", "s0cks", whyNot);
    if (!proxy) GTEST_SKIP() << whyNot;
    struct Case {
        const char* name;
        std::string user, password;
        int code;
        std::int64_t underlying;
    };
    const std::vector<Case> cases = {
        {"right", "erin", "s0cks", 0, 0},
        {"wrong password", "erin", "guess", 1, net::NetErrorSOCKS5BadCredentials},
        {"none", "", "", 1, net::NetErrorSOCKS5NoAcceptableMethod},
    };
    for (const auto& c : cases) {
        for (const std::string& url : {nginx.plainURL(), nginx.tlsURL()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + url);
            auto request = run(url, [&](NetHTTPRequest& r) {
                r.setProxy("127.0.0.1", proxy->port());
                r.setProxyType("SOCKS");
                r.setProxyUsername(c.user);
                r.setProxyPassword(c.password);
            });
            EXPECT_EQ(errorCode(*request), c.code);
            if (c.code == 0) {
                EXPECT_EQ(request->responseString(), Page);
            } else {
                EXPECT_EQ(request->error()->message, "A connection failure occurred");
                EXPECT_EQ(underlyingError(*request), std::string(net::NetCFNetworkErrorDomain) +
                                                         " " + std::to_string(c.underlying));
            }
        }
    }
    // Credentials written in the environment's address are the proxy's.
    if (!net::NetSystemProxies::settingsFromGSettings()) {
        OnlyAllProxy environment("socks5://erin:s0cks@127.0.0.1:" + std::to_string(proxy->port()));
        auto request = run(nginx.tlsURL(), [](NetHTTPRequest&) {});
        ASSERT_EQ(errorCode(*request), 0) << request->error()->message;
        EXPECT_EQ(request->responseString(), Page);
    }
    // Dante made the connections to nginx for the user it let in.
    const std::string log = proxy->log();
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(nginx.plainPort())), std::string::npos);
    EXPECT_NE(log.find("127.0.0.1." + std::to_string(nginx.tlsPort())), std::string::npos);
    EXPECT_NE(log.find("username%erin@"), std::string::npos);
}
