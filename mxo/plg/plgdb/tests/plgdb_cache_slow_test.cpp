// The reader cache holds at most a bounded number of ids, however many
// distinct ids outside callers ask for (MariaDB test server, real HTTP).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "db-utils/tests/db_service_support.h"
#include "plg/plgdb/PlgDbReader.h"
#include "plgdb_fixture.h"

namespace plgdbtest {
namespace {

TEST(ReaderCache, StaysBoundedUnderManyIds) {
  if (Datasource().empty()) {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
  }
  std::string id = dbtest::UniqueName("rdcap");
  ASSERT_FALSE(Apply(R"({"id":")" + id + R"(","type":"db.reader","conf":{"datasource":")" + Datasource() +
                     R"(","api-prefix":"/rdcap/","cache-expire-secs":600,"sql":"select '$id$'"}})")
                   .err);
  auto* rd = plgbase::FindPluginByID(id).Probe<plgdb::PlgDbReader>();
  ASSERT_NE(rd, nullptr);
  const int n = plgdb::PlgDbReaderBase::kMaxCacheEntries + 200;
  std::atomic<int> next{0}, wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = next++; i < n; i = next++) {
        Reply r = Call("GET", "/rdcap/get?rawflag=1&id=k" + std::to_string(i));
        if (r.body != "k" + std::to_string(i)) ++wrong;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(rd->CacheCount(), plgdb::PlgDbReaderBase::kMaxCacheEntries);
  EXPECT_GE(rd->CacheCount(), plgdb::PlgDbReaderBase::kMaxCacheEntries - 8);
  // the newest ids are kept
  EXPECT_EQ(Call("GET", "/rdcap/get?rawflag=1&id=k" + std::to_string(n - 1)).body, "k" + std::to_string(n - 1));
  Apply(R"({"id":")" + id + R"(","type":"NONE"})");
}

}  // namespace
}  // namespace plgdbtest
