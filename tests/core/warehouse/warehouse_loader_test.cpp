#include "core/input/name_order.h"
#include "core/logimport/log_importer.h"
#include "core/warehouse/data_lines.h"
#include "core/warehouse/record_rows.h"
#include "core/warehouse/warehouse_loader.h"
#include "core/warehouse/warehouse_schema.h"
#include "support/clickhouse_server.h"
#include "support/file_test_support.h"
#include "support/warehouse_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace logdesk {
namespace {

using testing::Ask;
using testing::ClickHouseTestServer;
using testing::CountedRows;
using testing::StoredRows;
using testing::WarehouseLog;
using testing::WarehouseLogLines;
using testing::WriteBytes;

// ---------------------------------------------------------------------------
// Without a server

TEST(WarehouseRows, TypedValuesOnlyForTheirExactText) {
    EXPECT_EQ(TypedValue(CellType::Date, "1970-01-02"), 1u);
    EXPECT_EQ(TypedValue(CellType::Date, "2024-02-29"), 19782u);
    EXPECT_EQ(TypedValue(CellType::Date, "2105-12-31"), 49672u);
    for (const char* odd : {"1970-01-01", "2023-02-29", "2024-13-01", "2024-1-01", "", "-",
                            "2106-01-01", "2024-03-01 "}) {
        EXPECT_FALSE(TypedValue(CellType::Date, odd)) << odd;
    }
    EXPECT_EQ(TypedValue(CellType::Time, "23:59:59"), 86399u);
    for (const char* odd : {"24:00:00", "7:00:00", "12:00:60", "12:00:00.5", ""}) {
        EXPECT_FALSE(TypedValue(CellType::Time, odd)) << odd;
    }
    EXPECT_EQ(TypedValue(CellType::UInt16, "65535"), 65535u);
    EXPECT_EQ(TypedValue(CellType::UInt16, "0"), 0u);
    for (const char* odd : {"65536", "0200", "-", "", "+1", "1 "}) {
        EXPECT_FALSE(TypedValue(CellType::UInt16, odd)) << odd;
    }
    EXPECT_EQ(TypedValue(CellType::UInt64, "18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(TypedValue(CellType::UInt64, "18446744073709551616"));
}

TEST(WarehouseRows, TabSeparatedEscapesRoundTrip) {
    const std::string nasty = std::string("a\tb\nc\\d'e\r\bf\fg") + '\0' + "\xD6\xD0";
    std::string out;
    AppendTsvText(nasty, out);
    EXPECT_EQ(out.find('\t'), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(UnescapeTabSeparated(out), nasty);
    const std::vector<std::string> cells =
        SplitTabSeparatedLine(out + "\t\t" + out);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0], nasty);
    EXPECT_EQ(cells[1], "");
    EXPECT_EQ(cells[2], nasty);
}

// The lines DataLines gives must be those the importer makes records of.
TEST(WarehouseDataLines, FindsTheImportersRecords) {
    std::mt19937 random(7);
    const char pieces[] = {'a', ' ', '#', '\n', '\r', '\0', '\x1A', 'b'};
    for (int round = 0; round < 400; ++round) {
        std::string text = "#Fields: date c-ip\n";
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) {
            text += pieces[random() % sizeof pieces];
        }
        const Result<LogImport> imported = ImportLogBytes(text);
        ASSERT_TRUE(imported);
        DataLines lines;
        // In pieces, as an import's reads come.
        for (std::size_t at = 0; at < text.size(); at += 7) {
            lines.feed(std::string_view(text).substr(at, 7));
        }
        lines.finish();
        ASSERT_EQ(lines.lines().size(), imported->table.rowCount()) << ::testing::PrintToString(text);
        for (std::uint32_t r = 0; r < imported->table.rowCount(); ++r) {
            // The record's first cell starts where its line does.
            const std::string_view cell = imported->table.cell(RowIndex{r}, ColumnIndex{1});
            const std::string_view from = std::string_view(text).substr(lines.starts()[r]);
            EXPECT_TRUE(from.starts_with(cell)) << ::testing::PrintToString(text) << " record " << r;
            std::uint32_t lineFeeds = 0;
            for (std::uint64_t i = 0; i < lines.starts()[r]; ++i) {
                lineFeeds += text[i] == '\n';
            }
            EXPECT_EQ(lines.lines()[r], lineFeeds + 1);
        }
    }
}

TEST(WarehouseDataLines, TellsAnUnfinishedLastLine) {
    for (const auto& [text, unfinished] :
         std::vector<std::pair<std::string, bool>>{{"#Fields: a\nx\ny", true},
                                                   {"#Fields: a\nx\ny\n", false},
                                                   {"#Fields: a\nx\ny\r\n", false},
                                                   {"#Fields: a\nx\n#Date", false},
                                                   {std::string("#Fields: a\nx") + '\0', false}}) {
        DataLines lines;
        lines.feed(text);
        lines.finish();
        EXPECT_EQ(lines.lastUnfinished(), unfinished) << ::testing::PrintToString(text);
    }
}

TEST(WarehouseSourceKey, SortsAsFilesAreRead) {
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"b/EX240301.log", ""}, {"a/ex240301.log", ""},  {"a/ex240302.log", ""},
        {"u_ex240301.log", ""}, {"z/ex24.zip", "b.log"}, {"z/ex24.zip", "A.log"},
        {"ex24.log", ""},       {"ex2.log", ""},         {"x/Ex240301.log", ""}};
    for (const auto& [pathA, memberA] : sources) {
        for (const auto& [pathB, memberB] : sources) {
            const bool keyLess = SourceKey(pathA, memberA) < SourceKey(pathB, memberB);
            const bool readFirst = pathA != pathB ? NameOrderLess(pathA, pathB)
                                                  : NameOrderLess(memberA, memberB);
            EXPECT_EQ(keyLess, readFirst) << pathA << ":" << memberA << " " << pathB << ":"
                                          << memberB;
        }
    }
}

