-- The history panel reads a workspace's newest entries; without this index
-- every read scans and sorts the whole table, which grows with every run.
CREATE INDEX IF NOT EXISTS idx_query_history_workspace_created
    ON query_history (workspace_id, created_at);
