-- insert
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "name", "qty", "d") VALUES ($1, $2, $3, $4)
-- insert_many in chunks of two
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "qty") VALUES ($1, $2), ($3, $4)
INSERT INTO "T" ("k", "qty") VALUES ($1, $2)
-- insert_ignore of a stored key
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "name") VALUES ($1, $2) ON CONFLICT ("k") DO NOTHING
-- insert_ignore of a new key
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "name", "d") VALUES ($1, $2, $3) ON CONFLICT ("k") DO NOTHING
-- insert_many_ignore
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k") VALUES ($1), ($2) ON CONFLICT ("k") DO NOTHING
-- upsert
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "qty", "d") VALUES ($1, $2, $3) ON CONFLICT ("k") DO UPDATE SET "qty" = $4, "d" = $5
-- upsert of a new key
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "qty") VALUES ($1, $2) ON CONFLICT ("k") DO UPDATE SET "qty" = $3
-- upsert of only keys
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k") VALUES ($1) ON CONFLICT ("k") DO NOTHING
-- upsert_many
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k", "qty", "d") SELECT * FROM unnest($1::text[], $2::integer[], $3::date[]) ON CONFLICT ("k") DO UPDATE SET "qty" = EXCLUDED."qty", "d" = EXCLUDED."d"
-- upsert_many of only keys
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
INSERT INTO "T" ("k") SELECT * FROM unnest($1::text[]) ON CONFLICT ("k") DO NOTHING
-- update
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
UPDATE "T" SET "name" = $1, "qty" = $2, "d" = $3 WHERE "k" = $4
-- update by a null key
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
UPDATE "T" SET "qty" = $1 WHERE "name" IS NULL
-- update_many
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
UPDATE "T" SET "qty" = $1 WHERE "k" = $2
UPDATE "T" SET "name" = $1 WHERE "k" = $2
-- select
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
SELECT "k", "name", "qty", "d" FROM "T"
-- select with filters and order
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
SELECT "k", "name", "qty", "d" FROM "T" WHERE "k" = $1 AND "name" IS NULL AND "qty" IN ($2, $3) AND "d" >= $4 AND "d" < $5 AND "d" BETWEEN $6 AND $7 ORDER BY "qty" DESC, "k" ASC
-- select with operators
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
SELECT "k", "name", "qty", "d" FROM "T" WHERE "k" LIKE $1 AND "k" ILIKE $2 AND "k" NOT LIKE $3 AND "k" LIKE $4 AND "k" LIKE $5 AND "k" IS NOT NULL AND "k" != $6 AND "k" IS NULL AND "k" IN ($7, $8) AND "k" NOT IN ($9) AND "k" > $10 AND "k" <= $11 AND 1 = 0 AND 1 = 1
-- delete
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE c.oid = to_regclass(quote_ident($1::text)) ORDER BY a.attnum
DELETE FROM "T" WHERE "k" IN ($1, $2) AND "name" ILIKE $3
