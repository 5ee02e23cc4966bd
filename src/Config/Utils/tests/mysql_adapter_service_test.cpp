/*
 * Runs MysqlAdapter against a real MySQL server to check that it reopens a lost connection once,
 * leaves a live one alone after a bad statement, and keeps bound values and passwords where they
 * belong. Each test connects through the MysqlConn fixture and works on a table of its own, while
 * a separate Admin client kills connections and reads back what was written. Connection ids show
 * whether a reconnection took place, and the captured console and the log files show how often.
 */
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Config/Utils/MysqlAdapter.h"
#include "net_test_support.h"

using namespace felmar;
using namespace utiltest;

namespace {

// A second, plain client for killing the adapter's connection and checking
// what it wrote.
class Admin {
public:
    // A failed connection only leaves ok false, so a test must check it before relying on this
    // client.
    explicit Admin(const testsupport::MysqlAccess& a) {
        c = mysql_init(nullptr);
        ok = mysql_real_connect(c, a.host.c_str(), a.user.c_str(), a.password.c_str(), a.database.c_str(),
                                static_cast<unsigned>(a.port), nullptr, 0) != nullptr;
    }
    ~Admin() { mysql_close(c); }
    bool run(const std::string& q) { return mysql_query(c, q.c_str()) == 0; }
    // Returns the first column of each row, with SQL NULL as the text NULL. A failed query or a
    // statement without a result set gives an empty list, which looks the same as no rows.
    std::vector<std::string> column(const std::string& q) {
        std::vector<std::string> out;
        if (mysql_query(c, q.c_str()) != 0) return out;
        MYSQL_RES* r = mysql_store_result(c);
        if (!r) return out;
        while (MYSQL_ROW row = mysql_fetch_row(r)) out.push_back(row[0] ? row[0] : "NULL");
        mysql_free_result(r);
        return out;
    }
    MYSQL* c;
    bool ok = false;
};

// access stays empty when no server is configured, so a test must pass REQUIRE_SERVICE before it
// calls connect(), which dereferences it.
class MysqlConn : public LogFiles {
protected:
    void SetUp() override {
        LogFiles::SetUp();
        access = testsupport::MysqlAddress();
        // The process id and a random number keep runs that share a database from using the same
        // table.
        table = "felmar_mysql_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}() % 100000);
    }
    void TearDown() override {
        if (access) {
            // The table is dropped through a fresh connection, because the test's adapter is
            // already gone here and the test may have stopped early.
            Admin a(*access);
            a.run("DROP TABLE IF EXISTS " + table);
        }
        LogFiles::TearDown();
    }
    void connect(MysqlAdapter& m) {
        m.mysqlConnect(access->host.c_str(), access->user.c_str(), access->password.c_str(),
                       static_cast<uint32_t>(access->port), access->database.c_str());
    }
    std::optional<testsupport::MysqlAccess> access;
    std::string table;
};

TEST_F(MysqlConn, ReconnectsOnceAfterItsConnectionIsKilled) {
    REQUIRE_SERVICE(access, "QRV_TEST_MYSQL_*");
    testing::internal::CaptureStdout();
    MysqlAdapter m;
    connect(m);
    const unsigned long first = m.mysqlThreadId();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(m.mysqlQuery(("CREATE TABLE " + table + " (k INT, v VARCHAR(64))").c_str()));
    ASSERT_TRUE(m.mysqlQuery(("SELECT * FROM " + table).c_str()));  // result read and dropped
    // This would fail if the rows of the SELECT were still pending, since a MySQL connection takes
    // no new statement until the last result has been read.
    ASSERT_TRUE(m.mysqlQuery(("INSERT INTO " + table + " VALUES (1, 'one')").c_str()));

    Admin admin(*access);
    ASSERT_TRUE(admin.ok);
    ASSERT_TRUE(admin.run("KILL " + std::to_string(first)));  // only the adapter's own connection
    // The first attempt meets the killed connection. The adapter must reconnect and send the
    // statement again, so the caller sees only success.
    EXPECT_TRUE(m.mysqlQuery(("INSERT INTO " + table + " VALUES (2, 'two')").c_str()));
    const unsigned long second = m.mysqlThreadId();
    EXPECT_NE(second, first);

    ASSERT_TRUE(admin.run("KILL " + std::to_string(second)));
    // The same recovery has to work for a prepared statement, which belongs to its connection and
    // must be prepared again on the new one.
    EXPECT_TRUE(m.mysqlExecute(("INSERT INTO " + table + " VALUES (?, ?)").c_str(), {"3", "three"}));
    EXPECT_NE(m.mysqlThreadId(), second);

    EXPECT_EQ(admin.column("SELECT v FROM " + table + " ORDER BY k"),
              (std::vector<std::string>{"one", "two", "three"}));
    const std::string console = testing::internal::GetCapturedStdout();
    // The first connection and one reconnection after each of the two kills make 3, with one query
    // error and one shutdown for each kill.
    EXPECT_EQ(count_of(console, "database = " + access->database + ",connect mysql success"), 3);
    EXPECT_EQ(count_of(console, "query error for mysql"), 2);
    const std::string s = statText();
    EXPECT_EQ(count_of(s, "shutdown mysql success!"), 2);
    EXPECT_EQ(count_of(s, "connect mysql success"), 3);
    m.mysqlShutdown();
    EXPECT_EQ(count_of(statText(), "shutdown mysql success!"), 3);
    EXPECT_EQ(m.mysqlThreadId(), 0u);
}

TEST_F(MysqlConn, IdleConnectionClosedByTheServerIsReopened) {
    REQUIRE_SERVICE(access, "QRV_TEST_MYSQL_*");
    testing::internal::CaptureStdout();
    MysqlAdapter m;
    connect(m);
    const unsigned long first = m.mysqlThreadId();
    ASSERT_TRUE(m.mysqlQuery("SET SESSION wait_timeout = 1"));  // this connection only
    // 2.5 s is well past the 1 s idle limit, so the server has closed the connection before the
    // next query.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The result is kept and checked only after the capture ends, because gtest would print a
    // failure into the captured stdout.
    const bool ok = m.mysqlQuery("SELECT 1");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_NE(m.mysqlThreadId(), first);
    EXPECT_EQ(count_of(console, "connect mysql success"), 2);
    EXPECT_EQ(count_of(statText(), "shutdown mysql success!"), 1);
}

TEST_F(MysqlConn, SyntaxErrorFailsWithoutReconnecting) {
    REQUIRE_SERVICE(access, "QRV_TEST_MYSQL_*");
    testing::internal::CaptureStdout();
    MysqlAdapter m;
    connect(m);
    const unsigned long id = m.mysqlThreadId();
    // The server answered with an error, so the connection is alive and reconnecting would not
    // help. The unchanged id and the absent shutdown line below prove that none was tried.
    EXPECT_FALSE(m.mysqlQuery("SELEC 1 FROM nowhere"));
    EXPECT_FALSE(m.mysqlExecute("INSERT INTO no_such_table_here VALUES (?)", {"x"}));
    EXPECT_FALSE(m.mysqlExecute("SELECT ?", {}));  // one value missing
    EXPECT_EQ(m.mysqlThreadId(), id);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("err = You have an error in your SQL syntax"), std::string::npos);
    EXPECT_NE(console.find("statement takes 1 values, 0 given"), std::string::npos);
    EXPECT_EQ(count_of(statText(), "shutdown mysql success!"), 0);
    EXPECT_NE(traceText().find("query error for mysql\n\n"), std::string::npos);
}

