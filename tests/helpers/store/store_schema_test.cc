#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store_fixture.h"

namespace {

using store_testing::BareStoreTest;
using store_testing::StoreTest;

TEST_F(BareStoreTest, MigrateCreatesTheDatabaseWithSixTables) {
  struct stat info {};
  ASSERT_NE(::stat(db_path_.c_str(), &info), 0);  // nothing opened yet
  ASSERT_TRUE(repo_.Migrate().ok());
  ASSERT_EQ(::stat(db_path_.c_str(), &info), 0);
  EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                  "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
            "posts,images,menu,navbar,assets,admin");
  struct Columns {
    const char* table;
    const char* columns;
  };
  for (const Columns& c : {Columns{"posts", "row,id,title,created,body,category,sample"},
                           Columns{"images", "row,id,title,location,desc,created"},
                           Columns{"menu", "row,link,text"},
                           Columns{"navbar", "row,png,link,redirect"},
                           Columns{"assets", "row,name,data"},
                           Columns{"admin", "row,display_name,link,category"}}) {
    EXPECT_EQ(Query(std::string("SELECT group_concat(name, ',') FROM pragma_table_info('") +
                    c.table + "')"),
              c.columns)
        << c.table;
  }
  // Only the redirect of a navbar item may be NULL.
  EXPECT_EQ(Query("SELECT group_concat(m.name || '.' || p.name, ',') FROM sqlite_schema m, "
                  "pragma_table_info(m.name) p WHERE m.type = 'table' AND "
                  "m.name NOT LIKE 'sqlite_%' AND p.pk = 0 AND p.\"notnull\" = 0"),
            "navbar.redirect");
}

TEST_F(StoreTest, MigrateAgainChangesNothing) {
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  const std::string schema = Query("SELECT group_concat(sql, ';') FROM sqlite_schema");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(sql, ';') FROM sqlite_schema"), schema);
  EXPECT_EQ(Count("menu"), 1);
}

TEST_F(BareStoreTest, MigrateLeavesAForeignPostsTableAlone) {
  Run("CREATE TABLE posts (x TEXT)");
  Run("INSERT INTO posts VALUES ('kept')");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(name) FROM pragma_table_info('posts')"), "x");
  EXPECT_EQ(Query("SELECT x FROM posts"), "kept");
  EXPECT_EQ(Count("admin"), 0);  // the later tables were still created
}

TEST_F(BareStoreTest, MigrateStopsAtTheFirstFailure) {
  // An index already holding the name "navbar" makes its CREATE TABLE fail.
  Run("CREATE TABLE other (a)");
  Run("CREATE INDEX navbar ON other (a)");
  helpers::Error err = repo_.Migrate();
  EXPECT_EQ(err.message(), "there is already an index named navbar");
  EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                  "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
            "other,posts,images,menu");
}

TEST_F(StoreTest, RowNumbersAreNeverReused) {
  for (const char* title : {"one", "two", "three"}) {
    ASSERT_TRUE(repo_.AddDocument(store_testing::Post(title, "blog")).ok());
  }
  auto posts = repo_.GetByCategory("blog").rows;
  ASSERT_EQ(posts.size(), 3u);
  ASSERT_TRUE(repo_.DeleteDocument(posts[2].Ident).ok());
  ASSERT_TRUE(repo_.AddDocument(store_testing::Post("four", "blog")).ok());
  posts = repo_.GetByCategory("blog").rows;
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].Title, "four");
  EXPECT_EQ(posts[2].Row, 4);
}

}  // namespace
