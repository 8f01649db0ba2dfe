-- insert
PRAGMA table_info("T")
INSERT INTO "T" ("k", "name", "qty", "d") VALUES (?, ?, ?, ?)
-- insert_many in chunks of two
PRAGMA table_info("T")
INSERT INTO "T" ("k", "qty") VALUES (?, ?), (?, ?)
INSERT INTO "T" ("k", "qty") VALUES (?, ?)
-- insert_ignore of a stored key
PRAGMA table_info("T")
INSERT OR IGNORE INTO "T" ("k", "name") VALUES (?, ?)
-- insert_ignore of a new key
PRAGMA table_info("T")
INSERT OR IGNORE INTO "T" ("k", "name", "d") VALUES (?, ?, ?)
-- insert_many_ignore
PRAGMA table_info("T")
INSERT OR IGNORE INTO "T" ("k") VALUES (?), (?)
-- upsert
PRAGMA table_info("T")
INSERT OR REPLACE INTO "T" ("k", "qty", "d") VALUES (?, ?, ?)
-- upsert of a new key
PRAGMA table_info("T")
INSERT OR REPLACE INTO "T" ("k", "qty") VALUES (?, ?)
-- upsert of only keys
PRAGMA table_info("T")
INSERT OR REPLACE INTO "T" ("k") VALUES (?)
-- upsert_many
PRAGMA table_info("T")
INSERT OR REPLACE INTO "T" ("k", "qty", "d") VALUES (?, ?, ?)
INSERT OR REPLACE INTO "T" ("k", "qty", "d") VALUES (?, ?, ?)
-- upsert_many of only keys
PRAGMA table_info("T")
INSERT OR REPLACE INTO "T" ("k") VALUES (?)
INSERT OR REPLACE INTO "T" ("k") VALUES (?)
-- update
PRAGMA table_info("T")
UPDATE "T" SET "name" = ?, "qty" = ?, "d" = ? WHERE "k" = ?
-- update by a null key
PRAGMA table_info("T")
UPDATE "T" SET "qty" = ? WHERE "name" IS NULL
-- update_many
PRAGMA table_info("T")
UPDATE "T" SET "qty" = ? WHERE "k" = ?
UPDATE "T" SET "name" = ? WHERE "k" = ?
-- select
PRAGMA table_info("T")
SELECT "k", "name", "qty", "d" FROM "T"
-- select with filters and order
PRAGMA table_info("T")
SELECT "k", "name", "qty", "d" FROM "T" WHERE "k" = ? AND "name" IS NULL AND "qty" IN (?, ?) AND "d" >= ? AND "d" < ? AND "d" BETWEEN ? AND ? ORDER BY "qty" DESC, "k" ASC
-- select with operators
PRAGMA table_info("T")
SELECT "k", "name", "qty", "d" FROM "T" WHERE "k" LIKE ? AND lower("k") LIKE lower(?) AND "k" NOT LIKE ? AND "k" LIKE ? AND "k" LIKE ? AND "k" IS NOT NULL AND "k" != ? AND "k" IS NULL AND "k" IN (?, ?) AND "k" NOT IN (?) AND "k" > ? AND "k" <= ? AND 1 = 0 AND 1 = 1
-- delete
PRAGMA table_info("T")
DELETE FROM "T" WHERE "k" IN (?, ?) AND lower("name") LIKE lower(?)
