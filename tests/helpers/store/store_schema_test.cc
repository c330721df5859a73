/*
 * Runs Migrate on new, current, older and unrelated databases and checks the tables, columns and
 * indexes that result. Tests on BareStoreTest shape the database first with Run and then call
 * Migrate themselves, while those on StoreTest start with the tables in place. Most results are
 * read from SQLite's own catalogue as one joined string, so a single comparison covers both names
 * and order. Migrate may be repeated without effect, keeps the rows it finds, and stops at its
 * first error without undoing the tables already made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store_fixture.h"

namespace {

using store_testing::BareStoreTest;
using store_testing::StoreTest;

TEST_F(BareStoreTest, MigrateCreatesTheDatabaseWithSixTables) {
  struct stat info {};
  // The file must not exist yet: building the store and its pool opens nothing, and the first use
  // creates the database.
  ASSERT_NE(::stat(db_path_.c_str(), &info), 0);  // nothing opened yet
  ASSERT_TRUE(repo_.Migrate().ok());
  ASSERT_EQ(::stat(db_path_.c_str(), &info), 0);
  // Ordering by rowid gives the order in which the tables were made. Names starting with sqlite_
  // are left out because AUTOINCREMENT makes SQLite add its own sqlite_sequence table.
  EXPECT_EQ(Query("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                  "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
            "posts,images,menu,navbar,assets,admin,"
            // the search index (an FTS5 table and its shadow tables) and its list of stale rows
            "post_search,post_search_data,post_search_idx,post_search_content,post_search_docsize,"
            "post_search_config,post_search_stale");
  struct Columns {
    const char* table;
    const char* columns;
  };
  // The columns are compared in table order, so a column that only changes its place fails here as
  // well.
  for (const Columns& c :
       {Columns{"posts", "row,id,title,created,body,category,sample,state,publish_at"},
        Columns{"images", "row,id,title,location,desc,created"}, Columns{"menu", "row,link,text"},
        Columns{"navbar", "row,png,link,redirect"}, Columns{"assets", "row,name,data"},
        Columns{"admin", "row,display_name,link,category"}}) {
    EXPECT_EQ(Query(std::string("SELECT group_concat(name, ',') FROM pragma_table_info('") + c.table + "')"),
              c.columns)
        << c.table;
  }
  // Of the six tables, only the redirect of a navbar item may be NULL.
  EXPECT_EQ(Query("SELECT group_concat(m.name || '.' || p.name, ',') FROM sqlite_schema m, "
                  "pragma_table_info(m.name) p WHERE m.type = 'table' AND "
                  "m.name NOT LIKE 'sqlite_%' AND m.name NOT LIKE 'post_search%' AND p.pk = 0 AND "
                  "p.\"notnull\" = 0"),
            "navbar.redirect");
}

TEST_F(StoreTest, MigrateAgainChangesNothing) {
  // One row goes in first, so that the second Migrate is shown to keep data as well as the schema.
  ASSERT_TRUE(repo_.AddMenuItem({"/blog", "Blog"}).ok());
  const std::string schema = Query("SELECT group_concat(sql, ';') FROM sqlite_schema");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(sql, ';') FROM sqlite_schema"), schema);
  EXPECT_EQ(Count("menu"), 1);
}

// The schema as databases were made before posts had an index.
constexpr const char* kOlderSchema[] = {
    "CREATE TABLE posts (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
    "title TEXT NOT NULL, created TEXT NOT NULL, body TEXT NOT NULL, category TEXT NOT NULL, "
    "sample TEXT NOT NULL)",
    "CREATE TABLE images (row INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, "
    "title TEXT NOT NULL, location TEXT NOT NULL, desc TEXT NOT NULL, created TEXT NOT NULL)",
    "CREATE TABLE menu (row INTEGER PRIMARY KEY AUTOINCREMENT, link TEXT NOT NULL, "
    "text TEXT NOT NULL)",
    "CREATE TABLE navbar (row INTEGER PRIMARY KEY AUTOINCREMENT, png BLOB NOT NULL, "
    "link TEXT NOT NULL, redirect TEXT)",
    "CREATE TABLE assets (row INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "data BLOB NOT NULL)",
    "CREATE TABLE admin (row INTEGER PRIMARY KEY AUTOINCREMENT, display_name TEXT NOT NULL, "
    "link TEXT NOT NULL, category TEXT NOT NULL)",
};

TEST_F(BareStoreTest, MigrateIndexesPostsByCategoryInANewDatabase) {
  ASSERT_TRUE(repo_.Migrate().ok());
  // Lists the columns the index covers; an index that did not exist would give no rows here.
  EXPECT_EQ(Query("SELECT group_concat(name) FROM pragma_index_info('posts_category')"), "category");
  auto lease = pool_.Acquire();
  ASSERT_TRUE(lease.ok());
  // Asks SQLite how it would run the lookup, since an index can exist and still not be used.
  // SELECT * needs columns outside the index, so the plan says "USING INDEX" and not "USING
  // COVERING INDEX".
  auto plan = lease.value->Prepare("EXPLAIN QUERY PLAN SELECT * FROM posts WHERE category = ?");
  ASSERT_TRUE(plan.ok()) << plan.err.message();
  ASSERT_TRUE(plan.value.Bind(1, "homepage").ok());
  std::string details;
  // Ends at the last row or at an error. Column 3 of a plan row is its readable detail; result
  // columns count from 0, while bound parameters count from 1.
  for (auto row = plan.value.Step(); row.ok() && row.value; row = plan.value.Step()) {
    details += plan.value.Text(3) + ";";
  }
  EXPECT_NE(details.find("USING INDEX posts_category"), std::string::npos) << details;
}

TEST_F(BareStoreTest, MigrateAddsTheIndexToAnOlderDatabaseAndKeepsItsPosts) {
  for (const char* create : kOlderSchema) Run(create);
  // The blog post sits between the two homepage posts, so the later check shows both that the
  // category filters and that the order holds.
  Run("INSERT INTO posts (id, title, created, body, category, sample) VALUES "
      "('11111111-1111-4111-8111-111111111111', 'first', 'c', 'b', 'homepage', 's'), "
      "('22222222-2222-4222-8222-222222222222', 'other', 'c', 'b', 'blog', 's'), "
      "('33333333-3333-4333-8333-333333333333', 'second', 'c', 'b', 'homepage', 's')");
  // Makes sure the index is absent beforehand; otherwise finding it after Migrate would prove
  // nothing.
  ASSERT_EQ(Query("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'posts_category'"),
            "0");

  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(name) FROM pragma_index_info('posts_category')"), "category");
  auto home = repo_.GetByCategory("homepage");
  ASSERT_TRUE(home.err.ok()) << home.err.message();
  ASSERT_EQ(home.rows.size(), 2u);
  EXPECT_EQ(home.rows[0].Title, "first");  // still in row order
  EXPECT_EQ(home.rows[1].Title, "second");
  // A write through the store also works on the migrated table, which by now must have the columns
  // the older schema lacked.
  ASSERT_TRUE(repo_.AddDocument(store_testing::Post("third", "homepage")).ok());
  EXPECT_EQ(repo_.GetByCategory("homepage").rows.size(), 3u);
}

TEST_F(BareStoreTest, MigrateLeavesAForeignPostsTableAlone) {
  Run("CREATE TABLE posts (x TEXT)");
  Run("INSERT INTO posts VALUES ('kept')");
  ASSERT_TRUE(repo_.Migrate().ok());
  EXPECT_EQ(Query("SELECT group_concat(name) FROM pragma_table_info('posts')"), "x");
  EXPECT_EQ(Query("SELECT x FROM posts"), "kept");
  EXPECT_EQ(Count("admin"), 0);  // the later tables were still created
  // Searching by table and not by index name catches an index on the unrelated table under any
  // name.
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'posts'"), "0");
}

TEST_F(BareStoreTest, MigrateStopsAtTheFirstFailure) {
  // An index already holding the name "navbar" makes its CREATE TABLE fail.
  Run("CREATE TABLE other (a)");
  // SQLite keeps tables and indexes in one set of names, so this index blocks the navbar table.
  Run("CREATE INDEX navbar ON other (a)");
  helpers::Error err = repo_.Migrate();
  EXPECT_EQ(err.message(), "there is already an index named navbar");
  // The tables made before navbar stay, and assets and admin, which come after it, are missing:
  // there is no rollback and no skipping ahead.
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
  // Deletes the post with the highest row number, the one case in which SQLite could hand out the
  // number again.
  ASSERT_TRUE(repo_.DeleteDocument(posts[2].Ident).ok());
  ASSERT_TRUE(repo_.AddDocument(store_testing::Post("four", "blog")).ok());
  posts = repo_.GetByCategory("blog").rows;
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].Title, "four");
  // Without AUTOINCREMENT the next row would be the highest remaining one plus one, 2 + 1 = 3.
  // With it SQLite remembers that 3 was used and gives 4.
  EXPECT_EQ(posts[2].Row, 4);
}

}  // namespace