TEST(WarehouseSchema, CreatesBothTablesUnderTheirNames) {
    const Result<WarehouseTables> named = TablesNamed("logs.iis");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->loads, "logs.iis_loads");
    const std::vector<std::string> statements = CreateStatements(*named);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_TRUE(statements[0].starts_with("CREATE TABLE IF NOT EXISTS logs.iis\n"));
    EXPECT_TRUE(statements[1].starts_with("CREATE TABLE IF NOT EXISTS logs.iis_loads\n"));
    for (const std::string& statement : statements) {
        EXPECT_EQ(statement.find("--"), std::string::npos);
        EXPECT_EQ(statement.find("logdesk_"), std::string::npos);
    }
    // Every column the loader writes is in the schema's records table.
    for (std::string_view rest = RecordColumnList(); !rest.empty();) {
        const std::size_t comma = std::min(rest.find(", "), rest.size());
        EXPECT_NE(statements[0].find("    " + std::string(rest.substr(0, comma)) + " "),
                  std::string::npos)
            << rest.substr(0, comma);
        rest.remove_prefix(std::min(rest.size(), comma + 2));
    }
    for (const char* bad : {"", "1abc", "a-b", "a.b.c", "a;DROP"}) {
        EXPECT_FALSE(TablesNamed(bad)) << bad;
    }
}

TEST(WarehouseClient, ServerUrlsNeverCarryAPassword) {
    const Result<ServerUrl> plain = ParseServerUrl("http://127.0.0.1:8123");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->url, "http://127.0.0.1:8123/");
    EXPECT_EQ(plain->user, "");
    const Result<ServerUrl> user = ParseServerUrl("http://loader%40x@127.0.0.1:8123/?database=logs");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->url, "http://127.0.0.1:8123/?database=logs");
    EXPECT_EQ(user->user, "loader@x");
    const Result<ServerUrl> secret = ParseServerUrl("http://loader:s3cret@127.0.0.1:8123/");
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().line().find("s3cret"), std::string::npos);
    EXPECT_FALSE(ParseServerUrl("ftp://127.0.0.1/"));
    EXPECT_FALSE(ParseServerUrl("http:///"));
}

