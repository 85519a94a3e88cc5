-- What the history panel shows of a run besides its text: the name the
-- connection had (it may be renamed or deleted later), whether the run
-- failed and the first error, and how long it took in microseconds (NULL
-- for entries recorded before this was kept).
ALTER TABLE query_history ADD COLUMN connection_name TEXT NOT NULL DEFAULT '';
ALTER TABLE query_history ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE query_history ADD COLUMN error TEXT NOT NULL DEFAULT '';
ALTER TABLE query_history ADD COLUMN duration_us INTEGER;
