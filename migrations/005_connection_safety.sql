-- Whether every connection opened for it is read-only at the server, and
-- the environment it is marked as (production, staging, development,
-- testing; '' for none), which colours its tabs and asks before
-- destructive statements on production and staging.
ALTER TABLE connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0;
ALTER TABLE connections ADD COLUMN environment TEXT NOT NULL DEFAULT '';