// ---------------------------------------------------------------------------
// Against a server of the test's own

// One server for the suite; each test uses tables of its own.
class WarehouseServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ClickHouseTestServer::Available()) {
            return;
        }
        server_ = std::make_unique<ClickHouseTestServer>("h0rse-battery");
        if (!server_->start()) {
            server_.reset();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!ClickHouseTestServer::Available()) {
            ASSERT_FALSE(ClickHouseTestServer::Required()) << "clickhouse-server is not installed";
            GTEST_SKIP() << "clickhouse-server is not installed";
        }
        ASSERT_NE(server_, nullptr) << "the test's ClickHouse server did not start";
        if (!server_->running()) {
            ASSERT_TRUE(server_->start());
        }
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        tables_ = *TablesNamed("t_" + name);
        ClickHouseClient admin = client();
        for (const std::string& table : {tables_.records, tables_.loads}) {
            const Result<std::string> dropped = admin.query("DROP TABLE IF EXISTS " + table);
            ASSERT_TRUE(dropped) << dropped.error().line();
        }
        options_.tables = tables_;
    }

    static ClickHouseServer Server(std::string password) {
        ClickHouseServer server;
        server.url = server_->url();
        server.password = std::move(password);
        server.timeoutSeconds = 60;
        server.retry.attempts = 4;
        server.retry.firstPause = std::chrono::milliseconds(50);
        server.retry.longestPause = std::chrono::milliseconds(200);
        return server;
    }
    static ClickHouseClient client() { return ClickHouseClient(Server(server_->password())); }

    Result<LoadSummary> load(const std::vector<std::string>& paths) {
        ClickHouseClient loader = client();
        LogInputs inputs(paths);
        return LoadLogs(loader, inputs, options_);
    }
    LoadSummary loaded(const std::vector<std::string>& paths) {
        Result<LoadSummary> summary = load(paths);
        EXPECT_TRUE(summary) << (summary ? "" : summary.error().line());
        return summary ? *summary : LoadSummary{};
    }

    static inline std::unique_ptr<ClickHouseTestServer> server_;
    WarehouseTables tables_;
    LoadOptions options_;
    testing::TempFile folder_{""};
};

TEST_F(WarehouseServer, EveryRecordOnceHoweverOftenTheLogsAreLoaded) {
    const auto dir = folder_.dir();
    WriteBytes(dir / "ex240301.log", WarehouseLog(3000));
    WriteBytes(dir / "ex240302.log", WarehouseLog(2000, 3000));
    options_.batchRows = 700;
    const LoadSummary first = loaded({dir.string()});
    EXPECT_EQ(first.rows, 5000u);
    EXPECT_FALSE(first.problems);
    ClickHouseClient ask = client();
    EXPECT_EQ(CountedRows(ask, tables_), 5000u);

    // Again, and again with the files named one by one: nothing is added.
    for (int run = 0; run < 2; ++run) {
        const LoadSummary again =
            loaded(run == 0 ? std::vector<std::string>{dir.string()}
                            : std::vector<std::string>{(dir / "ex240302.log").string(),
                                                       (dir / "ex240301.log").string()});
        EXPECT_EQ(again.rows, 0u);
        for (const SourceLoad& source : again.sources) {
            EXPECT_TRUE(source.skipped) << source.source;
        }
    }
    EXPECT_EQ(CountedRows(ask, tables_), 5000u);
    EXPECT_EQ(StoredRows(ask, tables_), 5000u);
    // Each row knows its file and line: line 5 is the first record.
    EXPECT_EQ(Ask(ask, "SELECT min(line), max(line), max(record) FROM " + tables_.records +
                           " WHERE source LIKE '%ex240301.log'"),
              "5\t3004\t3000");
}

