// logdesk-report's command line as a script sees it: for each option and
// each kind of bad argument, the program's standard output, standard error
// and exit status, compared byte for byte with the files under
// tests/cli/approvals/. Run with LOGDESK_UPDATE_APPROVALS=1 to write the
// files from the program instead (and to remove those of cases gone), then
// read the diff before committing it.
//
// No case reaches the network: verification asks 127.0.0.1:1, where nothing
// answers, and the range update fetches every source from there too.
#include "core/input/input_fixtures.h"
#include "core/verify/crawler_ranges.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace logdesk {
namespace {

using testing::ReadFileBytes;
using testing::ScratchFolder;

// One run of the program. In the arguments and in what the run wrote,
// {dir} stands for the case's scratch folder, which holds x.log.
struct ApprovalCase {
    ApprovalCase(std::string caseName, std::vector<std::string> arguments,
                 std::string input = {}, std::string written = {})
        : name(std::move(caseName)), args(std::move(arguments)), standardInput(std::move(input)),
          writtenFile(std::move(written)) {}
    std::string name; // the file's name under approvals/, without .txt
    std::vector<std::string> args;
    std::string standardInput;
    std::string writtenFile; // a file under {dir} the run writes, shown too
    // Files put in {dir} beside x.log: (name, bytes).
    std::vector<std::pair<std::string, std::string>> files{};
};

// The case with these files in its folder.
ApprovalCase With(ApprovalCase c, std::vector<std::pair<std::string, std::string>> files) {
    c.files = std::move(files);
    return c;
}

// A failing case is named, not dumped as bytes.
void PrintTo(const ApprovalCase& c, std::ostream* os) {
    *os << c.name;
}

// Crawlers of both catalogues, a client behind a proxy, two days.
const std::string kLog =
    "#Fields: date time cs-uri-stem c-ip cs(User-Agent) cs(X-Forwarded-For) sc-status\r\n"
    "2013-05-01 00:00:01 /a 66.249.66.1 Googlebot/2.1 - 200\r\n"
    "2013-05-01 00:00:02 /b 10.0.0.2 Baiduspider 203.0.113.9 404\r\n"
    "2013-05-01 00:00:03 /c 10.0.0.3 Mozilla 203.0.113.9 200\r\n"
    "2013-05-02 00:00:04 /a 10.0.0.4 AhrefsBot - 301\r\n"
    "2013-05-02 00:00:05 /a 10.0.0.5 bingbot - 200\r\n"
    "2013-05-02 00:00:06 /b 10.0.0.5 GPTBot - 200\r\n";

const std::string kLogPath = "{dir}/x.log";

// What the site owners' pages count by: times (one not a number), bytes,
// queries, statuses that change, and directories two deep.
const std::string kSeoLog =
    "#Fields: date cs-uri-stem cs-uri-query sc-status cs(User-Agent) time-taken sc-bytes\r\n"
    "2013-05-01 /news/a.htm - 200 Baiduspider 120 5000\r\n"
    "2013-05-01 /news/a.htm - 404 Baiduspider 15 300\r\n"
    "2013-05-02 /news/2013/b.htm id=7 200 Baiduspider 80 4000\r\n"
    "2013-05-02 /index.htm - 200 Googlebot/2.1 - 2000\r\n"
    "2013-05-03 /news/a.htm - 200 Baiduspider 30 5000\r\n"
    "2013-05-03 /shop/c.htm - 301 Googlebot/2.1 45 0\r\n";
const std::string kSeoPath = "{dir}/seo.log";
// Two pages the log has, one it lacks.
const std::string kSiteList = "https://www.example.com/news/a.htm\n"
                              "https://www.example.com/about.htm\n"
                              "https://www.example.com/index.htm\n";
const std::string kSiteListPath = "{dir}/urls.txt";

// A case on the site owners' log.
ApprovalCase Seo(std::string name, std::vector<std::string> args) {
    return With({std::move(name), std::move(args)},
                {{"seo.log", kSeoLog},
                 {"urls.txt", kSiteList},
                 {"more.txt", "https://www.example.com/shop/c.htm\n"},
                 {"other-host.txt", "https://shop.example.com/shop/c.htm\n"}});
}

// Verification with no name server that answers and no published ranges.
std::vector<std::string> Offline(std::vector<std::string> args) {
    const std::vector<std::string> offline = {"--dns-server", "127.0.0.1:1", "--dns-timeout",
                                              "200", "--ranges-dir", "{dir}"};
    args.insert(args.begin(), offline.begin(), offline.end());
    return args;
}

// --update-ranges with every source fetched from where nothing listens.
std::vector<std::string> UpdateOffline() {
    std::vector<std::string> args = {"--update-ranges", "--ranges-dir", "{dir}/ranges"};
    for (const RangeSource& source : RangeSources()) {
        args.push_back("--ranges-source");
        args.push_back(std::string(source.id) + "=http://127.0.0.1:1/" + std::string(source.id));
    }
    return args;
}

std::vector<ApprovalCase> Cases() {
    const std::string& log = kLogPath;
    std::vector<ApprovalCase> cases = {
        // Every option doing its work.
        {"records", {log}},
        {"records-utf8", {"--utf8", log}},
        {"records-columns-all", {"--columns", "all", "--utf8", log}},
        {"records-columns-default", {"--columns", "default", "--utf8", log}},
        {"records-standard-input", {"--utf8", "-"}, kLog},
        {"records-sort", {"--sort", "3", "--utf8", log}},
        {"records-sort-record-number", {"--sort", "0", "--utf8", log}},
        {"records-sort-no-such-column", {"--sort", "99", log}},
        {"records-output-csv", {"--output", "{dir}/out.csv", log}, {}, "out.csv"},
        {"records-output-txt", {"--output", "{dir}/out.txt", "--utf8", log}, {}, "out.txt"},
        {"records-output-is-the-log", {"--output", log, log}},
        {"records-threads-1", {"--threads", "1", "--utf8", log}},
        {"records-threads-1024", {"--threads", "1024", "--utf8", log}},
        {"records-folder", {"--utf8", "{dir}"}},
        {"page-spiders", {"--page", "spiders", "--utf8", log}},
        {"page-spiders-crawlers-classic", {"--page", "spiders", "--crawlers", "classic", "--utf8",
                                           log}},
        {"page-spiders-crawlers-all", {"--page", "spiders", "--crawlers", "all", "--utf8", log}},
        {"page-spider-traffic", {"--page", "spider-traffic", "--utf8", log}},
        {"page-spider-days", {"--page", "spider-days", "--utf8", log}},
        {"page-urls", {"--page", "urls", "--utf8", log}},
        {"page-urls-sort-desc", {"--page", "urls", "--sort", "1", "--desc", "--utf8", log}},
        {"page-urls-spider", {"--page", "urls", "--spider", "百度", "--utf8", log}},
        {"page-urls-spider-not-in-log", {"--page", "urls", "--spider", "nope", log}},
        {"page-ips", {"--page", "ips", "--utf8", log}},
        {"page-ips-stream", {"--page", "ips", "--stream", "--utf8", log}},
        {"page-ips-client-ip-field", {"--page", "ips", "--client-ip-field", "X-Forwarded-For",
                                      "--utf8", log}},
        {"page-ips-client-ip-field-not-in-log", {"--page", "ips", "--client-ip-field", "X-Real-IP",
                                                 log}},
        {"page-status", {"--page", "status", "--utf8", log}},
        {"page-status-spider", {"--page", "status", "--spider", "谷歌", "--utf8", log}},
        {"page-verify", Offline({"--page", "verify", "--utf8", log})},
        {"page-verify-stream", Offline({"--page", "verify", "--stream", "--utf8", log})},
        Seo("page-timing", {"--page", "timing", "--utf8", kSeoPath}),
        Seo("page-timing-spider", {"--page", "timing", "--spider", "百度", "--utf8", kSeoPath}),
        Seo("page-timing-stream", {"--page", "timing", "--stream", "--utf8", kSeoPath}),
        {"page-timing-without-time-taken", {"--page", "timing", "--utf8", log}},
        Seo("page-sections", {"--page", "sections", "--utf8", kSeoPath}),
        Seo("page-flapping", {"--page", "flapping", "--utf8", kSeoPath}),
        Seo("page-coverage", {"--page", "coverage", "--urls", kSiteListPath, "--utf8", kSeoPath}),
        Seo("page-coverage-spider", {"--page", "coverage", "--spider", "百度", "--urls",
                                     kSiteListPath, "--urls", "{dir}/more.txt", "--utf8", kSeoPath}),
        Seo("page-coverage-unreadable-list", {"--page", "coverage", "--urls", "{dir}/gone.txt",
                                              kSeoPath}),
        // A list naming two hosts needs --host; the other host's entry is left out.
        Seo("page-coverage-two-hosts", {"--page", "coverage", "--urls", kSiteListPath, "--urls",
                                        "{dir}/other-host.txt", kSeoPath}),
        Seo("page-coverage-host", {"--page", "coverage", "--urls", kSiteListPath, "--urls",
                                   "{dir}/other-host.txt", "--host", "WWW.example.com", "--utf8",
                                   kSeoPath}),
        Seo("page-coverage-host-not-listed", {"--page", "coverage", "--urls", kSiteListPath,
                                              "--host", "example.org", kSeoPath}),
        {"host-without-urls", {"--page", "urls", "--host", "www.example.com", log}},
        Seo("page-flapping-spider", {"--page", "flapping", "--spider", "谷歌", "--utf8", kSeoPath}),
        Seo("page-sections-depth-2", {"--page", "sections", "--depth", "2", "--spider", "百度",
                                      "--utf8", kSeoPath}),
        {"block-rules-list", Offline({"--block-rules", "list", log})},
        {"block-rules-iis-shared", Offline({"--block-rules", "iis", "--block-shared", log})},
        {"block-rules-powershell", Offline({"--block-rules", "powershell", "--page", "verify",
                                            log})},
        {"block-rules-appcmd", Offline({"--block-rules", "appcmd", log})},
        {"update-ranges", UpdateOffline()},
        {"help", {"--help"}},
        {"help-short", {"-h", log}},
        {"help-ends-the-parse", {"--help", "--no-such-option"}},
        {"missing-log-file", {"{dir}/gone.log"}},
        {"value-that-looks-like-an-option", {"--output", "--utf8", log}},

        // Bad arguments, in the order the parser meets them.
        {"no-arguments", {}},
        {"no-log-file", {"--page", "ips", "--utf8"}},
        {"unknown-option", {"--no-such-option", log}},
        {"unknown-short-option", {"-x", log}},
        {"unknown-option-with-control-bytes", {"--\x1b[31m", log}},
        {"unknown-option-after-a-bad-value", {"--threads", "0", "--no-such-option", log}},
        {"bad-value-after-an-unknown-option", {"--no-such-option", "--threads", "0", log}},
        {"page-unknown", {"--page", "nope", log}},
        {"page-unknown-with-control-bytes", {"--page", "a\nb", log}},
        {"columns-bad", {"--columns", "some", log}},
        {"crawlers-bad", {"--crawlers", "every", log}},
        {"sort-negative", {"--sort", "-1", log}},
        {"sort-not-a-number", {"--sort", "one", log}},
        {"sort-too-large", {"--sort", "100001", log}},
        {"threads-0", {"--threads", "0", log}},
        {"threads-1025", {"--threads", "1025", log}},
        {"threads-not-a-number", {"--threads", "2x", log}},
        {"threads-sign", {"--threads", "+2", log}},
        {"threads-empty", {"--threads", "", log}},
        {"threads-ten-digits", {"--threads", "0000000001", log}},
        {"dns-timeout-0", {"--dns-timeout", "0", log}},
        {"dns-timeout-too-long", {"--dns-timeout", "600001", log}},
        {"dns-server-bad", {"--page", "verify", "--dns-server", "dns.example:53", log}},
        {"dns-server-empty", {"--page", "verify", "--dns-server", "", log}},
        {"block-rules-bad", {"--block-rules", "nginx", log}},
        {"client-ip-field-empty", {"--page", "ips", "--client-ip-field", "", log}},
        {"depth-bad", {"--page", "sections", "--depth", "3", log}},
        {"ranges-source-no-equals", {"--update-ranges", "--ranges-source", "googlebot"}},
        {"ranges-source-unknown-id", {"--update-ranges", "--ranges-source", "nope=http://x/"}},

        // Options that do not go together, in the order they are checked.
        {"update-ranges-with-a-log", {"--update-ranges", "--ranges-dir", "{dir}", log}},
        {"update-ranges-with-a-page", {"--update-ranges", "--ranges-dir", "{dir}", "--page",
                                       "records"}},
        {"update-ranges-with-block-rules", {"--update-ranges", "--block-rules", "list"}},
        {"update-ranges-before-no-log", {"--update-ranges", "--desc", "--ranges-dir", "{dir}",
                                         log}},
        {"desc-without-sort", {"--desc", log}},
        {"desc-without-sort-before-no-log", {"--desc"}},
        {"block-shared-without-block-rules", {"--block-shared", log}},
        {"block-rules-with-another-page", {"--block-rules", "list", "--page", "ips", log}},
        {"block-rules-with-sort", {"--block-rules", "list", "--sort", "1", log}},
        {"block-rules-page-before-sort", {"--block-rules", "list", "--page", "ips", "--sort",
                                          "1", log}},
        {"client-ip-field-on-records", {"--client-ip-field", "X-Forwarded-For", log}},
        {"client-ip-field-on-spiders", {"--page", "spiders", "--client-ip-field",
                                        "X-Forwarded-For", log}},
        {"client-ip-field-with-stream", {"--page", "ips", "--stream", "--client-ip-field",
                                         "X-Forwarded-For", log}},
        {"stream-records", {"--stream", log}},
        {"spider-on-records", {"--spider", "百度", log}},
        {"spider-on-spider-days", {"--page", "spider-days", "--spider", "百度", log}},
        {"spider-with-block-rules", {"--block-rules", "list", "--spider", "百度", log}},
        {"locate-on-records", {"--locate", "{dir}/city.mmdb", log}},
        {"locate-on-urls", {"--page", "urls", "--locate", "{dir}/city.mmdb", log}},
        {"locate-with-update-ranges", {"--update-ranges", "--ranges-dir", "{dir}", "--locate",
                                       "{dir}/city.mmdb"}},
        {"locate-empty", {"--page", "ips", "--locate", "", log}},
        {"locate-missing-database", {"--page", "ips", "--locate", "{dir}/none.mmdb", log}},
        {"locate-log-as-database", {"--page", "ips", "--locate", log, log}},
        {"depth-on-another-page", {"--page", "urls", "--depth", "2", log}},
        {"coverage-without-urls", {"--page", "coverage", log}},
        {"urls-on-another-page", {"--page", "urls", "--urls", "{dir}/x.log", log}},
        {"update-ranges-with-html", {"--update-ranges", "--ranges-dir", "{dir}", "--html",
                                     "{dir}/r.html"}},
        {"html-with-a-page", {"--html", "{dir}/r.html", "--page", "urls", log}},
        {"html-with-output", {"--html", "{dir}/r.html", "--output", "{dir}/r.csv", log}},
        {"html-empty", {"--html", "", log}},
        {"html-is-the-log", {"--html", log, log}},

        // The ClickHouse server's options, none of which gets to a server.
        {"to-not-clickhouse", {"--to", "mysql", "http://127.0.0.1:1/", log}},
        {"to-without-url", {log, "--to", "clickhouse"}},
        {"to-url-with-password", {"--to", "clickhouse", "http://loader:s3cret@127.0.0.1:1/", log}},
        {"to-url-not-http", {"--to", "clickhouse", "ftp://127.0.0.1:1/", log}},
        {"to-with-a-page", {"--to", "clickhouse", "http://127.0.0.1:1/", "--page", "ips", log}},
        {"to-with-since", {"--to", "clickhouse", "http://127.0.0.1:1/", "--since", "2013-05-01",
                           log}},
        {"to-with-html", {"--to", "clickhouse", "http://127.0.0.1:1/", "--html", "{dir}/r.html",
                          log}},
        {"to-without-log", {"--to", "clickhouse", "http://127.0.0.1:1/"}},
        {"to-standard-input", {"--to", "clickhouse", "http://127.0.0.1:1/", "-"}, kLog},
        {"to-and-from", {"--to", "clickhouse", "http://127.0.0.1:1/", "--from", "clickhouse",
                         "http://127.0.0.1:1/", log}},
        {"from-with-a-log", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page", "ips", log}},
        {"from-without-page", {"--from", "clickhouse", "http://127.0.0.1:1/"}},
        {"from-records", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page", "records"}},
        {"from-timing", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page", "timing"}},
        {"from-spider-on-spider-days", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page",
                                        "spider-days", "--spider", "百度"}},
        {"table-bad", {"--to", "clickhouse", "http://127.0.0.1:1/", "--table", "a;DROP", log}},
        {"table-without-server", {"--table", "logs", log}},
        {"since-bad", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page", "ips", "--since",
                       "2013-5-1"}},
        {"until-bad", {"--from", "clickhouse", "http://127.0.0.1:1/", "--page", "ips", "--until",
                       "2013-02-30"}},
    };
    // A value-taking option last on the line.
    for (const char* option :
         {"--page", "--columns", "--output", "--sort", "--threads", "--dns-timeout", "--dns-server",
          "--block-rules", "--client-ip-field", "--ranges-dir", "--ranges-source", "--crawlers",
          "--spider", "--locate", "--depth", "--urls", "--host", "--html", "--to", "--from",
          "--table", "--since", "--until"}) {
        cases.push_back({std::string("needs-value-") + (option + 2), {log, option}});
    }
    return cases;
}

const std::filesystem::path kApprovals = LOGDESK_APPROVALS_DIR;

bool Updating() {
    const char* update = std::getenv("LOGDESK_UPDATE_APPROVALS");
    return update != nullptr && std::string(update) == "1";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The length of the well-formed UTF-8 sequence at `at` that is not a
// control character; 0 for any other byte.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const unsigned second = byte(at + 1);
    const bool overlong = (lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90);
    const bool beyond = (lead == 0xED && second >= 0xA0) || (lead == 0xF4 && second >= 0x90);
    const bool c1 = lead == 0xC2 && second < 0xA0;
    return overlong || beyond || c1 ? 0 : length;
}

// The bytes as readable text that tells every two byte strings apart: line
// feeds stay (unless `lineFeeds` is false), UTF-8 stays, a backslash is
// doubled, and every other byte (the CR of CRLF, GBK, control characters) is
// written as an escape. Text that does not end in a line feed ends in a
// marked one.
std::string Visible(const std::string& bytes, bool lineFeeds = true) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\n' && !lineFeeds) {
            text += "\\n";
        } else if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            text += static_cast<char>(c);
        } else if (const std::size_t length = Utf8Length(bytes, i); length > 0) {
            text += bytes.substr(i, length);
            i += length;
            continue;
        } else {
            text += {'\\', 'x', digits[c >> 4], digits[c & 15]};
        }
        ++i;
    }
    if (lineFeeds && !text.empty() && text.back() != '\n') {
        text += "\\ (no line feed at the end)\n";
    }
    return text;
}

