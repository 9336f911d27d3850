// Command-line redaction: exact summaries and origins over built argument
// areas, malformed areas, and a fixed-seed random sweep for the output bounds.
#include "shim/vq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The area the process table hands over: native int32 count, executable path,
// padding NULs, then each argument NUL-terminated (optionally a trailing tail).
std::string buildArea(const std::vector<std::string> &args, const std::string &exe, int32_t count,
                      bool lastNul = true, const std::string &tail = {})
{
    std::string area(reinterpret_cast<const char *>(&count), sizeof count);
    area += exe;
    area.append(4, '\0');
    for (size_t i = 0; i < args.size(); ++i) {
        area += args[i];
        if (lastNul || i + 1 < args.size())
            area.push_back('\0');
    }
    return area + tail;
}

std::string buildArea(const std::vector<std::string> &args, const std::string &exe = "/usr/bin/prog")
{
    return buildArea(args, exe, int32_t(args.size()));
}

constexpr char kGuard = '#';
constexpr size_t kGuardBytes = 16;

struct Output {
    std::string summary;
    std::string origin;
    size_t returned = 0;
};

// Runs the redactor with exact-size copies of the area (so a sanitizer build
// sees any over-read) and guard bytes behind both capacities.
Output redact(const std::string &area, size_t summaryCap = 512, size_t originCap = 128)
{
    std::unique_ptr<char[]> input(new char[area.size() ? area.size() : 1]);
    std::memcpy(input.get(), area.data(), area.size());
    std::vector<char> summary(summaryCap + kGuardBytes, kGuard);
    std::vector<char> origin(originCap + kGuardBytes, kGuard);
    Output out;
    out.returned = vq_redact_args_origin(input.get(), area.size(), summary.data(), summaryCap, origin.data(),
                                         originCap);
    for (size_t i = summaryCap; i < summary.size(); ++i)
        EXPECT_EQ(summary[i], kGuard) << "summary written past its capacity";
    for (size_t i = originCap; i < origin.size(); ++i)
        EXPECT_EQ(origin[i], kGuard) << "origin written past its capacity";
    if (summaryCap > 0) {
        const void *nul = std::memchr(summary.data(), '\0', summaryCap);
        EXPECT_NE(nul, nullptr) << "summary not terminated";
        if (nul)
            out.summary = summary.data();
    } else {
        EXPECT_EQ(out.returned, 0u);
    }
    if (originCap > 0) {
        const void *nul = std::memchr(origin.data(), '\0', originCap);
        EXPECT_NE(nul, nullptr) << "origin not terminated";
        if (nul)
            out.origin = origin.data();
    }
    return out;
}

bool isTokenChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("+-./:@[]_", c) != nullptr);
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string summary;
    std::string origin = {};
    std::string exe = "/usr/bin/prog";
    size_t summaryCap = 512;
    size_t originCap = 128;
};

std::string rep(char c, size_t n) { return std::string(n, c); }

