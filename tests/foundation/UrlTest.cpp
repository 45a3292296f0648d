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

}  // namespace

TEST(Url, SplitsAndRecomposesEveryComponent) {
    Url url = parsed("HTTP://User:Pa%20ss@Example.COM:8080/a/B%2Fc;p?x=1&Y#Frag/?");
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.user(), "User");
    EXPECT_EQ(url.password(), "Pa%20ss");
    EXPECT_EQ(url.host(), "example.com");
    EXPECT_EQ(url.port(), 8080);
    EXPECT_EQ(url.path(), "/a/B%2Fc;p");
    EXPECT_EQ(url.query(), "x=1&Y");
    EXPECT_EQ(url.fragment(), "Frag/?");
    EXPECT_EQ(url.toString(), "http://User:Pa%20ss@example.com:8080/a/B%2Fc;p?x=1&Y#Frag/?");

    // Normal-form texts come back unchanged, an empty query or fragment included.
    for (const char* text :
         {"http://a/?", "http://a/#", "http://a", "http://u:@a/", "http://:p@a/", "file:///tmp/x",
          "file:/tmp/x", "urn:isbn:0451450523", "http://[::1]:80/x", "/relative/path?q", "?only",
          "#only", "", "//host/path", "http://a/%7Euser", "http://[::ffff:192.0.2.1]/",
          "http://[v1.fe:x]/"}) {
        EXPECT_EQ(parsed(text).toString(), text);
    }
    EXPECT_EQ(parsed("http://a/").query(), std::nullopt);
    EXPECT_EQ(parsed("http://a/p#f?q").query(), std::nullopt);
    EXPECT_FALSE(parsed("mailto:x@y").hasAuthority());

    Url ipv6 = parsed("http://[FE80::1%25Eth0]:8080/");
    EXPECT_EQ(ipv6.host(), "[fe80::1%25eth0]");
    EXPECT_EQ(ipv6.port(), 8080);
    EXPECT_EQ(parsed("http://a:065535/").port(), 65535);
    EXPECT_EQ(parsed("http://a:/").port(), std::nullopt);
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
    EXPECT_EQ(Url::parse(std::string("http://a/\0b", 11)), std::nullopt);
}

TEST(Url, ResolvesTheExamplesOfRfc3986) {
    Url base = parsed("http://a/b/c/d;p?q");
    // clang-format off
    const std::pair<const char*, const char*> examples[] = {
        {"g:h", "g:h"},                        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},             {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},                  {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},          {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},       {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},           {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},            {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},               {"..", "http://a/b/"},
        {"../", "http://a/b/"},                {"../g", "http://a/b/g"},
        {"../..", "http://a/"},                {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},          {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},                {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},             {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},           {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},            {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},         {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},   {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},   {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    // clang-format on
    for (const auto& [reference, expected] : examples) {
        std::optional<Url> target = base.resolve(reference);
        ASSERT_TRUE(target.has_value()) << reference;
        EXPECT_EQ(target->toString(), expected) << reference;
    }
}

TEST(Url, ResolutionEdgeCases) {
    EXPECT_EQ(parsed("http://a").resolve("g")->toString(), "http://a/g");
    EXPECT_EQ(parsed("http://a/b?q#f").resolve("")->toString(), "http://a/b?q");
    EXPECT_EQ(parsed("http://u:p@a:81/b").resolve("c")->toString(), "http://u:p@a:81/c");

    // A result path starting with "//" and no authority must not read back as one.
    Url odd = parsed("foo:/a/b").resolve("..//g").value();
    EXPECT_EQ(odd.path(), "//g");
    Url again = parsed(odd.toString());
    EXPECT_FALSE(again.hasAuthority());
    EXPECT_EQ(again.resolve(".")->toString(), odd.resolve(".")->toString());

    // A relative reference whose first segment holds ":" must not read back as a scheme.
    EXPECT_EQ(parsed("http://x/y/").resolve(parsed("./a:b").toString())->toString(),
              "http://x/y/a:b");
    EXPECT_EQ(parsed("/relative").resolve("g"), std::nullopt);
    EXPECT_EQ(parsed("http://a/").resolve("g h"), std::nullopt);
}

TEST(Url, PercentCodingKeepsBrokenEscapes) {
    const std::pair<const char*, const char*> decodings[] = {
        {"%41%4a%4A", "AJJ"}, {"%zz%4%", "%zz%4%"}, {"%%41", "%A"},
        {"100%", "100%"},     {"%2525", "%25"},     {"a+b", "a+b"},
    };
    for (const auto& [text, decoded] : decodings) {
        EXPECT_EQ(Url::percentDecode(text), decoded) << text;
    }
    EXPECT_EQ(Url::percentDecode("%00"), std::string(1, '\0'));
    EXPECT_EQ(Url::percentDecode("a+b%2B", true), "a b+");
    EXPECT_EQ(Url::percentEncode("a b/\xC3\xA9~%", "/"), "a%20b/%C3%A9~%25");
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
    EXPECT_EQ(Url::percentDecode(Url::percentEncode(everyByte, "")), everyByte);
}

TEST(Url, QueryItemsAndLastPathComponent) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    const Items items = {
        {"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x=y"}, {"e f", "g h&"}, {"", "v"}, {"a", "2"},
    };
    EXPECT_EQ(parsed("http://a/?a=1&&b&c=&d=x=y&e+f=g%20h%26&=v&a=2").queryItems(), items);
    EXPECT_TRUE(parsed("http://a/?&&").queryItems().empty());
    EXPECT_EQ(parsed("http://a/?x=%zz#y=1").queryItems(), (Items{{"x", "%zz"}}));

    EXPECT_EQ(parsed("http://a/b/c/").lastPathComponent(), "c");
    EXPECT_EQ(parsed("http://a/b//").lastPathComponent(), "b");
    EXPECT_EQ(parsed("http://a/").lastPathComponent(), "/");
    EXPECT_EQ(parsed("http://a").lastPathComponent(), "");
    EXPECT_EQ(parsed("http://a/My%20Song.m4a?x=/y").lastPathComponent(), "My Song.m4a");
}

TEST(Url, FileUrlsRoundTrip) {
    const std::string path = "/tmp/My Music/\xC3\x9Cn\xC3\xAF code \xE2\x99\xAB #1?%.mp3";
    Url url = Url::fromFilePath(path);
    Url reparsed = parsed(url.toString());
    EXPECT_EQ(reparsed, url);
    EXPECT_EQ(reparsed.filePath(), path);
    EXPECT_EQ(reparsed.lastPathComponent(), "\xC3\x9Cn\xC3\xAF code \xE2\x99\xAB #1?%.mp3");
    EXPECT_EQ(Url::fromFilePath("/").filePath(), "/");

    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(Url::fromFilePath("some file").filePath(), std::string(cwd) + "/some file");
    free(cwd);
}

TEST(Url, FilePathOnlyForLocalFileUrls) {
    for (const char* text : {"file://localhost/etc/hosts", "FILE:///etc/hosts", "file:/etc/hosts",
                             "file:///etc/hosts?q#f"}) {
        EXPECT_EQ(parsed(text).filePath(), "/etc/hosts") << text;
    }
    // A NUL would cut the path short in every system call.
    for (const char* text :
         {"file://server/etc/hosts", "file://u@/etc/hosts", "file:relative",
          "http://localhost/etc/hosts", "file://", "file:///etc/passwd%00.png"}) {
        EXPECT_EQ(parsed(text).filePath(), std::nullopt) << text;
    }
}
