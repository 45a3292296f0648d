#include "foundation/Url.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using foundation::Url;

namespace {

Url parsed(std::string_view text) {
    std::optional<Url> url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(Url());
}

using Items = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(Url, SplitsAndRecomposesEveryComponent) {
    Url url = parsed("HTTP://User:Pa%20ss@Example.COM:8080/a/B%2Fc;p?x=1&Y#Frag/?");
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_TRUE(url.hasAuthority());
    EXPECT_EQ(url.user(), "User");
    EXPECT_EQ(url.password(), "Pa%20ss");
    EXPECT_EQ(url.host(), "example.com");
    EXPECT_EQ(url.port(), 8080);
    EXPECT_EQ(url.path(), "/a/B%2Fc;p");
    EXPECT_EQ(url.query(), "x=1&Y");
    EXPECT_EQ(url.fragment(), "Frag/?");
    EXPECT_EQ(url.toString(), "http://User:Pa%20ss@example.com:8080/a/B%2Fc;p?x=1&Y#Frag/?");

    // Texts that are already in normal form come back unchanged.
    for (const char* text :
         {"http://a/?", "http://a/#", "http://a/?#", "http://a", "http://u@a/", "http://u:@a/",
          "http://:p@a/", "file:///tmp/x", "file:/tmp/x", "mailto:someone@example.com",
          "urn:isbn:0451450523", "http://[::1]:80/x", "/relative/path?q", "?only", "#only", "",
          "//host/path", "http://a/%7Euser", "orvandel://localhost/index.html?a=%20b"}) {
        EXPECT_EQ(parsed(text).toString(), text);
    }
}

TEST(Url, QueryAndFragmentPresenceIsKept) {
    EXPECT_EQ(parsed("http://a/").query(), std::nullopt);
    EXPECT_EQ(parsed("http://a/?").query(), "");
    EXPECT_EQ(parsed("http://a/").fragment(), std::nullopt);
    EXPECT_EQ(parsed("http://a/#").fragment(), "");
    // A "?" after the "#" belongs to the fragment.
    Url url = parsed("http://a/p#f?q");
    EXPECT_EQ(url.query(), std::nullopt);
    EXPECT_EQ(url.fragment(), "f?q");
    EXPECT_FALSE(parsed("mailto:x@y").hasAuthority());
    EXPECT_EQ(parsed("mailto:x@y").path(), "x@y");
}

TEST(Url, HostsAndPorts) {
    Url ipv6 = parsed("http://[FE80::1%25Eth0]:8080/");
    EXPECT_EQ(ipv6.host(), "[fe80::1%25eth0]");
    EXPECT_EQ(ipv6.port(), 8080);
    EXPECT_EQ(parsed("http://[::ffff:192.0.2.1]/").host(), "[::ffff:192.0.2.1]");
    EXPECT_EQ(parsed("http://[v1.fe:x]/").host(), "[v1.fe:x]");
    // An escape keeps its hex digits; letters around it are lower-cased.
    EXPECT_EQ(parsed("http://A%C3%A9B/").host(), "a%C3%A9b");
    EXPECT_EQ(parsed("http://a:0/").port(), 0);
    EXPECT_EQ(parsed("http://a:065535/").port(), 65535);
    Url emptyPort = parsed("http://a:/");
    EXPECT_EQ(emptyPort.port(), std::nullopt);
    EXPECT_EQ(emptyPort.host(), "a");
    EXPECT_EQ(parsed("file:///x").host(), "");
}

TEST(Url, RejectsMalformedText) {
    for (const char* text : {
             "http://a b/",       "http://a/b c",    "http://a/\tb",
             "http://a/\x7f",     "http://a/\n",     " http://a/",
             "http://a/\xC3\xA9", "http://a:65536/", "http://a:99999999999999999999/",
             "http://a:8a/",      "http://a:-1/",    "http://a%zz/",
             "http://a%2/",       "http://a%/",      "http://[::1/",
             "http://[zz]/",      "http://[::1]x/",  "http://[]/",
             "http://[::1%25]/",  "http://a<b/",     "http://u@v@host/",
             "http://u[@host/",   "1http://a/",      "ht~tp://a/",
             ":no-scheme",        "a_b:c",
         }) {
        EXPECT_EQ(Url::parse(text), std::nullopt) << text;
    }
    std::string withNul("http://a/\0b", 11);
    EXPECT_EQ(Url::parse(withNul), std::nullopt);
}

TEST(Url, ResolvesTheExamplesOfRfc3986) {
    Url base = parsed("http://a/b/c/d;p?q");
    const std::vector<std::pair<const char*, const char*>> examples = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : examples) {
        std::optional<Url> target = base.resolve(reference);
        ASSERT_TRUE(target.has_value()) << reference;
        EXPECT_EQ(target->toString(), expected) << reference;
    }
}

TEST(Url, ResolutionEdgeCases) {
    // A base with an authority and an empty path merges under "/".
    EXPECT_EQ(parsed("http://a").resolve("g")->toString(), "http://a/g");
    EXPECT_EQ(parsed("http://a/b?q#f").resolve("")->toString(), "http://a/b?q");
    EXPECT_EQ(parsed("http://u:p@a:81/b").resolve("c")->toString(), "http://u:p@a:81/c");

    // A result path starting with "//" and no authority must not read back as one.
    Url odd = parsed("foo:/a/b").resolve("..//g").value();
    EXPECT_EQ(odd.path(), "//g");
    EXPECT_FALSE(odd.hasAuthority());
    Url again = parsed(odd.toString());
    EXPECT_FALSE(again.hasAuthority());
    EXPECT_EQ(again.resolve(".")->toString(), odd.resolve(".")->toString());

    // A relative reference whose first segment holds ":" is written with "./".
    Url colon = parsed("./a:b");
    EXPECT_EQ(colon.toString(), "./a:b");
    EXPECT_EQ(parsed("http://x/y/").resolve(colon.toString())->toString(), "http://x/y/a:b");

    EXPECT_EQ(parsed("/relative").resolve("g"), std::nullopt);
    EXPECT_EQ(parsed("http://a/").resolve("g h"), std::nullopt);
}