TEST(Redact, SummariesAndOrigins)
{
    const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
    std::vector<std::string> sixteenFlags = {"tool"};
    std::string sixteenTokens = "tool";
    for (int i = 0; i < 16; ++i) {
        sixteenFlags.push_back("--stdio");
        if (i < 15)
            sixteenTokens += " --stdio";
    }
    sixteenFlags.push_back("serve");
    const std::string hostHeader = "Code Helper (Plugin): extension-host (user) my shop [12-3]";
    const std::vector<Case> cases = {
        // Everyday command lines.
        {"script with port", {"node", "/Users/me/work/shop/server/index.js", "--port", "3000"},
         "node index.js --port 3000", "shop"},
        {"scoped package keeps scope, drops version and later path",
         {"npx", "-y", "@acme/tool@1.2.3", "/Users/me"}, "npx @acme/tool"},
        {"launcher subcommands", {"npm", "run", "dev"}, "npm run dev"},
        {"module after -m, then nothing more",
         {"/usr/bin/python3", "-m", "pip", "install", "requests"}, "python3 pip", "", "/usr/bin/python3.11"},
        {"header and credentials never shown",
         {"curl", "-H", "Authorization: Bearer abcdef0123456789abcdef0123",
          "https://user:pw@api.example.com:8443/v1/x?q=1"},
         "curl https://api.example.com:8443"},
        {"joined secret flag drops only itself", {"npx", "--password=hunter2", "cowsay"}, "npx cowsay"},
        {"separate secret flag drops its value", {"npx", "--token", "S3CRETVALUE", "cowsay"}, "npx cowsay"},
        {"sensitive key inside a flag name", {"npx", "--gh-Session", "abc", "cowsay"}, "npx cowsay"},
        {"assignment of an address", {"prog", "DATABASE_URL=postgres://u:p@db.example.com/app"}, "prog"},
        {"runner skips a hex secret", {"npx", hex40}, "npx"},
        {"script in a macOS home folder", {"node", "/Users/me/run.js"}, "node run.js"},
        {"script in a Linux home folder", {"node", "/home/me/run.js"}, "node run.js"},
        {"script in a project in the home folder", {"node", "/home/me/proj/run.js"}, "node run.js", "proj"},
        // The at sign makes it no script: only its package is kept, as origin.
        {"scoped node module", {"node", "/Users/me/proj/node_modules/@acme/tool/dist/cli.js"}, "node",
         "@acme/tool"},
        {"unscoped node module", {"node", "/srv/app/node_modules/left-pad/index.js"}, "node index.js",
         "left-pad"},
        {"editor extension host", {hostHeader, "--type=extensionHost"}, "extension-host:user:my_shop:12", "",
         "/usr/share/code/code"},

        // Flags and their values.
        {"require flag drops its module", {"node", "-r", "./setup.js", "/w/shop/x.js"}, "node x.js", "shop"},
        {"joined header and eval values take no next word", {"npx", "-HAccept:1", "-eprocess.exit()", "cowsay"},
         "npx cowsay"},
        {"inspect key without value", {"node", "--inspect=9229", "x.js"}, "node --inspect x.js"},
        {"port forms",
         {"srv", "--port=8080", "--prebuilt", "linux64", "--port=80-80", "--port", "-v", "--port",
          rep('1', 33)},
         "srv --port 8080 --prebuilt linux64 --port --port --port"},
        {"value argument is dropped whole", {"node", "--header", "X-Id: v /w/leak/leak.js", "/w/site/x.js"},
         "node x.js", "site"},
        {"value inside one argument drops one word", {"tool --token abc ./x.js"}, "tool x.js"},
        {"bearer and Basic drop the next word",
         {"tool", "Basic", "/w/a/leak.js", "bearer", "/w/b/leak.js", "/w/c/x.js"}, "tool x.js", "c"},
        {"secret-looking module goes positional", {"python3", "-m", "ABCDEFGHIJKLMNOPQRSTUVWX12"}, "python3"},
        {"module with a dot", {"python3", "-m", "http.server", "8000"}, "python3 http.server"},
        {"module after a script is dropped", {"python3", "/w/p/x.py", "-m", "foo"}, "python3 x.py", "p"},

        // Launchers and runners.
        {"dlx makes a runner", {"pnpm", "dlx", "create-vite@5", "my-app"}, "pnpm dlx create-vite"},
        {"x makes a runner and is not shown", {"npm", "x", "cowsay"}, "npm cowsay"},
        {"x without a launcher is no runner", {"node", "x", "cowsay"}, "node"},
        {"runner script file", {"node", "/usr/lib/node_modules/npm/bin/npx-cli.js", "-y", "cowsay@1"},
         "node npx-cli.js cowsay"},
        {"runner with a local script", {"npx", "./tool.js"}, "npx tool.js"},
        {"runner takes one package", {"uvx", "ruff", "check"}, "uvx ruff"},

        // Secret test, observed through a runner's package word.
        {"23 bytes never secret", {"npx", "abcdefghijklmnopqrstu12"}, "npx abcdefghijklmnopqrstu12"},
        {"24-byte run with a digit", {"npx", "abcdefghijklmnopqrstuv12"}, "npx"},
        {"24 lower-case letters", {"npx", "abcdefghijklmnopqrstuvwx"}, "npx abcdefghijklmnopqrstuvwx"},
        {"two upper and lower", {"npx", "ABcdefghijklmnopqrstuvwx"}, "npx"},
        {"one upper only", {"npx", "Abcdefghijklmnopqrstuvwx"}, "npx Abcdefghijklmnopqrstuvwx"},
        {"run of 20 inside dots", {"npx", "x.abcdefghijklmnopqr12.y"}, "npx"},
        {"run of 19 inside dots", {"npx", "xy.abcdefghijklmnopq12.y"}, "npx xy.abcdefghijklmnopq12.y"},
        {"plus joins a run", {"npx", "abcdefghij+klmnopqrst1.x"}, "npx"},
        {"dot splits a run", {"npx", "abcdefghij.klmnopqrst1.x"}, "npx abcdefghij.klmnopqrst1.x"},
        {"key-like word", {"npx", "ab-cd-ef_gh-ij_kl-mn_op1"}, "npx"},
        {"slash makes it no key", {"npx", "ab-cd/ef_gh-ij_kl-mn_op1"}, "npx ab-cd/ef_gh-ij_kl-mn_op1"},
        {"secret file name is not shown", {"node", "/w/shop/ABCDEFGHIJKLMNOPQRSTUVWX12.js"}, "node", "shop"},

        // Address form.
        {"bracketed IPv6 host", {"curl", "http://[::1]:8080/x"}, "curl http://[::1]:8080"},
        {"scheme with plus, last at sign", {"git", "git+ssh://a@b@github.com:22/x"}, "git git+ssh://github.com:22"},
        {"no port, path dropped", {"curl", "https://host.example.com/path#frag"}, "curl https://host.example.com"},
        {"bad scheme", {"curl", "ht_tp://host"}, "curl"},
        {"empty scheme", {"curl", "://host"}, "curl"},
        {"33-byte scheme", {"curl", rep('s', 33) + "://host"}, "curl"},
        {"six-digit port", {"curl", "https://host:123456"}, "curl"},
        {"empty port", {"curl", "https://host:/"}, "curl"},
        {"bad host byte", {"curl", "https://ho%st.com"}, "curl"},
        {"empty host", {"curl", "https://user:pw@?q"}, "curl"},
        {"unclosed bracket", {"curl", "http://[::1"}, "curl"},
        {"bad byte in bracket", {"curl", "http://[::1%eth0]"}, "curl"},

        // Origin walk.
        {"layout folders passed over", {"node", "/w/shop/dist/server/x.js"}, "node x.js", "shop"},
        {"version and hidden folders", {"node", "/w/shop/1.2.3/.next/x.js"}, "node x.js", "shop"},
        {"three layout levels", {"node", "/w/shop/lib/dist/out/x.js"}, "node x.js", "shop"},
        {"four layout levels", {"node", "/w/shop/src/lib/dist/out/x.js"}, "node x.js"},
        {"shared folder stops", {"node", "/usr/lib/x.js"}, "node x.js"},
        {"tmp stops", {"node", "/tmp/x.js"}, "node x.js"},
        {"doubled slashes", {"node", "/w/shop//dist//x.js"}, "node x.js", "shop"},
        {"relative project", {"node", "proj/x.js"}, "node x.js", "proj"},
        {"script at the root", {"node", "/x.js"}, "node x.js"},
        {"node_modules holding the script", {"node", "/w/proj/node_modules/x.js"}, "node x.js", "proj"},
        {"node_modules only at a component start", {"node", "/w/proj/my_node_modules/lib/x.js"}, "node x.js",
         "my_node_modules"},
        {"node module after hidden folders", {"node", "/w/app/node_modules/.cache/pkg/i.js"}, "node i.js", "pkg"},
        {"versioned store path, no script",
         {"node", "/w/app/node_modules/.pnpm/x@1.0.0/node_modules/x/lib/i.js"}, "node", "x"},
        {"origin set once", {"node", "/w/app/node_modules/@s/p@1", "/w/shop/x.js"}, "node x.js", "@s"},
        {"origin only from a whole argument", {"node", "/w/shop/x.js --inspect"}, "node x.js --inspect"},
        {"origin never from argument 0", {"node /w/shop/x.js"}, "node x.js"},
        {"secret-looking origin", {"node", "/w/ABCDEFGHIJKLMNOPQRSTUVWX12/x.js"}, "node x.js"},
        {"origin of 97 bytes", {"node", "/w/" + rep('p', 97) + "/x.js"}, "node x.js"},
        {"origin of 96 bytes", {"node", "/w/" + rep('p', 96) + "/x.js"}, "node x.js", rep('p', 96)},
        {"origin fills its buffer", {"node", "/w/shop/x.js"}, "node x.js", "", "/usr/bin/prog", 512, 4},
        {"origin just fits", {"node", "/w/shop/x.js"}, "node x.js", "shop", "/usr/bin/prog", 512, 5},
        {"origin buffer of one byte", {"node", "/w/shop/x.js"}, "node x.js", "", "/usr/bin/prog", 512, 1},
        {"no origin buffer", {"node", "/w/shop/x.js"}, "node x.js", "", "/usr/bin/prog", 512, 0},

        // Program word and editor host.
        {"executable path with spaces", {"/opt/My App/bin/my app", "--stdio"}, "my_app --stdio", "",
         "/opt/My App/bin/my app"},
        {"same text but not the executable", {"/opt/My App/bin/my app"}, "My my", "", "/opt/other"},
        {"editor host, odd name, long title, long number",
         {"X Helper (Plugin): extension-host (ms-python.python) " + rep('a', 70) + " [1234567]"},
         "extension-host:ms-python-python:" + rep('a', 64) + ":123456"},
        {"editor host with a secret-looking title",
         {"Code Helper (Plugin): extension-host (user) ABCDEFGHIJKLMNOP0123456789 [1]"}, "Code"},
        {"editor host name too long",
         {"Code Helper (Plugin): extension-host (" + rep('n', 25) + ") shop [1]"}, "Code"},
        {"editor host without a number", {"Code Helper (Plugin): extension-host (user) shop [x]"}, "Code"},
        // Linux editors show the host's title as their rewritten argument area.
        {"Linux host title", {"extension-host (user) my shop [12-3]"}, "extension-host:user:my_shop:12", "",
         "/usr/share/code/code"},
        {"Linux host title behind the program's name", {"cursor: extension-host (agent-exec) api.v2 [7]", "--x"},
         "extension-host:agent-exec:api.v2:7", "", "/opt/cursor/cursor"},
        {"Linux host title with a secret-looking title",
         {"extension-host (user) ABCDEFGHIJKLMNOP0123456789 [1]"}, "extension-host"},
        {"title form only at the start", {"my extension-host (user) shop [1]"}, "my"},

        // Word and output bounds.
        {"1023-byte word is examined", {"npx", "bearer" + rep('a', 1017), "cowsay", "lodash"}, "npx lodash"},
        {"1024-byte word is not", {"npx", "bearer" + rep('a', 1018), "cowsay", "lodash"}, "npx cowsay"},
        {"long value still ends its argument",
         {"node", "--header", rep('v', 1100) + " /w/leak/leak.js", "/w/b/x.js"}, "node x.js", "b"},
        {"empty arguments", {"node", "", "", "/w/shop/x.js"}, "node x.js", "shop"},
        {"sixteen tokens at most", sixteenFlags, sixteenTokens},
        {"overflowing token skipped, later one fits",
         {"node", "/w/p/averylongscriptname.js", "--stdio"}, "node --stdio", "p", "/usr/bin/prog", 16},
        {"token of exactly the room left", {"node", "--stdio"}, "node --stdio", "", "/usr/bin/prog", 13},
        {"one byte short", {"node", "--stdio"}, "node", "", "/usr/bin/prog", 12},
        {"summary buffer of one byte", {"node", "serve"}, "", "", "/usr/bin/prog", 1},
        {"token too long for any buffer", {"npx", rep('a', 215)}, "npx"},
        {"longest token", {"npx", rep('a', 214)}, "npx " + rep('a', 214)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = redact(buildArea(c.args, c.exe), c.summaryCap, c.originCap);
        EXPECT_EQ(out.summary, c.summary);
        EXPECT_EQ(out.returned, c.summary.size());
        EXPECT_EQ(out.origin, c.origin);
    }
}

TEST(Redact, MalformedAreas)
{
    const std::vector<std::string> nodeShop = {"node", "/w/shop/x.js"};
    struct Raw {
        const char *name;
        std::string area;
        std::string summary;
        std::string origin = {};
    };
    const std::vector<Raw> cases = {
        {"empty", std::string(), ""},
        {"shorter than a count", std::string("\x01\0\0", 3), ""},
        {"count only", buildArea({}, "", 1).substr(0, 4), ""},
        {"no NUL after the path", buildArea({}, "/bin/node", 1).substr(0, 4 + 9), ""},
        {"path and padding only", buildArea({}, "/bin/node", 3), ""},
        {"count of zero", buildArea(nodeShop, "/bin/node", 0), ""},
        {"count above 4096", buildArea(nodeShop, "/bin/node", 4097), ""},
        {"count of 4096", buildArea(nodeShop, "/bin/node", 4096), "node x.js", "shop"},
        {"negative count", buildArea(nodeShop, "/bin/node", -1), ""},
        {"count beyond the arguments", buildArea(nodeShop, "/bin/node", 9), "node x.js", "shop"},
        {"environment after the arguments is never read",
         buildArea({"node"}, "/bin/node", 1, true, std::string("/w/env/leak.js\0", 15)), "node"},
        {"last argument without NUL", buildArea(nodeShop, "/bin/node", 2, false), "node x.js", "shop"},
    };
    for (const Raw &c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = redact(c.area);
        EXPECT_EQ(out.summary, c.summary);
        EXPECT_EQ(out.returned, c.summary.size());
        EXPECT_EQ(out.origin, c.origin);
    }
}

TEST(Redact, BuffersAndPlainForm)
{
    const std::string area = buildArea({"node", "/w/shop/x.js"});

    // No summary buffer or capacity: nothing written there, origin still emptied.
    char origin[8] = "stale";
    EXPECT_EQ(vq_redact_args_origin(area.data(), area.size(), nullptr, 64, origin, sizeof origin), 0u);
    EXPECT_STREQ(origin, "");
    char summary[4] = {'a', 'b', 'c', 'd'};
    std::strcpy(origin, "stale");
    EXPECT_EQ(vq_redact_args_origin(area.data(), area.size(), summary, 0, origin, sizeof origin), 0u);
    EXPECT_EQ(std::memcmp(summary, "abcd", 4), 0);
    EXPECT_STREQ(origin, "");
    EXPECT_EQ(vq_redact_args_origin(nullptr, 0, summary, sizeof summary, nullptr, 0), 0u);
    EXPECT_STREQ(summary, "");

    char plain[64];
    EXPECT_EQ(vq_redact_args(area.data(), area.size(), plain, sizeof plain), 9u);
    EXPECT_STREQ(plain, "node x.js");
}

// Random areas: whatever the bytes, the output stays within its bounds and is
// made only of whole tokens.
TEST(Redact, RandomAreasStayBounded)
{
    std::mt19937 rng(20240611u);
    const std::vector<std::string> pieces = {
        "node", "npx", "npm", "exec", "x", "-m", "--port", "--port=", "--token", "-H", "--stdio", "Bearer",
        "Basic", "://", "http://", "[", "]", "@", "@acme/", "/", "//", "node_modules/", "=", ".js", ".",
        "Helper (Plugin): extension-host (", "extension-host (", ": extension-host (", ")", " [", "12", " ",
        "\t", "\n", "Users", "home", "dist",
        "ABCDEFGHIJKLMNOPQRSTUVWX12", "0123456789abcdef0123456789", std::string(1, '\0')};
    const std::vector<size_t> summaryCaps = {0, 1, 2, 7, 16, 64, 512};
    const std::vector<size_t> originCaps = {0, 1, 2, 5, 128};
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };

    for (int round = 0; round < 4000; ++round) {
        std::string area;
        if (round % 2 == 0) {
            std::vector<std::string> args(pick(8));
            for (auto &arg : args) {
                const size_t parts = pick(12);
                for (size_t i = 0; i < parts; ++i) {
                    const size_t kind = pick(10);
                    if (kind < 7)
                        arg += pieces[pick(pieces.size())];
                    else if (kind < 9)
                        arg.push_back(char(pick(256)));
                    else
                        arg += std::string(1018 + pick(10), char('a' + pick(26)));
                }
            }
            const int32_t count = pick(8) == 0 ? int32_t(rng()) : int32_t(args.size());
            area = buildArea(args, pick(2) ? "/usr/bin/node" : "", count, pick(4) != 0);
        } else {
            area.resize(pick(600));
            for (char &c : area)
                c = char(pick(256));
            if (area.size() >= 4 && pick(2)) {
                const int32_t n = int32_t(pick(10));
                std::memcpy(area.data(), &n, sizeof n);
            }
        }
        const size_t summaryCap = summaryCaps[pick(summaryCaps.size())];
        const size_t originCap = originCaps[pick(originCaps.size())];
        SCOPED_TRACE(round);
        const Output out = redact(area, summaryCap, originCap);

        ASSERT_EQ(out.returned, out.summary.size());
        if (summaryCap > 0) {
            ASSERT_LT(out.summary.size(), summaryCap);
        }
        size_t tokens = 0, tokenLength = 0;
        for (size_t i = 0; i < out.summary.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(out.summary[i]);
            if (c == ' ') {
                ASSERT_GT(tokenLength, 0u) << "empty token in \"" << out.summary << "\"";
                tokenLength = 0;
                continue;
            }
            ASSERT_TRUE(isTokenChar(c)) << "byte " << int(c) << " in \"" << out.summary << "\"";
            if (tokenLength++ == 0)
                ++tokens;
            ASSERT_LE(tokenLength, 214u);
        }
        ASSERT_TRUE(out.summary.empty() || out.summary.back() != ' ');
        ASSERT_LE(tokens, 16u);

        ASSERT_LE(out.origin.size(), 96u);
        if (!out.origin.empty()) {
            ASSERT_LT(out.origin.size(), originCap);
        }
        for (const char c : out.origin)
            ASSERT_TRUE(isTokenChar(static_cast<unsigned char>(c)));
    }
}

} // namespace
