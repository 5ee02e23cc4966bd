// The test services are real servers: publish/subscribe through Redis and
// bound statements through MariaDB.
#include "test_services.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <mysql/mysql.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "sanitizers.h"

namespace {

using testsupport::MysqlAddress;
using testsupport::RedisAddress;

struct RedisFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using RedisPtr = std::unique_ptr<redisContext, RedisFree>;
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

// Gives null both when hiredis returns no context and when the context carries an error; in the
// second case the RedisPtr frees it on return, so callers need to test only the pointer.
RedisPtr Connect(const testsupport::HostPort& hp) {
    timeval tv{time_t(5 * testsupport::kWaitCeilingScale), 0};
    RedisPtr c(redisConnectWithTimeout(hp.host.c_str(), hp.port, tv));
    if (!c || c->err) return nullptr;
    return c;
}

TEST(RedisService, PublishReachesSubscriberWithBinaryPayload) {
    auto addr = RedisAddress();
    REQUIRE_SERVICE(addr, "Redis");
    auto sub = Connect(*addr);
    // A connection that has subscribed is limited to subscription commands under Redis's default
    // protocol, so publishing needs a second one.
    auto pub = Connect(*addr);
    ASSERT_TRUE(sub && pub);

    // Waiting for the confirmation puts the subscription in place before PUBLISH, as Redis does
    // not keep messages for late subscribers. It also takes the confirmation off the connection,
    // so the next reply read from sub is the message.
    ReplyPtr r(static_cast<redisReply*>(redisCommand(sub.get(), "subscribe %s", "svc_test_chan")));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->type, REDIS_REPLY_ARRAY);

    // The zero bytes at indexes 1 and 3 would end a %s argument after one byte; %b takes pointer
    // and length, so all 6 bytes are sent.
    const char payload[] = {'\xDA', '\x00', '\x03', '\x00', 'a', 'b'};
    ReplyPtr p(static_cast<redisReply*>(
        redisCommand(pub.get(), "PUBLISH %s %b", "svc_test_chan", payload, sizeof payload)));
    ASSERT_TRUE(p);
    // PUBLISH answers with the number of clients that received the message, here just sub.
    EXPECT_EQ(p->integer, 1);

    void* raw = nullptr;
    ASSERT_EQ(redisGetReply(sub.get(), &raw), REDIS_OK);
    ReplyPtr msg(static_cast<redisReply*>(raw));
    ASSERT_EQ(msg->type, REDIS_REPLY_ARRAY);
    ASSERT_EQ(msg->elements, 3u);
    EXPECT_STREQ(msg->element[0]->str, "message");
    // The length must match first, or memcmp could read past the received bytes.
    ASSERT_EQ(msg->element[2]->len, sizeof payload);
    EXPECT_EQ(std::memcmp(msg->element[2]->str, payload, sizeof payload), 0);
}

TEST(MysqlService, BoundStatementsKeepQuotesAsData) {
    auto a = MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB");
    MYSQL* db = mysql_init(nullptr);
    ASSERT_NE(db, nullptr);
    // Closes the connection on a failed ASSERT too, which also drops the temporary table.
    std::unique_ptr<MYSQL, void (*)(MYSQL*)> guard(db, mysql_close);
    ASSERT_NE(mysql_real_connect(db, a->host.c_str(), a->user.c_str(), a->password.c_str(),
                                 a->database.c_str(), a->port, nullptr, 0),
              nullptr)
        << mysql_error(db);

    const std::string table = "svc_test_" + std::to_string(::getpid());
    std::string ddl = "CREATE TEMPORARY TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(64))";
    ASSERT_EQ(mysql_real_query(db, ddl.c_str(), ddl.size()), 0) << mysql_error(db);

    MYSQL_STMT* st = mysql_stmt_init(db);
    ASSERT_NE(st, nullptr);
    std::string ins = "INSERT INTO " + table + " (id, name) VALUES (?, ?)";
    ASSERT_EQ(mysql_stmt_prepare(st, ins.c_str(), ins.size()), 0) << mysql_stmt_error(st);
    int id = 7;
    std::string name = "O'Brien'); DROP TABLE x; --";
    unsigned long name_len = name.size();
    MYSQL_BIND b[2];
    // Zeroed members leave is_null unset, so both parameters are sent as non-NULL values.
    std::memset(b, 0, sizeof b);
    b[0].buffer_type = MYSQL_TYPE_LONG;
    b[0].buffer = &id;
    b[1].buffer_type = MYSQL_TYPE_STRING;
    b[1].buffer = name.data();
    b[1].buffer_length = name_len;
    // The length is read through this pointer at execute, so name_len must live until then.
    b[1].length = &name_len;
    ASSERT_EQ(mysql_stmt_bind_param(st, b), 0);
    ASSERT_EQ(mysql_stmt_execute(st), 0) << mysql_stmt_error(st);
    mysql_stmt_close(st);

    std::string sel = "SELECT name FROM " + table + " WHERE id = 7";
    ASSERT_EQ(mysql_real_query(db, sel.c_str(), sel.size()), 0) << mysql_error(db);
    MYSQL_RES* res = mysql_store_result(db);
    ASSERT_NE(res, nullptr);
    MYSQL_ROW row = mysql_fetch_row(res);
    ASSERT_NE(row, nullptr);
    // The row points into res, so it is copied and compared before the result is freed.
    EXPECT_EQ(std::string(row[0]), name);
    mysql_free_result(res);
}

}  // namespace