TEST_F(WarehouseServer, CellsReadBackAsLoggedInEitherFormat) {
    const auto dir = folder_.dir();
    const std::string log =
        "#Fields: date time cs-uri-stem cs-uri-query c-ip cs(User-Agent) sc-status "
        "sc-win32-status sc-bytes X-Odd\n"
        "2024-03-01 10:00:00 /a\\b 'q'=\\0 1.2.3.4 Baiduspider 200 0 0200 x\n"
        "- 24:00:00 /\xD6\xD0 - ::1 - - 4294967296 18446744073709551615\n"
        "2024-02-30 7:00:00\n";
    for (const RowFormat format : {RowFormat::TabSeparated, RowFormat::RowBinary}) {
        SCOPED_TRACE(std::string(FormatName(format)));
        options_.format = format;
        ClickHouseClient ask = client();
        ASSERT_TRUE(ask.query("DROP TABLE IF EXISTS " + tables_.records));
        ASSERT_TRUE(ask.query("DROP TABLE IF EXISTS " + tables_.loads));
        WriteBytes(dir / "odd.log", log);
        ASSERT_EQ(loaded({(dir / "odd.log").string()}).rows, 3u);
        const auto text = [](const char* column) {
            return "if(has(odd_fields, '" + std::string(column) + "'), odd_values[indexOf(odd_fields, '" +
                   column + "')], toString(" + column + "))";
        };
        const std::string rows = Ask(
            ask, "SELECT " + text("date") + ", " + text("sc_status") + ", " + text("sc_win32_status") +
                     ", " + text("sc_bytes") + ", cs_uri_stem, cs_uri_query, c_ip, crawler, " +
                     "cs_user_agent, other_fields, other_values, line FROM " + tables_.records +
                     " ORDER BY record");
        std::vector<std::vector<std::string>> cells;
        for (std::string_view rest = rows; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            cells.push_back(SplitTabSeparatedLine(rest.substr(0, end)));
            rest.remove_prefix(std::min(rest.size(), end + 1));
        }
        ASSERT_EQ(cells.size(), 3u);
        EXPECT_EQ(cells[0], (std::vector<std::string>{"2024-03-01", "200", "0", "0200", "/a\\b",
                                                      "'q'=\\0", "1.2.3.4", "百度(Baiduspider)",
                                                      "Baiduspider", "['X-Odd']", "['x']", "2"}));
        EXPECT_EQ(cells[1], (std::vector<std::string>{"-", "-", "4294967296",
                                                      "18446744073709551615", "/\xD6\xD0", "-",
                                                      "::1", "其他流量(unknown)", "-", "[]", "[]", "3"}));
        // A line that stops early: its missing cells read as empty ones.
        EXPECT_EQ(cells[2][0], "2024-02-30");
        EXPECT_EQ(cells[2][1], "");
        EXPECT_EQ(cells[2][2], "");
        const std::string time = Ask(ask, "SELECT " + text("time") + " FROM " + tables_.records +
                                              " ORDER BY record");
        EXPECT_EQ(time, "36000\n24:00:00\n7:00:00");
    }
}

TEST_F(WarehouseServer, AGrownFileAddsOnlyItsNewLines) {
    const auto path = folder_.dir() / "u_ex240301.log";
    WriteBytes(path, WarehouseLog(1000));
    EXPECT_EQ(loaded({path.string()}).rows, 1000u);
    WriteBytes(path, WarehouseLogLines(1000, 250), true);
    const LoadSummary grown = loaded({path.string()});
    EXPECT_EQ(grown.rows, 250u);
    ClickHouseClient ask = client();
    EXPECT_EQ(CountedRows(ask, tables_), 1250u);
    EXPECT_EQ(Ask(ask, "SELECT count(), uniqExact(record), min(record), max(record) FROM " +
                           tables_.records + " WHERE " + CountedLoads(tables_)),
              "1250\t1250\t1\t1250");

    // A last line IIS is still writing counts as it stands, and once it is
    // finished, as it ends.
    WriteBytes(path, "2024-03-09 01:02:03 10.0.0.1 GET /half", true);
    EXPECT_EQ(loaded({path.string()}).rows, 1u);
    EXPECT_EQ(Ask(ask, "SELECT cs_uri_stem FROM " + tables_.records + " WHERE " +
                           CountedLoads(tables_) + " AND record = 1251"),
              "/half");
    WriteBytes(path, "way - 80 - 1.1.1.1 - - 200 0 0 5\r\n", true);
    WriteBytes(path, WarehouseLogLines(2000, 10), true);
    EXPECT_EQ(loaded({path.string()}).rows, 11u);
    EXPECT_EQ(CountedRows(ask, tables_), 1261u);
    EXPECT_EQ(Ask(ask, "SELECT cs_uri_stem, sc_status FROM " + tables_.records + " WHERE " +
                           CountedLoads(tables_) + " AND record = 1251"),
              "/halfway\t200");
    EXPECT_EQ(loaded({path.string()}).rows, 0u);
}