// What a run did; the scratch folder's path shown as {dir}.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program in `dir` with `input` on its standard input. A run that
// hangs is ended by SIGALRM, which the status then shows.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input,
                      const std::string& dir) {
    // Outside `dir`, which an input may name.
    const ScratchFolder io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    std::ofstream(inPath, std::ios::binary) << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        ::alarm(30);
        std::string program = LOGDESK_REPORT_BINARY;
        std::vector<std::string> copies = args;
        std::vector<char*> argv = {program.data()};
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFileBytes(outPath);
    run.err = ReadFileBytes(errPath);
    return run;
}

std::string Shown(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        const bool plain = !arg.empty() && arg.find_first_of(" '\"\\") == std::string::npos;
        line += " " + (plain ? arg : "'" + Replaced(arg, "'", "'\\''") + "'");
    }
    return line;
}

// The approval file's text for the case: the command, the status and every
// output.
std::string Approval(const ApprovalCase& c) {
    ScratchFolder folder;
    const std::string& dir = folder.path();
    folder.write("x.log", kLog);
    for (const auto& [name, bytes] : c.files) {
        folder.write(name, bytes);
    }
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        arg = Replaced(arg, "{dir}", dir);
    }
    const ProgramRun run = RunProgram(args, c.standardInput, dir);
    std::string text = "logdesk-report" + Visible(Shown(c.args), false) + "\n" + "exit status: " +
                       std::to_string(run.status) + "\n";
    const auto section = [&](const std::string& title, const std::string& bytes) {
        text += "--- " + title + "\n" + Visible(Replaced(bytes, dir, "{dir}"));
    };
    // The time a refused connection took, in the fetcher's words, is the
    // machine's and not the program's.
    static const std::regex milliseconds("after [0-9]+ ms");
    const std::string messages = std::regex_replace(run.err, milliseconds, "after {n} ms");
    if (!c.standardInput.empty()) {
        section("standard input", c.standardInput);
    }
    section("standard output", run.out);
    section("standard error", messages);
    if (!c.writtenFile.empty()) {
        section("{dir}/" + c.writtenFile, ReadFileBytes(folder / c.writtenFile));
    }
    return text;
}

