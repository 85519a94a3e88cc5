-- What TLS checks of the server and the certificate files it uses: paths
-- only (a key's passphrase or a password never lives here). '' for the
-- connections stored before, which keep encrypting without checks.
ALTER TABLE connections ADD COLUMN ssl_mode TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN ssl_ca TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN ssl_cert TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN ssl_key TEXT NOT NULL DEFAULT '';
