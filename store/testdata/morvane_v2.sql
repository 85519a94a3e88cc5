-- What a user's morvane.db held before user_version was stamped: the schema
-- of migrations 001 and 002 as that release applied them (the version in
-- the schema cookie only), with rows as its stores wrote them.
--   sqlite3 morvane_v2.db < morvane_v2.sql
-- in this folder, with the migrations of that release.
PRAGMA journal_mode=WAL;
BEGIN;
.read ../../migrations/001_init.sql
PRAGMA schema_version = 1;
COMMIT;
BEGIN;
.read ../../migrations/002_query_history_index.sql
PRAGMA schema_version = 2;
COMMIT;

INSERT INTO workspaces (id, name, saved_queries_path, created_at) VALUES
  ('default', 'Default Workspace', '', '2026-11-02 09:00:00'),
  ('5b0c7d4e-1f2a-4c3b-9d8e-7f6a5b4c3d2e', 'Client projects', '/home/me/queries', '2026-11-03 10:15:00');
INSERT INTO connections (id, workspace_id, name, driver, host, port, database, username, ssl, save_password, position, created_at, updated_at) VALUES
  ('0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9', 'default', 'Shop', 'mysql', '127.0.0.1', 3306, 'shop', 'app', 0, 1, 0, '2026-11-02 09:01:00', '2026-11-02 09:01:00'),
  ('1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d', 'global', 'Analytics', 'postgres', 'db.example.internal', 5432, 'analytics', 'report', 1, 0, 1, '2026-11-02 09:02:00', '2026-11-04 08:00:00'),
  ('9e8d7c6b-5a49-4382-a1b0-c9d8e7f6a5b4', '5b0c7d4e-1f2a-4c3b-9d8e-7f6a5b4c3d2e', 'Notes', 'sqlite', '', 0, '/home/me/notes.sqlite', '', 0, 0, 0, '2026-11-03 10:16:00', '2026-11-03 10:16:00');
INSERT INTO workspace_tabs (id, workspace_id, connection_id, database, query, title, tab_type, orientation, position, is_dirty, is_active, saved_query_path) VALUES
  ('c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f', 'default', '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9', 'shop', 'SELECT * FROM orders WHERE total > 100;', 'New Query', 'query', 'vertical', 0, 1, 1, ''),
  ('d2e3f4a5-b6c7-4d8e-9f0a-1b2c3d4e5f6a', 'default', '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9', 'shop', '{"tableName":"customers","filters":[],"sorts":[],"limit":50,"offset":0}', 'Data: customers', 'table-data', 'vertical', 1, 0, 0, '');
INSERT INTO query_history (id, workspace_id, connection_id, database, query, created_at) VALUES
  ('e3f4a5b6-c7d8-4e9f-8a1b-2c3d4e5f6a7b', 'default', '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9', 'shop', 'SELECT count(*) FROM orders;', '2026-11-05 14:30:00');
