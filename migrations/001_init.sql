CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT,
    saved_queries_path TEXT DEFAULT '',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS connections (
    id TEXT PRIMARY KEY,
    workspace_id TEXT DEFAULT 'default',
    name TEXT,
    driver TEXT,
    host TEXT,
    port INTEGER,
    database TEXT,
    username TEXT,
    ssl BOOLEAN,
    save_password BOOLEAN,
    position INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS workspace_tabs (
    id TEXT PRIMARY KEY,
    workspace_id TEXT,
    connection_id TEXT,
    query TEXT,
    title TEXT,
    database TEXT DEFAULT '',
    tab_type TEXT DEFAULT 'query',
    orientation TEXT DEFAULT 'vertical',
    position INTEGER DEFAULT 0,
    is_dirty INTEGER DEFAULT 1,
    is_active INTEGER DEFAULT 0,
    saved_query_path TEXT DEFAULT '',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS query_history (
    id TEXT PRIMARY KEY,
    workspace_id TEXT,
    connection_id TEXT,
    database TEXT,
    query TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
