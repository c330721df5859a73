/*
 * Exercises the SQLite connection pool on a database file in a temporary directory: connection
 * settings, parameter binding, reuse of prepared statements, rollback and error texts. Most tests
 * take a lease, prepare or run statements on its connection, and read the outcome back with a
 * separate query. A lease goes back to the pool when it leaves its scope, and several tests depend
 * on that moment.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "helpers/store/sqlite_pool.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace {

using helpers::Bytes;
using helpers::SqlitePool;
using store_testing::QueryText;

// The directory is declared before the pool, so it is destroyed after it, once the pool is gone.
// Column v has no declared type, so SQLite keeps each value in the type it was bound with.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pool_.Exec("CREATE TABLE t (k INTEGER, v)").ok()); }
  testing_support::TempDir dir_;
  SqlitePool pool_{dir_.File("pool.db"), 2};
};

TEST_F(PoolTest, OpensWithTheConfiguredModes) {
  auto lease = pool_.Acquire();
  ASSERT_TRUE(lease.ok()) << lease.err.message();
  auto pragma = [&](const char* sql) {
    auto stmt = lease.value->Prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.err.message();
    auto row = stmt.value.Step();
    EXPECT_TRUE(row.ok() && row.value);
    return stmt.value.Text(0);
  };
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(pragma("PRAGMA locking_mode"), "normal");
  EXPECT_EQ(pragma("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "delete");
}

// A default Bytes is bound as NULL, while Bytes made from an empty string is an empty blob; both
// kinds of empty text stay text. The last value holds a zero byte and must keep its length of 3.
TEST_F(PoolTest, BindsTextAndBytesWithoutTurningEmptyIntoNull) {
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (1, ?)", std::string()).ok());
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (2, ?)", std::string_view()).ok());
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (3, ?)", Bytes()).ok());
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (4, ?)", Bytes("")).ok());
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (5, ?)", Bytes(std::string("a\0b", 3))).ok());
  EXPECT_EQ(QueryText(pool_,
                      "SELECT group_concat(typeof(v) || ':' || length(v), ',') FROM "
                      "(SELECT v FROM t ORDER BY k)"),
            "text:0,text:0,blob:0,blob:3");  // NULL drops out of the concatenation
  EXPECT_EQ(QueryText(pool_, "SELECT count(*) FROM t WHERE v IS NULL"), "1");
}

// Both inserts use the same SQL text, so the second can get the first one's cached statement.
// SQLite reads a parameter that was never bound as NULL, which is what row 2 must hold.
TEST_F(PoolTest, ReusedStatementStartsWithFreshBindings) {
  auto lease = pool_.Acquire();
  ASSERT_TRUE(lease.ok());
  ASSERT_TRUE(lease.value->Exec("INSERT INTO t VALUES (?, ?)", std::int64_t{1}, "x").ok());
  {
    // Only the first parameter is bound: the second must not keep "x".
    auto stmt = lease.value->Prepare("INSERT INTO t VALUES (?, ?)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt.value.Bind(1, std::int64_t{2}).ok());
    ASSERT_TRUE(stmt.value.Run().ok());
  }
  EXPECT_EQ(QueryText(pool_, "SELECT quote(v) FROM t WHERE k = 2"), "NULL");
}

TEST_F(PoolTest, SameSqlTwiceAtOnceOnOneConnection) {
  ASSERT_TRUE(pool_.Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')").ok());
  auto lease = pool_.Acquire();
  ASSERT_TRUE(lease.ok());
  const char* sql = "SELECT v FROM t WHERE k = ?";
  auto outer = lease.value->Prepare(sql);
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(outer.value.BindAll(std::int64_t{1}).ok());
  // Stepping to a row and stopping there keeps the outer statement in use while the same SQL is
  // prepared again. Reading both rows afterwards shows that neither disturbed the other.
  ASSERT_TRUE(outer.value.Step().value);
  auto inner = lease.value->Prepare(sql);  // the cached one is busy
  ASSERT_TRUE(inner.ok()) << inner.err.message();
  ASSERT_TRUE(inner.value.BindAll(std::int64_t{2}).ok());
  ASSERT_TRUE(inner.value.Step().value);
  EXPECT_EQ(outer.value.Text(0), "a");
  EXPECT_EQ(inner.value.Text(0), "b");
}

// The inner scope ends with the transaction still open, so handing back the lease has to undo the
// insert.
TEST_F(PoolTest, ReturnedLeaseRollsBackWhatItLeftOpen) {
  {
    auto lease = pool_.Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(lease.value->Begin().ok());
    ASSERT_TRUE(lease.value->Exec("INSERT INTO t VALUES (1, 'left open')").ok());
  }
  auto next = pool_.Acquire();
  ASSERT_TRUE(next.ok());
  // Autocommit is on only when no transaction is open on the connection.
  EXPECT_TRUE(sqlite3_get_autocommit(next.value->handle()));
  EXPECT_EQ(QueryText(pool_, "SELECT count(*) FROM t"), "0");
}

TEST_F(PoolTest, ReportsSqliteErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  for (const Case& c :
       {Case{"SELEC 1", "near \"SELEC\": syntax error"},
        Case{"SELECT * FROM missing", "no such table: missing"},
        Case{"INSERT INTO t VALUES (1, 2, 3)", "table t has 2 columns but 3 values were supplied"}}) {
    helpers::Error err = pool_.Exec(c.sql);
    EXPECT_EQ(err.message(), c.message) << c.sql;
  }
  ASSERT_TRUE(pool_.Exec("CREATE TABLE strict_t (v TEXT NOT NULL)").ok());
  // A default Bytes arrives as NULL, so the constraint refuses it.
  EXPECT_EQ(pool_.Exec("INSERT INTO strict_t VALUES (?)", Bytes()).message(),
            "NOT NULL constraint failed: strict_t.v");
}

// SQLite creates a missing database file but not missing directories. Constructing the pool
// reports nothing here; the error comes out of Acquire.
TEST(PoolOpen, FailsWhenTheFileCannotBeCreated) {
  testing_support::TempDir dir;
  SqlitePool pool(dir.File("no/such/dir/x.db"), 2);
  auto lease = pool.Acquire();
  ASSERT_FALSE(lease.ok());
  EXPECT_EQ(lease.err.message(), "unable to open database file");
}

}  // namespace