TEST_F(MysqlConn, BoundValuesStayValues) {
    REQUIRE_SERVICE(access, "QRV_TEST_MYSQL_*");
    MysqlAdapter m;
    connect(m);
    ASSERT_TRUE(m.mysqlQuery(("CREATE TABLE " + table + " (v VARCHAR(128))").c_str()));
    // The quote, the SQL text and the backslash must come back unchanged, as data. The empty
    // string must come back empty and not as NULL.
    const std::vector<std::string> values = {"O'Brien", "x'); DROP TABLE " + table + "; --", "back\\slash", ""};
    for (const auto& v : values) ASSERT_TRUE(m.mysqlExecute(("INSERT INTO " + table + " VALUES (?)").c_str(), {v}));
    Admin admin(*access);
    EXPECT_EQ(admin.column("SELECT v FROM " + table), values);
}

TEST_F(MysqlConn, PasswordAppearsInNoLine) {
    REQUIRE_SERVICE(access, "QRV_TEST_MYSQL_*");
    const std::string wrong = "Wr0ng-pass-7731";
    testing::internal::CaptureStdout();
    unsigned long badId;
    bool badQuery, goodQuery;
    {
        MysqlAdapter bad;
        bad.mysqlConnect(access->host.c_str(), access->user.c_str(), wrong.c_str(), static_cast<uint32_t>(access->port),
                         access->database.c_str());
        badId = bad.mysqlThreadId();
        badQuery = bad.mysqlQuery("SELECT 1");  // one reconnection, refused again
        MysqlAdapter good;
        connect(good);
        goodQuery = good.mysqlQuery("SELECT 1");
        good.mysqlShutdown();
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(badId, 0u);
    EXPECT_FALSE(badQuery);
    EXPECT_TRUE(goodQuery);
    EXPECT_NE(console.find("connect error for mysql"), std::string::npos);
    EXPECT_NE(console.find("connect mysql success"), std::string::npos);
    for (const std::string& text : {console, statText(), traceText()}) {
        EXPECT_EQ(text.find(wrong), std::string::npos);
        // A very short password could turn up in ordinary log text by chance, so it is searched
        // for only from 4 characters on.
        if (access->password.size() >= 4) {
            EXPECT_EQ(text.find(access->password), std::string::npos);
        }
    }
}

}  // namespace