TEST(Url, PercentDecodingKeepsBrokenEscapes) {
    EXPECT_EQ(Url::percentDecode("%41%4a%4A"), "AJJ");
    EXPECT_EQ(Url::percentDecode("%zz%4%"), "%zz%4%");
    EXPECT_EQ(Url::percentDecode("%%41"), "%A");
    EXPECT_EQ(Url::percentDecode("100%"), "100%");
    EXPECT_EQ(Url::percentDecode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(Url::percentDecode("%00"), std::string(1, '\0'));
    EXPECT_EQ(Url::percentDecode("%2525"), "%25");
    EXPECT_EQ(Url::percentDecode("a+b"), "a+b");
    EXPECT_EQ(Url::percentDecode("a+b%2B", true), "a b+");

    EXPECT_EQ(Url::percentEncode("a b/\xC3\xA9~%", "/"), "a%20b/%C3%A9~%25");
    EXPECT_EQ(Url::percentEncode("a&b=c", ""), "a%26b%3Dc");
    EXPECT_EQ(Url::percentEncode(std::string(1, '\0'), ""), "%00");
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
    EXPECT_EQ(Url::percentDecode(Url::percentEncode(everyByte, "")), everyByte);
}

TEST(Url, QueryItems) {
    EXPECT_EQ(parsed("http://a/?a=1&&b&c=&d=x=y&e+f=g%20h%26&=v&a=2").queryItems(),
              (Items{{"a", "1"},
                     {"b", ""},
                     {"c", ""},
                     {"d", "x=y"},
                     {"e f", "g h&"},
                     {"", "v"},
                     {"a", "2"}}));
    EXPECT_TRUE(parsed("http://a/").queryItems().empty());
    EXPECT_TRUE(parsed("http://a/?").queryItems().empty());
    EXPECT_TRUE(parsed("http://a/?&&").queryItems().empty());
    EXPECT_EQ(parsed("http://a/?x=%zz#y=1").queryItems(), (Items{{"x", "%zz"}}));
}

TEST(Url, LastPathComponent) {
    EXPECT_EQ(parsed("http://a/b/c.mp3").lastPathComponent(), "c.mp3");
    EXPECT_EQ(parsed("http://a/b/c/").lastPathComponent(), "c");
    EXPECT_EQ(parsed("http://a/b//").lastPathComponent(), "b");
    EXPECT_EQ(parsed("http://a/My%20Song.m4a?x=/y").lastPathComponent(), "My Song.m4a");
    EXPECT_EQ(parsed("http://a/").lastPathComponent(), "/");
    EXPECT_EQ(parsed("http://a").lastPathComponent(), "");
    EXPECT_EQ(parsed("name").lastPathComponent(), "name");
}

TEST(Url, FileUrlsRoundTrip) {
    const std::string path = "/tmp/My Music/\xC3\x9Cn\xC3\xAF code \xE2\x99\xAB #1?%.mp3";
    Url url = Url::fromFilePath(path);
    EXPECT_EQ(url.toString(),
              "file:///tmp/My%20Music/%C3%9Cn%C3%AF%20code%20%E2%99%AB%20%231%3F%25.mp3");
    EXPECT_EQ(url.filePath(), path);
    Url reparsed = parsed(url.toString());
    EXPECT_EQ(reparsed, url);
    EXPECT_EQ(reparsed.filePath(), path);
    EXPECT_EQ(reparsed.lastPathComponent(), "\xC3\x9Cn\xC3\xAF code \xE2\x99\xAB #1?%.mp3");

    EXPECT_EQ(Url::fromFilePath("/").toString(), "file:///");
    EXPECT_EQ(Url::fromFilePath("/a;b=c,d@e:f").toString(), "file:///a;b=c,d@e:f");

    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(Url::fromFilePath("some file").filePath(), std::string(cwd) + "/some file");
    free(cwd);
}

TEST(Url, FilePathOnlyForLocalFileUrls) {
    EXPECT_EQ(parsed("file://localhost/etc/hosts").filePath(), "/etc/hosts");
    EXPECT_EQ(parsed("FILE:///etc/hosts").filePath(), "/etc/hosts");
    EXPECT_EQ(parsed("file:/etc/hosts").filePath(), "/etc/hosts");
    EXPECT_EQ(parsed("file:///a?q#f").filePath(), "/a");
    EXPECT_EQ(parsed("file://server/etc/hosts").filePath(), std::nullopt);
    EXPECT_EQ(parsed("file://u@/etc/hosts").filePath(), std::nullopt);
    EXPECT_EQ(parsed("http://localhost/etc/hosts").filePath(), std::nullopt);
    EXPECT_EQ(parsed("file:relative").filePath(), std::nullopt);
    EXPECT_EQ(parsed("file://").filePath(), std::nullopt);
    // A NUL would cut the path short in every system call.
    EXPECT_EQ(parsed("file:///etc/passwd%00.png").filePath(), std::nullopt);
}