TEST_F(WarehouseServer, AServerKilledMidLoadLeavesEveryRowOnceAfterTheNextRun) {
    const auto dir = folder_.dir();
    WriteBytes(dir / "ex240301.log", WarehouseLog(4000));
    WriteBytes(dir / "ex240302.log", WarehouseLog(4000, 4000));
    options_.batchRows = 500;
    int batches = 0;
    options_.afterBatch = [&](std::uint64_t) {
        if (++batches == 11) {
            server_->kill(); // in the second file, after its third batch
        }
    };
    const Result<LoadSummary> cut = load({dir.string()});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(IsTransient(cut.error())) << cut.error().line();
    EXPECT_NE(cut.error().line().find(server_->url()), std::string::npos) << cut.error().line();

    ASSERT_TRUE(server_->start());
    options_.afterBatch = nullptr;
    ClickHouseClient ask = client();
    EXPECT_EQ(CountedRows(ask, tables_), 4000u); // the first file was done
    EXPECT_EQ(StoredRows(ask, tables_), 5500u);  // and three batches of the second were not
    const LoadSummary resumed = loaded({dir.string()});
    EXPECT_EQ(resumed.rows, 4000u);
    EXPECT_EQ(CountedRows(ask, tables_), 8000u);
    EXPECT_EQ(Ask(ask, "SELECT count() FROM (SELECT source, record FROM " + tables_.records +
                           " WHERE " + CountedLoads(tables_) +
                           " GROUP BY source, record HAVING count() > 1)"),
              "0");
}

TEST_F(WarehouseServer, ServerErrorsComeBackInTheServersWordsWithoutThePassword) {
    ClickHouseClient wrong(Server("not-the-password"));
    const Result<std::string> refused = wrong.query("SELECT 1");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(IsTransient(refused.error()));
    EXPECT_NE(refused.error().cause.find("password"), std::string::npos) << refused.error().line();
    EXPECT_EQ(refused.error().line().find("not-the-password"), std::string::npos);

    ClickHouseClient right = client();
    const Result<std::string> bad = right.query("SELECT no_such_column FROM system.one");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(IsTransient(bad.error()));
    EXPECT_NE(bad.error().cause.find("Code: 47"), std::string::npos) << bad.error().line();
    EXPECT_EQ(bad.error().line().find(server_->password()), std::string::npos);

    // A load against the wrong password stops at once with the same words.
    ClickHouseClient loader(Server("not-the-password"));
    testing::TempFile log(WarehouseLog(10));
    LogInputs inputs({log.path()});
    const Result<LoadSummary> summary = LoadLogs(loader, inputs, options_);
    ASSERT_FALSE(summary);
    EXPECT_NE(summary.error().cause.find("password"), std::string::npos);
}

TEST_F(WarehouseServer, ANetworkFailureIsTriedAgainThenReported) {
    ClickHouseServer gone = Server(server_->password());
    gone.url = "http://127.0.0.1:1/";
    int pauses = 0;
    ClickHouseClient client(gone, [&](std::chrono::milliseconds) { ++pauses; });
    const Result<std::string> answer = client.query("SELECT 1");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(IsTransient(answer.error()));
    EXPECT_EQ(pauses, gone.retry.attempts - 1);
}

} // namespace
} // namespace logdesk