class ReportApprovalTest : public ::testing::TestWithParam<ApprovalCase> {};

TEST_P(ReportApprovalTest, RunMatchesItsApprovalFile) {
    const ApprovalCase& c = GetParam();
    const std::filesystem::path file = kApprovals / (c.name + ".txt");
    const std::string actual = Approval(c);
    if (Updating()) {
        std::filesystem::create_directories(kApprovals);
        std::ofstream(file, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(file))
        << file << " is missing; run with LOGDESK_UPDATE_APPROVALS=1 to write it";
    EXPECT_EQ(actual, ReadFileBytes(file.string())) << "approval file " << file;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportApprovalTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ApprovalCase>& param) {
                             std::string name = param.param.name;
                             const auto other = [](char c) {
                                 return std::isalnum(static_cast<unsigned char>(c)) == 0;
                             };
                             std::replace_if(name.begin(), name.end(), other, '_');
                             return name;
                         });

// Every file is some case's, so that a case renamed or dropped leaves no
// file behind that nothing checks; each name is used once.
TEST(ReportApprovalFilesTest, EachFileBelongsToOneCase) {
    std::set<std::string> names;
    for (const ApprovalCase& c : Cases()) {
        EXPECT_TRUE(names.insert(c.name + ".txt").second) << "two cases named " << c.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(kApprovals)) {
        const std::string name = entry.path().filename().string();
        if (names.count(name) == 0) {
            if (Updating()) {
                std::filesystem::remove(entry.path());
            } else {
                ADD_FAILURE() << entry.path() << " belongs to no case";
            }
        }
    }
}

} // namespace
} // namespace logdesk
